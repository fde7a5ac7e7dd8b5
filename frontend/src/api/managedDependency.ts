// Companion services the app starts and watches: their records, one function per native
// command, and the event that says a service's health changed.
import { invoke, listen } from '../bridge/invoke'

export interface ServiceRecord {
  id: string
  packId: string
  mode: string
  health: string
  availableVersion?: string
  baseUrl?: string
  spawnedPid?: number | null
}

export const managedDependencyApi = {
  list: () => invoke<ServiceRecord[]>('managed_dependency_list'),
  /** Starts the service when it is not running; answers its record. */
  ensure: (id: string) => invoke<Record<string, unknown>>('managed_dependency_ensure', { id }),
  stop: (id: string) => invoke('managed_dependency_stop', { id }),
  checkAllUpdates: () => invoke<ServiceRecord[]>('managed_dependency_check_all_updates'),
  upgrade: (id: string) => invoke('managed_dependency_upgrade', { id }),
  /** Calls `cb` with the service id whenever a service's health changes; answers the unsubscribe. */
  onHealthChanged: (cb: (id: string) => void) => listen<string>('managed-dependency:health-changed', cb),
}
