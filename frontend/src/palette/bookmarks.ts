// Snapshot of the browser bookmarks, walked from the provider listing.
import { invoke } from '../bridge/invoke'
import { RankCache, type RankQuery } from './score'

export interface Bookmark {
  title: string
  url: string
  folder: string
  uri: string
}

export const SNAPSHOT_MS = 10 * 60_000
const MAX_LISTINGS = 2000
const MAX_BOOKMARKS = 10_000

let snapshot: { at: number; list: Bookmark[] } | null = null

interface ProviderEntry {
  name: string
  uri: string
  isDir: boolean
  extra?: { kind?: string; url?: string }
}

async function walk(): Promise<Bookmark[]> {
  const seen = new Set<string>()
  const queue: { uri: string; folder: string }[] = [{ uri: 'dorq://browser', folder: '' }]
  const out: Bookmark[] = []
  let listings = 0
  while (queue.length && listings < MAX_LISTINGS && out.length < MAX_BOOKMARKS) {
    const { uri, folder } = queue.shift()!
    if (seen.has(uri)) continue
    seen.add(uri)
    listings++
    const r = await invoke<{ entries?: ProviderEntry[]; error?: string }>('provider_list', { uri })
    if (r?.error) throw new Error(r.error)
    for (const e of r?.entries ?? []) {
      if (e.isDir) queue.push({ uri: e.uri, folder: folder ? `${folder}/${e.name}` : e.name })
      else if (e.extra?.kind === 'bookmark' && out.length < MAX_BOOKMARKS) out.push({ title: e.name, url: e.extra.url ?? '', folder, uri: e.uri })
    }
  }
  return out
}

/** The bookmarks when the snapshot is younger than ten minutes, without waiting; else null. */
export function freshBookmarks(now = Date.now()): { list: Bookmark[]; stale: boolean } | null {
  return snapshot && now - snapshot.at < SNAPSHOT_MS ? { list: snapshot.list, stale: false } : null
}

/** The bookmarks, rebuilt when older than ten minutes; null when the gateway is offline and there is no snapshot. */
export async function bookmarks(force = false, now = Date.now()): Promise<{ list: Bookmark[]; stale: boolean } | null> {
  if (!force && snapshot && now - snapshot.at < SNAPSHOT_MS) return { list: snapshot.list, stale: false }
  try {
    const s = await invoke<{ online?: boolean }>('provider_gateway_status')
    if (s?.online !== true) throw new Error('offline')
    snapshot = { at: now, list: await walk() }
    return { list: snapshot.list, stale: false }
  } catch {
    return snapshot ? { list: snapshot.list, stale: true } : null
  }
}

const bookmarkRank = new RankCache<Bookmark>((b) => [b.title, b.url, b.folder], (b) => b.title)

/** The best `limit` bookmarks for a query, matched on title, address and folder; without a query the first `limit`, in order. */
export function rankBookmarks(list: readonly Bookmark[], q: RankQuery, limit: number): readonly Bookmark[] {
  return bookmarkRank.match(list, q, limit)
}
