// The app's identity and the dependency report, as the health and about views read them.
import { invoke } from '../bridge/invoke'

export interface HealthAnswer {
  ok: boolean
  name?: string
  version?: string
  identifier?: string
  aiAddon?: boolean
}

export interface DepItem {
  id: string
  kind: string
  status: string
  title: string
  detail: string
  fix: string
  mode?: string
  actionable?: boolean
  unavailableReason?: string
}

export interface DepsReport {
  generatedAtMs?: number
  items: DepItem[]
  requiredOk: boolean
  missingRequired: number
  missingOptional: number
}

/** How the health loader reaches the native half (tests hand it their own). */
export type NativeCall = <T>(name: string, args?: Record<string, unknown>) => Promise<T>
export const nativeCall: NativeCall = invoke

export const healthApi = {
  get: () => invoke<HealthAnswer>('health_get'),
  depsReport: () => invoke<DepsReport>('deps_probe_get'),
}
