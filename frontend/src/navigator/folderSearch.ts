// The folder filter of a pane: 250 ms after the last keystroke the native search runs for the
// pane's folder; answers to older requests or to a query that has changed since are dropped.
import { markRaw, watch } from 'vue'
import { invoke } from '../bridge/invoke'
import { navigatorStore as nav, GUIDE } from './store'
import { isProvider } from './locations'
import { toListing, type Entry } from './listing'

export const SEARCH_DELAY_MS = 250

export interface FolderSearch {
  query: string
  entries: Entry[]
  truncated: boolean
  busy: boolean
}

export const noSearch = (): FolderSearch => ({ query: '', entries: [], truncated: false, busy: false })

/** Keeps `result` up to date with the query and folder that `source` answers (the guide and empty paths are never searched). */
export function followFolderSearch(result: FolderSearch, source: () => readonly [query: string, path: string]): () => void {
  let seq = 0
  let timer: ReturnType<typeof setTimeout> | null = null
  const stop = watch(source, ([q, path]) => {
    if (timer) clearTimeout(timer)
    const my = ++seq
    const query = q.trim()
    if (!query || !path || path === GUIDE || isProvider(path)) {
      Object.assign(result, noSearch())
      return
    }
    result.busy = true
    timer = setTimeout(async () => {
      const r = await invoke<{ entries: Entry[]; truncated?: boolean }>('navigator_search', { path, query, showHidden: nav.showHidden }).catch(() => ({ entries: [], truncated: false }))
      if (my !== seq) return
      Object.assign(result, { query, entries: markRaw(toListing({ path, entries: r.entries ?? [] }).entries), truncated: r.truncated === true, busy: false })
    }, SEARCH_DELAY_MS)
  })
  return () => {
    stop()
    if (timer) clearTimeout(timer)
    seq++
  }
}
