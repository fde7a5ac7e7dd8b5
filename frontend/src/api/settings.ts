// The settings document and its schema, and the switches the settings page turns in the
// system (launch at log-in, the file manager hook), with one function per native command.
import { invoke } from '../bridge/invoke'

export interface SettingsDocument {
  version: number
  values: Record<string, unknown>
}

export interface SchemaDefinition {
  key: string
  tier: string
  title: string
  description: string
  valueKind: string
  enumValues?: string[]
  default?: unknown
  hidden?: boolean
}

export interface SettingsSchema {
  version: number
  definitions: SchemaDefinition[]
}

export const settingsApi = {
  /** The whole document; with `credentials: false` without the three credential keys, which
   * spares the native side a round to the credential store. */
  get: (opts: { credentials?: boolean } = {}) =>
    invoke<SettingsDocument>('settings_get', opts.credentials === false ? { credentials: false } : {}),
  set: (patch: Record<string, unknown>) => invoke<SettingsDocument>('settings_set', { patch }),
  schema: () => invoke<SettingsSchema>('settings_schema_get'),
  navigatorDefaultPath: () => invoke<string>('navigator_default_path'),
  setAutostart: (enabled: boolean) => invoke('autostart_set_enabled', { enabled }),
  favoritesHookStatus: <T = unknown>() => invoke<T>('favorites_os_hook_status'),
  setFavoritesHook: (enabled: boolean) => invoke('favorites_os_hook_set_enabled', { enabled }),
}
