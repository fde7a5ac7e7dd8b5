// The reads the page needs before it mounts. The three requests (settings,
// shortcut overrides, feature-pack contributions) go out together, so the
// boot waits for the slowest of them rather than for their sum; their
// answers are still applied in the fixed order: settings, then the overrides,
// then the contributions.
import type { RawContributions } from './contributions'

export interface BootReadSteps {
  /** The settings document's values (a failure counts as no values). */
  readSettings: () => Promise<Record<string, unknown>>
  /** Loads the shortcut overrides into the registry (failures ignored). */
  loadShortcuts: () => Promise<unknown>
  /** The contributions; answers the empty set itself on failure. */
  fetchContributions: () => Promise<RawContributions>
  settingsHydrated: () => void
  /** The settings could not be read (the start goes on with the defaults). */
  settingsUnreadable?: (err: unknown) => void
  applySettings: (values: Record<string, unknown>) => void
  applyContributions: (c: RawContributions) => void
}

export async function runBootReads(steps: BootReadSteps): Promise<void> {
  const overrides = steps.loadShortcuts()
  const contributions = steps.fetchContributions()
  // a rejection before its turn must not count as unhandled
  overrides.catch(() => undefined)
  contributions.catch(() => undefined)

  let values: Record<string, unknown> = {}
  try {
    values = await steps.readSettings()
    steps.settingsHydrated()
  } catch (err) {
    values = {}
    steps.settingsUnreadable?.(err)
  }
  steps.applySettings(values)

  await overrides.catch(() => undefined)

  let c: RawContributions | null = null
  try {
    c = await contributions
  } catch {
    c = null
  }
  if (c) steps.applyContributions(c)
}
