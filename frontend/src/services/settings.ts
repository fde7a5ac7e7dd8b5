// Settings cache: one joined read of the whole document, remembered until forgotten. The read
// leaves the credential keys out (the shell never shows them, and asking the credential store at
// every start would wake it for nothing): the settings page reads them itself.
import { settingsApi, type SettingsDocument, type SettingsSchema } from '../api/settings'
import { singleFlight } from './singleFlight'

export type { SettingsDocument, SettingsSchema }

const flight = singleFlight(() => settingsApi.get({ credentials: false }))

export function readSettings(): Promise<SettingsDocument> {
  return flight.get()
}

export function cachedSettings(): SettingsDocument | undefined {
  return flight.peek()
}

export function rememberSettings(doc: SettingsDocument): void {
  flight.set(doc)
}

export function forgetSettings(): void {
  flight.forget()
}

/** Writes a patch and remembers the document the native side answered. */
export async function writeSettings(patch: Record<string, unknown>): Promise<SettingsDocument> {
  const doc = await settingsApi.set(patch)
  rememberSettings(doc)
  return doc
}

export async function settingsValuesOrEmpty(): Promise<Record<string, unknown>> {
  try {
    return (await readSettings()).values ?? {}
  } catch {
    return {}
  }
}

// Value rules of the keys the shell reads.
export type StartupPage = 'navigator' | 'projects' | 'discovery'
export type ThemeSetting = 'light' | 'dark' | 'system'
export type CloseBehavior = 'tray' | 'quit' | 'ask'

export function startupPageOf(v: unknown): StartupPage {
  return v === 'projects' || v === 'discovery' ? v : 'navigator'
}
export function themeOf(v: unknown): ThemeSetting {
  return v === 'light' || v === 'dark' ? v : 'system'
}
export function densityOf(v: unknown): 'compact' | 'standard' {
  return v === 'compact' ? 'compact' : 'standard'
}
export function closeBehaviorOf(v: unknown): CloseBehavior {
  return v === 'tray' || v === 'quit' ? v : 'ask'
}
export function shortcutGuideOf(v: unknown): boolean {
  return v === undefined ? true : v === true
}
export function autoCheckOf(v: unknown): boolean {
  return v !== false
}

const schemaFlight = singleFlight(() => settingsApi.schema())

/** The settings schema: one request at a time, remembered once answered. */
export function readSchema(): Promise<SettingsSchema> {
  return schemaFlight.get()
}

export function cachedSchema(): SettingsSchema | undefined {
  return schemaFlight.peek()
}
