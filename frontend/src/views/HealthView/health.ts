// The health view's data: identity, the dependency report, and which texts describe them.
import { reactive } from 'vue'
import { errorText } from '../../api/errors'
import { nativeCall, type DepItem, type DepsReport, type HealthAnswer, type NativeCall } from '../../api/health'
import { hasText, t, textOr } from '../../services/i18n'

export type { DepItem, DepsReport, HealthAnswer }

export function depTitle(item: DepItem): string {
  return textOr(`health.deps.items.${item.id}.title`, item.title)
}

export function depText(item: DepItem, field: 'detail' | 'fix'): string {
  const byStatus = `health.deps.items.${item.id}.${item.status}.${field}`
  if (hasText(byStatus)) return t(byStatus)
  return textOr(`health.deps.items.${item.id}.${field}`, item[field] ?? '')
}

export function statusWord(status: string): string {
  return textOr(`health.deps.status.${status}`, status)
}
export function kindWord(kind: string): string {
  return textOr(`health.deps.kind.${kind}`, kind)
}
export function failureText(reason: string | undefined): string {
  return reason && hasText(`managedDep.failure.${reason}`) ? t(`managedDep.failure.${reason}`) : ''
}
export function chipTone(status: string): 'ok' | 'error' | 'warn' {
  return status === 'ok' ? 'ok' : status === 'missing' ? 'error' : 'warn'
}
export function summaryOf(r: DepsReport): { tone: 'ok' | 'error' | 'warn'; text: string } {
  if (!r.requiredOk) return { tone: 'error', text: t('health.deps.summaryRequiredMissing', { count: r.missingRequired }) }
  if (r.missingOptional > 0) return { tone: 'warn', text: t('health.deps.summaryOptionalMissing', { count: r.missingOptional }) }
  return { tone: 'ok', text: t('health.deps.summaryAllOk') }
}
export function showsActions(item: DepItem): boolean {
  return item.actionable === true && item.unavailableReason !== 'both'
}

/**
 * Loads identity and report side by side. Every load starts a new generation; an
 * answer, error or end of an older load is dropped.
 */
export function createHealthLoader(call: NativeCall = nativeCall) {
  const state = reactive({
    health: null as HealthAnswer | null,
    report: null as DepsReport | null,
    error: '',
    pending: 0,
    busy: {} as Record<string, 'start' | 'stop' | undefined>,
    itemErrors: {} as Record<string, string>,
  })
  let generation = 0

  function part<T>(name: string, apply: (v: T | null) => void, gen: number) {
    return call<T>(name).then(
      (v) => {
        if (gen === generation) apply(v)
      },
      (err) => {
        if (gen !== generation) return
        apply(null)
        state.error = t('health.failed', { error: errorText(err) })
      },
    )
  }

  async function load() {
    const gen = ++generation
    state.error = ''
    state.pending = 2
    const done = () => {
      if (gen === generation) state.pending = Math.max(0, state.pending - 1)
    }
    await Promise.all([
      part<HealthAnswer>('health_get', (v) => (state.health = v), gen).finally(done),
      part<DepsReport>('deps_probe_get', (v) => (state.report = v), gen).finally(done),
    ])
  }

  async function act(id: string, what: 'start' | 'stop') {
    state.busy[id] = what
    delete state.itemErrors[id]
    try {
      await call(what === 'start' ? 'managed_dependency_ensure' : 'managed_dependency_stop', { id })
      await load()
    } catch (err) {
      state.itemErrors[id] = t('managedDep.action.failed', { error: errorText(err) })
    } finally {
      delete state.busy[id]
    }
  }

  return {
    state,
    load,
    act,
    dispose() {
      generation++
    },
  }
}
