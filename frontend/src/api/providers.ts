// Remote providers behind the gateway: their records and one function per native command.
import { invoke } from '../bridge/invoke'
import { gatewayDownReasonOf, type GatewayDetailForms, type GatewayDownReason } from './managedDependency'

export interface GatewayStatus {
  online?: boolean
  baseUrl?: string
  detail?: string | null
  backendCount?: number | null
}

// The fixed forms the native half writes a failed health check's detail in ("unreachable" when
// it gave none).
const DETAIL_FORMS: GatewayDetailForms = {
  requestFailed: /^dorq-file gateway request failed \(.*?\): (.*)$/s,
  httpStatus: /^http status: (\d+)$/,
  unreadable: /^dorq-file gateway JSON decode failed\b/,
  notReady: /^dorq-file gateway \/health unexpected payload\b/,
  noCause: /^unreachable$/,
}

/** Why the gateway is offline, by its health's detail (shown as `managedDep.down.<reason>`). */
export function gatewayOfflineReasonOf(detail: string): { reason: GatewayDownReason; status?: number } {
  return gatewayDownReasonOf(detail, DETAIL_FORMS)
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
