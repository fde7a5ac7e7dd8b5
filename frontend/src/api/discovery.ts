// System-wide search: the discovery commands' records and one function per command.
import { invoke } from '../bridge/invoke'

export interface DiscoveryStatus {
  activeEngine: string
  everythingAvailable: boolean
  estimatedItemCount: number | null
  fallbackEnabled: boolean
  blacklist: string[]
  detail?: string
}

export interface DiscoveryHit {
  name: string
  path: string
  isDir: boolean
}

export interface DiscoveryAnswer {
  hits: DiscoveryHit[]
  totalCount: number
  engine?: string | null
}

export const discoveryApi = {
  status: () => invoke<DiscoveryStatus>('discovery_status'),
  estimateCount: () => invoke<number | null>('discovery_estimate_count'),
  setFallbackEnabled: (enabled: boolean) => invoke<DiscoveryStatus>('discovery_set_fallback_enabled', { enabled }),
  setBlacklist: (paths: string[]) => invoke<DiscoveryStatus>('discovery_set_blacklist', { paths }),
  search: (query: string, options: { offset: number; limit: number }) => invoke<DiscoveryAnswer>('discovery_search', { query, options }),
}
