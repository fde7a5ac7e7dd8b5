// What the providers page shows: the gateway's address and status, the backends,
// and where the settings pop-over of a backend card goes.

export const DEFAULT_GATEWAY_URL = 'http://127.0.0.1:18787'
export const PROVIDER_ROOT = 'dorq://root'

import type { Backend, GatewayStatus, ProviderEntry } from '../../api/providers'
export type { Backend, GatewayStatus, ProviderEntry, ProviderListing } from '../../api/providers'

/** An address as it may be shown: a user name and password before the host become "***". */
export function withoutCredentials(url: string): string {
  const start = url.indexOf('://') < 0 ? 0 : url.indexOf('://') + 3
  const rest = url.slice(start)
  const end = rest.search(/[/?#]/)
  const authority = end < 0 ? rest : rest.slice(0, end)
  const at = authority.lastIndexOf('@')
  return at < 0 ? url : url.slice(0, start) + '***' + url.slice(start + at)
}

/** The configured gateway address, trimmed and without trailing slashes; else the status's; else the default. */
export function shownGatewayUrl(setting: unknown, statusBaseUrl?: unknown): string {
  const configured = typeof setting === 'string' ? setting.trim().replace(/\/+$/, '') : ''
  if (configured) return withoutCredentials(configured)
  if (typeof statusBaseUrl === 'string' && statusBaseUrl.trim()) return statusBaseUrl.trim()
  return DEFAULT_GATEWAY_URL
}

/** The backend count of the status line: the gateway's own count when it gave one, else the list's length. */
export function backendCount(status: GatewayStatus | null, backends: readonly Backend[]): number {
  return typeof status?.backendCount === 'number' ? status.backendCount : backends.length
}

export type BackendChip = 'interfaceOnly' | 'statusOk' | 'statusDown'
export function backendChip(b: Backend): BackendChip {
  if (b.interfaceOnly) return 'interfaceOnly'
  return b.healthy === false ? 'statusDown' : 'statusOk'
}

/** What a listing row shows under the name: the entry's web address, else its provider address. */
export function entryDetail(e: ProviderEntry): string {
  const url = e.extra?.url
  return typeof url === 'string' && url !== '' ? url : e.uri
}

export function isRootUri(uri: string): boolean {
  return /^dorq:\/\/(root)?\/*$/i.test(uri.trim())
}

export interface Rect {
  left: number
  top: number
  bottom: number
}

/**
 * Where the settings pop-over of a card goes: 6 px below the card, kept 8 px inside the
 * window, or 6 px above it when it would overflow the bottom.
 */
export function popoverPlacement(card: Rect, popHeight: number, win: { width: number; height: number }): { left: number; top: number; width: number } {
  const width = Math.min(416, win.width - 16)
  const left = Math.max(8, Math.min(card.left, win.width - 8 - width))
  let top = card.bottom + 6
  if (top + popHeight > win.height - 8) top = Math.max(8, card.top - 6 - popHeight)
  return { left, top, width }
}
