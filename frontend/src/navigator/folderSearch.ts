// The folder filter of a pane: 250 ms after the last keystroke the native search runs for the
// pane's folder; answers to older requests or to a query that has changed since are dropped.
import { markRaw, watch } from 'vue'
import { invoke, errorText } from '../bridge/invoke'
import { failureText } from '../actions/rules'
import { navigatorStore as nav, GUIDE } from './store'
import { isProvider } from './locations'
import { toListing, type Entry } from './listing'
import { tn } from '../services/i18n'

export const SEARCH_DELAY_MS = 250

export interface FolderSearch {
  query: string
  entries: Entry[]
  truncated: boolean
  busy: boolean
  // what the matches leave out: folders that could not be read, volumes that did not answer
  unreadable: number
  unanswered: string[]
  // the search could not be made (the folder is gone, or is no folder): said, never shown as no matches
  error: string
}

export const noSearch = (): FolderSearch => ({ query: '', entries: [], truncated: false, busy: false, unreadable: 0, unanswered: [], error: '' })

type Translate = (key: string, params?: Record<string, unknown>) => string

/** What a walk left out, as notes for a status line: folders it could not read, volumes that did not answer. */
export function leftOutNotes(t: Translate, unreadable: number, unanswered: readonly string[]): string[] {
  const notes: string[] = []
  if (unreadable > 0) notes.push(tn('navigator.status.unreadable', unreadable))
  if (unanswered.length) notes.push(t('navigator.status.noAnswer', { path: unanswered.join(', ') }))
  return notes
}

/** A pane's matches line: how many, whether only the first are shown, and what the search left out. */
export function matchesLine(t: Translate, s: FolderSearch): string {
  if (s.busy) return t('navigator.status.searching')
  if (s.error) return t('navigator.status.searchFailed', { error: s.error })
  const parts = [tn('navigator.status.matches', s.entries.length)]
  if (s.truncated) parts.push(t('navigator.status.firstMatches', { count: s.entries.length }))
  return [...parts, ...leftOutNotes(t, s.unreadable, s.unanswered)].join(' · ')
}

/**
 * Where a match lies, as its row shows it under the name: the folder holding it relative to the
 * searched folder ("Documents/Letters"), or the searched folder's own name for a match directly
 * in it; a path outside the folder shows whole.
 */
export function matchLocation(searched: string, path: string): string {
  const cut = path.lastIndexOf('/')
  const parent = cut > 0 ? path.slice(0, cut) : '/'
  const base = searched.length > 1 ? searched.replace(/\/+$/, '') : searched
  if (parent === base) return base === '/' ? '/' : base.slice(base.lastIndexOf('/') + 1)
  const prefix = base === '/' ? '/' : `${base}/`
  return parent.startsWith(prefix) ? parent.slice(prefix.length) : parent
}

// Each pane's searches carry a key of their own, so the native side runs one walk per pane and
// stops a pane's older walk when its next search starts, without touching the other pane's
// search. The page token keeps two windows' panes apart.
const pageToken = Math.random().toString(36).slice(2, 10)
let followers = 0

/**
 * Keeps `result` up to date with the query and folder that `source` answers (the guide and empty paths are never searched).
 * `pane` names the pane in the search key; a walk still running when the query or the folder changes, or when the
 * pane stops following, is cancelled.
 */
export function followFolderSearch(result: FolderSearch, source: () => readonly [query: string, path: string], pane = 'pane'): () => void {
  const searchId = `${pane}:${pageToken}:${++followers}`
  let seq = 0
  let timer: ReturnType<typeof setTimeout> | null = null
  let walking = false
  const cancelWalk = () => {
    if (!walking) return
    walking = false
    void invoke('navigator_search_cancel', { searchId }).catch(() => undefined)
  }
  // "Show hidden items" switched runs the search again with or without the hidden matches
  const stop = watch(() => [...source(), nav.showHidden] as const, ([q, path]) => {
    if (timer) clearTimeout(timer)
    const my = ++seq
    cancelWalk()
    const query = q.trim()
    if (!query || !path || path === GUIDE || isProvider(path)) {
      Object.assign(result, noSearch())
      return
    }
    result.busy = true
    timer = setTimeout(async () => {
      walking = true
      let error = ''
      const r = await invoke<{ entries: Entry[]; truncated?: boolean; unreadableDirCount?: number; unanswered?: string[] }>('navigator_search', { path, query, showHidden: nav.showHidden, searchId }).catch(
        (err: unknown) => {
          // said in the page's words where the native side words it the same way each time
          error = failureText(err, errorText(err))
          return { entries: [], truncated: false, unreadableDirCount: 0, unanswered: [] }
        },
      )
      if (my !== seq) return
      walking = false
      const entries = toListing({ path, entries: r.entries ?? [] }).entries.map((e) => ({ ...e, location: matchLocation(path, e.path) }))
      Object.assign(result, { query, entries: markRaw(entries), truncated: r.truncated === true, busy: false, unreadable: r.unreadableDirCount ?? 0, unanswered: r.unanswered ?? [], error })
    }, SEARCH_DELAY_MS)
  })
  return () => {
    stop()
    if (timer) clearTimeout(timer)
    seq++
    cancelWalk()
  }
}
