// The health view's data: identity, the dependency report, and which texts describe them.
import { reactive } from 'vue'
import { errorText } from '../../api/errors'
import { nativeCall, type DepItem, type DepsReport, type HealthAnswer, type NativeCall } from '../../api/health'
import { gatewayOfflineReasonOf } from '../../api/providers'
import { hasText, t, textOr, textPlaceholders, tn } from '../../services/i18n'
import nativeTexts from './nativeTexts.json'

export type { DepItem, DepsReport, HealthAnswer }

/** One text the native report gives an item; "{name}" marks a value it measured. */
export interface NativeText {
  field: 'detail' | 'fix'
  status?: string
  key: string
  os?: string
  native: string
}
/** The ids the native report gives, each with its statuses and texts. */
export const NATIVE_ITEMS = nativeTexts.items as Record<string, { statuses: string[]; texts: NativeText[] }>

interface Pattern {
  text: NativeText
  re: RegExp
  names: string[]
}
const patterns = new Map<string, Pattern[]>()

function patternsOf(id: string): Pattern[] {
  let list = patterns.get(id)
  if (!list) {
    list = (Object.prototype.hasOwnProperty.call(NATIVE_ITEMS, id) ? NATIVE_ITEMS[id].texts : []).map((text) => {
      const pieces = text.native.split(/\{(\w+)\}/) // literal, name, literal, ...
      const names = pieces.filter((_, i) => i % 2 === 1)
      const source = pieces.map((p, i) => (i % 2 ? '(.*?)' : p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))).join('')
      return { text, re: new RegExp(`^${source}$`, 's'), names }
    })
    patterns.set(id, list)
  }
  return list
}

/**
 * Which known native text an item's field is, with the values read back out of it. Of several
 * that fit, the one known with the item's status wins, then the one with the most fixed text.
 */
export function nativeMatch(item: DepItem, field: 'detail' | 'fix'): { text: NativeText; params: Record<string, string> } | null {
  const value = item[field] ?? ''
  let best: { text: NativeText; params: Record<string, string> } | null = null
  const rank = (x: NativeText) => [x.status === item.status ? 1 : 0, x.native.replace(/\{\w+\}/g, '').length]
  for (const p of patternsOf(item.id)) {
    if (p.text.field !== field) continue
    const m = p.re.exec(value)
    if (!m) continue
    const [s, n] = rank(p.text)
    if (best) {
      const [bs, bn] = rank(best.text)
      if (s < bs || (s === bs && n <= bn)) continue
    }
    best = { text: p.text, params: Object.fromEntries(p.names.map((name, i) => [name, m[i + 1]])) }
  }
  return best
}

/**
 * The catalogue key and values that show an item's detail or fix, or null when the catalogue
 * has nothing for it (the native text is shown). In order: the text the native one is known
 * as, when known with the item's status; the item's status text; the known text for another
 * status (a service record changed the status); the item's own text. A candidate that needs a
 * value the native text did not carry is passed over.
 */
export function depTextKey(item: DepItem, field: 'detail' | 'fix'): { key: string; params: Record<string, string> } | null {
  const base = `health.deps.items.${item.id}`
  const m = nativeMatch(item, field)
  const params = m?.params ?? {}
  const keys: string[] = []
  if (m && (!m.text.status || m.text.status === item.status)) keys.push(m.text.key)
  keys.push(`${item.status}.${field}`)
  if (m) keys.push(m.text.key)
  keys.push(field)
  for (const k of keys) {
    const key = `${base}.${k}`
    if (hasText(key) && textPlaceholders(key).every((name) => Object.prototype.hasOwnProperty.call(params, name))) return { key, params }
  }
  return null
}

export function depTitle(item: DepItem): string {
  return textOr(`health.deps.items.${item.id}.title`, item.title)
}

// The offline gateway's error is the native half's English: the text shows its cause in the
// page's words, and the error itself is the tooltip.
const gatewayError = (item: DepItem, params: Record<string, string>): string | null =>
  item.id === 'dorq_gateway' && Object.prototype.hasOwnProperty.call(params, 'error') ? params.error : null

export function depText(item: DepItem, field: 'detail' | 'fix'): string {
  const found = depTextKey(item, field)
  if (!found) return item[field] ?? ''
  const error = gatewayError(item, found.params)
  if (error === null) return t(found.key, found.params)
  const off = gatewayOfflineReasonOf(error)
  return t(found.key, { ...found.params, error: t(`managedDep.down.${off.reason}`, { status: off.status ?? '' }) })
}

/** The native words a shown text put in the page's own, for its tooltip; undefined when none. */
export function depHint(item: DepItem, field: 'detail' | 'fix'): string | undefined {
  const found = depTextKey(item, field)
  return (found && gatewayError(item, found.params)) || undefined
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
  if (!r.requiredOk) return { tone: 'error', text: tn('health.deps.summaryRequiredMissing', r.missingRequired) }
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
