// Companion services the app starts and watches: their records, one function per native
// command, and the event that says a service's health changed.
import { invoke, listen, refusalReasonOf } from '../bridge/invoke'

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

/** Why a gateway's health check failed, for the page's own words (the detail stays the native half's). */
export type GatewayDownReason = 'unreachable' | 'portTaken' | 'timeout' | 'badAnswer' | 'notReady' | 'httpStatus' | 'noAddress' | 'taskFailed' | 'unknown'

/** The fixed forms one gateway's client writes a failed health check's detail in. */
export interface GatewayDetailForms {
  /** "… request failed (address): cause", the cause an HTTP status or why nothing answered */
  requestFailed: RegExp
  httpStatus: RegExp
  unreadable: RegExp
  notReady: RegExp
  noAddress?: RegExp
  taskFailed?: RegExp
  /** the whole detail when the client gave no cause */
  noCause?: RegExp
}

const TIMED_OUT = /\btimed? ?out\b|\btimeout\b/i

/** The reason of a failed health check by its detail, and the HTTP status where the gateway answered one. */
export function gatewayDownReasonOf(detail: string, forms: GatewayDetailForms): { reason: GatewayDownReason; status?: number } {
  // a request not sent ends with the refusal's code: another program holds the port of the
  // gateway this app launched
  if (refusalReasonOf(detail) === 'port_taken') return { reason: 'portTaken' }
  if (forms.noCause?.test(detail)) return { reason: 'unreachable' }
  const failed = forms.requestFailed.exec(detail)
  if (failed) {
    const status = forms.httpStatus.exec(failed[1].trim())
    if (status) return { reason: 'httpStatus', status: Number(status[1]) }
    return { reason: TIMED_OUT.test(failed[1]) ? 'timeout' : 'unreachable' }
  }
  if (forms.unreadable.test(detail)) return { reason: 'badAnswer' }
  if (forms.notReady.test(detail)) return { reason: 'notReady' }
  if (forms.noAddress?.test(detail)) return { reason: 'noAddress' }
  if (forms.taskFailed?.test(detail)) return { reason: 'taskFailed' }
  return { reason: TIMED_OUT.test(detail) ? 'timeout' : 'unknown' }
}
