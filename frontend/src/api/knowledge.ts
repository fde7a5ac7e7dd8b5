// The knowledge service: its records, read leniently from the command answers, and one
// function per native command (answers come back raw, for the readers below).
import { invoke, refusalReasonOf } from '../bridge/invoke'

export const KNOWLEDGE_PACK_ID = 'dorq.knowledge'

type Rec = Record<string, unknown>
const isRec = (v: unknown): v is Rec => !!v && typeof v === 'object' && !Array.isArray(v)
const text = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback)

export interface KnowledgeStatus {
  online: boolean
  detail: string
  baseUrl: string
  indexConfigured: boolean
  indexRoot: string
  vaultConfigured: boolean
}
export interface Hit {
  path: string
  title: string
  line: number
  snippet: string
}
export interface SearchAnswer {
  hits: Hit[]
  total: number
  root: string
}
export interface VaultState {
  ok: boolean
  active: boolean
  expiresAt: string
}

export function readKnowledgeStatus(v: unknown): KnowledgeStatus {
  const r = isRec(v) ? v : {}
  return {
    online: r.online === true,
    detail: text(r.detail),
    baseUrl: text(r.baseUrl),
    indexConfigured: r.indexConfigured === true,
    indexRoot: text(r.indexRoot),
    vaultConfigured: r.vaultConfigured === true,
  }
}

/** Why the service is not connected, for the page's own words (the detail stays the native half's). */
export type OfflineReason = 'unreachable' | 'portTaken' | 'timeout' | 'badAnswer' | 'httpStatus' | 'taskFailed' | 'unknown'

// The fixed forms the native half writes a failed health check's detail in.
const HEALTH_FAILED = /^knowledge service health failed \(.*?\): (.*)$/s
const HEALTH_UNREADABLE = /^knowledge service health decode failed\b/
const HEALTH_STATUS = /^knowledge service \/health status (\d+)/
const STATUS_TASK_FAILED = /^knowledge service status task failed\b/
const TIMED_OUT = /\btimed? ?out\b|\btimeout\b/i

/** The reason of an offline status by its detail, and the HTTP status where the service answered one. */
export function offlineReasonOf(detail: string): { reason: OfflineReason; status?: number } {
  const failed = HEALTH_FAILED.exec(detail)
  // a request the native half did not send, ended with the refusal's code: another program holds
  // the port of the service it launched
  if (failed) return { reason: refusalReasonOf(failed[1]) === 'port_taken' ? 'portTaken' : TIMED_OUT.test(failed[1]) ? 'timeout' : 'unreachable' }
  if (HEALTH_UNREADABLE.test(detail)) return { reason: 'badAnswer' }
  const status = HEALTH_STATUS.exec(detail)
  if (status) return { reason: 'httpStatus', status: Number(status[1]) }
  if (STATUS_TASK_FAILED.test(detail)) return { reason: 'taskFailed' }
  return { reason: 'unknown' }
}

export function readSearch(v: unknown): SearchAnswer {
  const r = isRec(v) ? v : {}
  const hits: Hit[] = []
  for (const h of Array.isArray(r.hits) ? r.hits : []) {
    if (!isRec(h) || typeof h.path !== 'string') continue
    hits.push({ path: h.path, title: text(h.title) || h.path, line: typeof h.line === 'number' ? h.line : 0, snippet: text(h.snippet) })
  }
  const index = isRec(r.index) ? r.index : {}
  return { hits, total: typeof r.total === 'number' ? r.total : hits.length, root: text(r.root) || text(index.root) }
}

export function readVault(v: unknown): VaultState {
  const r = isRec(v) ? v : {}
  const w = isRec(r.window) ? r.window : {}
  return { ok: r.ok === true, active: w.active === true, expiresAt: text(w.expiresAt) }
}

/** Managed when a service record of the knowledge pack is in managed mode. */
export function knowledgeManaged(records: unknown): boolean {
  return (Array.isArray(records) ? records : []).some(
    (r) => isRec(r) && (r.id === KNOWLEDGE_PACK_ID || r.packId === KNOWLEDGE_PACK_ID) && r.mode === 'managed',
  )
}

/** The text of a failed knowledge call: its record's reason (with the code), or the error text. */
export function knowledgeErrorText(err: unknown): string {
  if (isRec(err) && typeof err.code === 'string') {
    const reason = text(err.reason)
    return reason ? `${err.code}: ${reason}` : err.code
  }
  if (err instanceof Error) return err.message
  return String(err)
}

const MARKER = /\[REDACTED:[A-Za-z0-9_-]+:[0-9a-f]{8}\]/g

/** The masking markers a document holds, each once, in order of appearance. */
export function findMarkers(content: string): string[] {
  return [...new Set(content.match(MARKER) ?? [])]
}

export const knowledgeApi = {
  status: () => invoke<unknown>('knowledge_service_status'),
  search: (query: string, topk: number) => invoke<unknown>('knowledge_service_search', { query, topk }),
  readDoc: (path: string) => invoke<Record<string, unknown>>('knowledge_service_read_doc', { path }),
  vaultStatus: () => invoke<unknown>('knowledge_service_vault_status'),
  unlock: (ttl: number | null) => invoke<unknown>('knowledge_service_unlock', { confirm: true, ttl }),
  lock: () => invoke<unknown>('knowledge_service_lock'),
  reveal: (entry: string) => invoke<Record<string, unknown>>('knowledge_service_reveal', { entry }),
  copy: (entry: string) => invoke('knowledge_service_copy', { entry }),
}
