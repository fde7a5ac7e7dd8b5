// Remote providers behind the gateway: their records and one function per native command.
import { invoke, refusalReasonOf } from '../bridge/invoke'

export interface GatewayStatus {
  online?: boolean
  baseUrl?: string
  detail?: string | null
  backendCount?: number | null
}

/** Why the gateway is offline, for the page's own words (the detail stays the native half's). */
export type GatewayOfflineReason = 'unreachable' | 'portTaken' | 'timeout' | 'badAnswer' | 'notReady' | 'httpStatus' | 'unknown'

// The fixed forms the native half writes a failed health check's detail in ("unreachable" when
// it gave none).
const REQUEST_FAILED = /^dorq-file gateway request failed \(.*?\): (.*)$/s
const HTTP_STATUS = /^http status: (\d+)$/
const UNREADABLE = /^dorq-file gateway JSON decode failed\b/
const NOT_READY = /^dorq-file gateway \/health unexpected payload\b/
const TIMED_OUT = /\btimed? ?out\b|\btimeout\b/i

/** The reason of an offline gateway by its detail, and the HTTP status where it answered one. */
export function gatewayOfflineReasonOf(detail: string): { reason: GatewayOfflineReason; status?: number } {
  // a request not sent ends with the refusal's code: another program holds the port of the
  // gateway this app launched
  if (refusalReasonOf(detail) === 'port_taken') return { reason: 'portTaken' }
  if (detail.trim() === 'unreachable') return { reason: 'unreachable' }
  const failed = REQUEST_FAILED.exec(detail)
  if (failed) {
    const status = HTTP_STATUS.exec(failed[1].trim())
    if (status) return { reason: 'httpStatus', status: Number(status[1]) }
    return { reason: TIMED_OUT.test(failed[1]) ? 'timeout' : 'unreachable' }
  }
  if (UNREADABLE.test(detail)) return { reason: 'badAnswer' }
  if (NOT_READY.test(detail)) return { reason: 'notReady' }
  return { reason: TIMED_OUT.test(detail) ? 'timeout' : 'unknown' }
}

export interface Backend {
  id: string
  name?: string
  description?: string
  healthy?: boolean
  interfaceOnly?: boolean
  source?: string
  detail?: string | null
}

export interface ProviderEntry {
  name: string
  uri: string
  isDir: boolean
  extra?: { url?: unknown; kind?: unknown } | null
}

export interface ProviderListing {
  uri?: string
  entries?: ProviderEntry[]
  error?: string | null
}

export const providersApi = {
  gatewayStatus: () => invoke<unknown>('provider_gateway_status'),
  backends: () => invoke<unknown>('provider_backends'),
  list: (uri: string) => invoke<ProviderListing>('provider_list', { uri }),
  preload: () => invoke('provider_preload'),
  /** Forgets cached listings: of one address, or of every one for null. */
  cacheInvalidate: (uri: string | null) => invoke('provider_cache_invalidate', { uri }),
}
