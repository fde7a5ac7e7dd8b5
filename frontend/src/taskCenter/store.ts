// The record of long file operations, fed by `file-ops-progress` and kept in page storage.
import { reactive } from 'vue'

export type TaskKind = 'copy' | 'move' | 'restore' | 'delete'
export type TaskStatus = 'running' | 'completed' | 'failed' | 'cancelled' | 'interrupted'
/** How a task ended: done, failed, or stopped by the user before it was done. */
export type TaskOutcome = boolean | 'cancelled'

export interface TaskRecord {
  id: string
  kind: TaskKind
  status: TaskStatus
  firstSourceName: string
  sourceCount: number
  destDir: string
  bytesDone: number
  bytesTotal: number
  startedAt: number
  endedAt: number | null
  error: string | null
  /** The failure's code, parameters and system cause, when the page can say it in its own words. */
  errorCode?: string | null
  errorParams?: Record<string, unknown> | null
  errorReason?: string | null
  resultCount: number
  resultPaths: string[]
}

export interface TaskCenterConfig {
  retentionDays: number
  maxRecords: number
}

export interface ProgressPayload {
  taskId?: unknown
  phase?: unknown
  bytesDone?: unknown
  bytesTotal?: unknown
  ok?: unknown
  error?: unknown
  errorCode?: unknown
  errorParams?: unknown
  errorReason?: unknown
}

export const TASKS_KEY = 'vlr.taskCenter.tasks.v1'
export const CONFIG_KEY = 'vlr.taskCenter.config.v1'
const DAY_MS = 86_400_000
const KINDS: TaskKind[] = ['copy', 'move', 'restore', 'delete']

function clampInt(v: unknown, min: number, max: number, dflt: number): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN
  if (!Number.isFinite(n)) return dflt
  return Math.min(max, Math.max(min, Math.round(n)))
}

export function normalizeConfig(raw: unknown): TaskCenterConfig {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>
  return {
    retentionDays: clampInt(r.retentionDays, 1, 365, 7),
    maxRecords: clampInt(r.maxRecords, 10, 1000, 200),
  }
}

function nonNeg(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0
}

/**
 * The separator of a path: "\" only in one written with backslashes alone (a record made on
 * another system); in a path with "/" a backslash is a byte of a name ("a\b" beside "a").
 */
function separatorOf(path: string): { sep: string; trailing: RegExp } {
  return path.includes('/') ? { sep: '/', trailing: /\/+$/ } : { sep: '\\', trailing: /\\+$/ }
}

/** Last segment of a path, trailing separators ignored. */
export function lastSegment(path: string): string {
  const { sep, trailing } = separatorOf(path)
  const trimmed = path.replace(trailing, '')
  return trimmed.slice(trimmed.lastIndexOf(sep) + 1)
}

export function parentFolder(path: string): string {
  const { sep, trailing } = separatorOf(path)
  const trimmed = path.replace(trailing, '')
  const i = trimmed.lastIndexOf(sep)
  if (i < 0) return ''
  if (i === 0) return trimmed[0]
  return trimmed.slice(0, i)
}

/** The coded part of a failure, as a record or an event carries it (absent keys stay absent). */
function coded(raw: Record<string, unknown>): Pick<TaskRecord, 'errorCode' | 'errorParams' | 'errorReason'> {
  const out: Pick<TaskRecord, 'errorCode' | 'errorParams' | 'errorReason'> = {}
  if (typeof raw.errorCode === 'string') out.errorCode = raw.errorCode
  if (raw.errorParams && typeof raw.errorParams === 'object' && !Array.isArray(raw.errorParams)) out.errorParams = raw.errorParams as Record<string, unknown>
  if (typeof raw.errorReason === 'string') out.errorReason = raw.errorReason
  return out
}

export function normalizeRecord(raw: Record<string, unknown>, now: number): TaskRecord {
  const kind = KINDS.includes(raw.kind as TaskKind) ? (raw.kind as TaskKind) : 'copy'
  const status: TaskStatus =
    raw.status === 'completed' || raw.status === 'failed' || raw.status === 'cancelled' || raw.status === 'interrupted'
      ? raw.status
      : 'interrupted'
  const text = (v: unknown) => (typeof v === 'string' ? v : '')
  const rec: TaskRecord = {
    id: raw.id as string,
    kind,
    status,
    firstSourceName: text(raw.firstSourceName),
    sourceCount: nonNeg(raw.sourceCount),
    destDir: text(raw.destDir),
    bytesDone: nonNeg(raw.bytesDone),
    bytesTotal: nonNeg(raw.bytesTotal),
    startedAt: typeof raw.startedAt === 'number' && Number.isFinite(raw.startedAt) ? raw.startedAt : now,
    endedAt: typeof raw.endedAt === 'number' && Number.isFinite(raw.endedAt) ? raw.endedAt : null,
    error: typeof raw.error === 'string' ? raw.error : null,
    ...coded(raw),
    resultCount: nonNeg(raw.resultCount),
    resultPaths: Array.isArray(raw.resultPaths)
      ? raw.resultPaths.filter((p): p is string => typeof p === 'string' && p !== '')
      : [],
  }
  if (rec.status === 'completed' && rec.resultPaths.length === 0 && rec.destDir && rec.firstSourceName) {
    // Joined with the separator the destination itself uses ("/" on macOS and Linux).
    const sep = rec.destDir.includes('\\') && !rec.destDir.includes('/') ? '\\' : '/'
    rec.resultPaths = [`${rec.destDir.replace(/[\\/]+$/, '')}${sep}${rec.firstSourceName}`]
  }
  return rec
}

function timeOf(t: TaskRecord): number {
  return t.endedAt ?? t.startedAt
}

export function prune(list: TaskRecord[], config: TaskCenterConfig, now: number): TaskRecord[] {
  const cutoff = now - config.retentionDays * DAY_MS
  const running = list.filter((t) => t.status === 'running')
  const finished = list
    .filter((t) => t.status !== 'running' && timeOf(t) >= cutoff)
    .sort((a, b) => timeOf(b) - timeOf(a))
  return [...running, ...finished.slice(0, config.maxRecords)]
}

/** Order shown: running first, then newest end (or start) first, ties by id. */
export function displayOrder(list: readonly TaskRecord[]): TaskRecord[] {
  return [...list].sort((a, b) => {
    const ra = a.status === 'running' ? 0 : 1
    const rb = b.status === 'running' ? 0 : 1
    if (ra !== rb) return ra - rb
    const d = timeOf(b) - timeOf(a)
    if (d !== 0) return d
    return a.id < b.id ? -1 : a.id > b.id ? 1 : 0
  })
}

export function percentOf(t: Pick<TaskRecord, 'bytesDone' | 'bytesTotal'>): number | null {
  if (!t.bytesTotal) return null
  return Math.min(100, Math.floor((t.bytesDone / t.bytesTotal) * 100))
}

function readJson(storage: Storage | null, key: string): unknown {
  try {
    const text = storage?.getItem(key)
    return text ? JSON.parse(text) : undefined
  } catch {
    return undefined
  }
}

function writeJson(storage: Storage | null, key: string, value: unknown): void {
  try {
    storage?.setItem(key, JSON.stringify(value))
  } catch {
    /* write failures are ignored: the list in memory stays authoritative */
  }
}

let counter = 0
export function newTaskId(): string {
  counter += 1
  const c = typeof crypto !== 'undefined' ? crypto : undefined
  let rand: string
  if (c && typeof c.randomUUID === 'function') rand = c.randomUUID()
  else {
    let s = ''
    for (let i = 0; i < 8; i++) s += Math.floor(Math.random() * 36).toString(36)
    rand = `${Date.now().toString(36)}-${s}`
  }
  return `task-${rand}-${counter}`
}

export function createTaskCenter(opts: { storage?: Storage | null; now?: () => number } = {}) {
  const storage = opts.storage === undefined ? (typeof localStorage !== 'undefined' ? localStorage : null) : opts.storage
  const now = opts.now ?? (() => Date.now())
  const state = reactive({
    tasks: [] as TaskRecord[],
    config: normalizeConfig(undefined) as TaskCenterConfig,
  })
  const bases = new Map<string, number>()
  // The task's total before its current item announced its own: a retried item counts once.
  const totalsBefore = new Map<string, number>()
  // Tasks whose whole total was known before their first item began (see announce).
  const announced = new Set<string>()
  // Tasks whose Cancel was pressed: a paste runs one native command per item, so the flag the
  // native side keeps ends with each item and the paste itself must stop before its next one.
  const stopping = new Set<string>()
  const startedListeners = new Set<(id: string) => void>()

  const store = () => writeJson(storage, TASKS_KEY, state.tasks)
  const find = (id: string) => state.tasks.find((t) => t.id === id)

  return {
    state,
    load() {
      state.config = normalizeConfig(readJson(storage, CONFIG_KEY))
      const raw = readJson(storage, TASKS_KEY)
      const t = now()
      const list = Array.isArray(raw)
        ? raw
            .filter((r): r is Record<string, unknown> => !!r && typeof r === 'object' && typeof (r as { id?: unknown }).id === 'string')
            .map((r) => normalizeRecord(r, t))
        : []
      state.tasks = prune(list, state.config, t)
      store()
    },
    create(kind: TaskKind, sourcePaths: string[], destDir: string): string {
      const id = newTaskId()
      const first = sourcePaths[0] ?? ''
      const dest = kind === 'restore' ? parentFolder(first) : kind === 'delete' ? '' : destDir
      state.tasks.unshift({
        id,
        kind,
        status: 'running',
        firstSourceName: lastSegment(first),
        sourceCount: sourcePaths.length,
        destDir: dest,
        bytesDone: 0,
        bytesTotal: 0,
        startedAt: now(),
        endedAt: null,
        error: null,
        resultCount: 0,
        resultPaths: [],
      })
      store()
      for (const cb of [...startedListeners]) cb(id)
      return id
    },
    /** `outcome` true for done, false for failed, 'cancelled' for a task the user stopped. */
    finish(id: string, outcome: TaskOutcome, error: string | null, resultCount: number, resultPaths?: string[]) {
      const t = find(id)
      if (!t || t.status !== 'running') return
      const success = outcome === true
      t.status = success ? 'completed' : outcome === 'cancelled' ? 'cancelled' : 'failed'
      t.endedAt = now()
      // the text given is the page's own: a code that came with an earlier event no longer applies
      t.error = error ?? null
      delete t.errorCode
      delete t.errorParams
      delete t.errorReason
      t.resultCount = Math.max(0, resultCount | 0)
      const paths = (resultPaths ?? []).filter((p) => typeof p === 'string' && p !== '')
      if (paths.length) t.resultPaths = paths
      if (success && t.bytesTotal > 0) t.bytesDone = t.bytesTotal
      bases.delete(id)
      totalsBefore.delete(id)
      announced.delete(id)
      stopping.delete(id)
      store()
    },
    remove(id: string) {
      const i = state.tasks.findIndex((t) => t.id === id)
      if (i >= 0) state.tasks.splice(i, 1)
      bases.delete(id)
      totalsBefore.delete(id)
      announced.delete(id)
      store()
    },
    clearFinished() {
      state.tasks = state.tasks.filter((t) => t.status === 'running')
      store()
    },
    setConfig(raw: Partial<TaskCenterConfig>) {
      state.config = normalizeConfig({ ...state.config, ...raw })
      writeJson(storage, CONFIG_KEY, state.config)
      state.tasks = prune(state.tasks, state.config, now())
      store()
    },
    /** Marks a running task as to be stopped; its creator asks before each next step. */
    requestCancel(id: string) {
      if (find(id)?.status === 'running') stopping.add(id)
    },
    cancelRequested(id: string): boolean {
      return stopping.has(id)
    },
    /**
     * The bytes of all the items of a paste of several, known before its first item begins: each
     * item's own "start" then falls within this total instead of adding to it, so the bar reads
     * the share of the whole paste done, never 100 % after each item while others are to come.
     */
    announce(id: string, total: number) {
      const t = find(id)
      if (!t || t.status !== 'running' || !(total > 0)) return
      announced.add(id)
      t.bytesTotal = Math.max(t.bytesTotal, total)
    },
    /**
     * The item under way is sent again (Retry at the error question): the bytes and the total its
     * failed attempt counted go, so the new attempt counts them once.
     */
    retryItem(id: string) {
      const t = find(id)
      if (!t || t.status !== 'running' || !bases.has(id)) return
      t.bytesDone = bases.get(id)!
      t.bytesTotal = totalsBefore.get(id) ?? 0
    },
    onStarted(cb: (id: string) => void): () => void {
      startedListeners.add(cb)
      return () => startedListeners.delete(cb)
    },
    /** One `file-ops-progress` event. Updates memory only; storage follows on the next write. */
    handleProgress(p: ProgressPayload) {
      if (!p || typeof p.taskId !== 'string') return
      const t = find(p.taskId)
      if (!t || t.status !== 'running') return
      const done = nonNeg(p.bytesDone)
      const total = nonNeg(p.bytesTotal)
      if (p.phase === 'start') {
        const base = t.bytesDone
        bases.set(t.id, base)
        totalsBefore.set(t.id, t.bytesTotal)
        if (announced.has(t.id)) t.bytesTotal = Math.max(t.bytesTotal, base + total)
        else t.bytesTotal = t.bytesTotal === 0 ? total : t.bytesTotal + total
        t.bytesDone = base
      } else if (p.phase === 'progress') {
        const base = bases.get(t.id) ?? 0
        t.bytesDone = base + done
        if (total > 0 && base + total > t.bytesTotal) t.bytesTotal = base + total
      } else if (p.phase === 'done') {
        const base = bases.get(t.id) ?? 0
        t.bytesDone = Math.max(t.bytesDone, base + done)
        if (p.ok !== true && typeof p.error === 'string' && p.error && !t.error) {
          // the English text stays for whoever reads the record; the row says it by its code
          t.error = p.error
          Object.assign(t, coded(p as Record<string, unknown>))
        }
      }
      // a file another program made longer while it was copied: the copy moves what is there, and
      // the total grows with it, so done never reads more than the total
      if (t.bytesTotal > 0 && t.bytesDone > t.bytesTotal) t.bytesTotal = t.bytesDone
    },
  }
}

export type TaskCenter = ReturnType<typeof createTaskCenter>
export const taskCenter = createTaskCenter()
