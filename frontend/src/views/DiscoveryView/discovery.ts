// System-wide search: the answers of the discovery commands and the names and status lines
// the view shows for them.

import type { DiscoveryStatus } from '../../api/discovery'
export type { DiscoveryAnswer, DiscoveryHit, DiscoveryStatus } from '../../api/discovery'

export type Card = 'everything' | 'fallback'
type Tr = (key: string, params?: Record<string, unknown>) => string

/** The primary engine's name: the status decides; before any status, the platform's engine does. */
export function primaryEngineName(status: DiscoveryStatus | null, platformEngine: string | undefined, tr: Tr): string {
  const spotlight = status ? status.activeEngine === 'spotlight' : platformEngine === 'spotlight' || platformEngine === 'locate'
  return tr(spotlight ? 'discovery.engines.spotlight' : 'discovery.engines.everything')
}

export function primaryStatusText(status: DiscoveryStatus, tr: Tr): string {
  if (!status.everythingAvailable) return tr('discovery.everythingOffline')
  if (typeof status.estimatedItemCount === 'number') return tr('discovery.everythingReadyCount', { count: status.estimatedItemCount })
  return tr('discovery.everythingReady')
}

export function backupStatusText(status: DiscoveryStatus, engine: string, tr: Tr): string {
  if (!status.fallbackEnabled) return tr('discovery.fallbackOff', { engine })
  return tr(status.activeEngine === 'fallback' ? 'discovery.fallbackActive' : 'discovery.fallbackStandby', { engine })
}

const ENGINE_WORDS = ['spotlight', 'everything', 'fallback']

/** The name of the engine that answered a search; a missing engine or "unavailable" reads "Unavailable". */
export function resultEngineName(engine: string | null | undefined, tr: Tr): string {
  if (!engine || engine === 'unavailable') return tr('discovery.engines.unavailable')
  return ENGINE_WORDS.includes(engine) ? tr(`discovery.engines.${engine}`) : engine
}

/** The exclusions text as the command takes it: trimmed lines, empty ones dropped. */
export function blacklistLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l.length > 0)
}

/** The card a status selects. */
export function cardFor(status: DiscoveryStatus): Card {
  return status.activeEngine === 'fallback' ? 'fallback' : 'everything'
}

/** The fallback value a click on `card` asks for, or null when the status already has it. */
export function fallbackChange(status: DiscoveryStatus | null, card: Card): boolean | null {
  if (!status) return null
  const wanted = card === 'fallback'
  return status.fallbackEnabled === wanted ? null : wanted
}

/** The parent folder of an absolute path ("/" for a top-level item). */
export function parentOf(path: string): string {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, '') : path
  const cut = trimmed.lastIndexOf('/')
  return cut <= 0 ? '/' : trimmed.slice(0, cut)
}
