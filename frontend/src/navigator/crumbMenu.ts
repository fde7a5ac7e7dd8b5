// What a breadcrumb's chevron offers: the folders of the crumb's path, or for the root crumb
// Home, the volumes, the recent visits and the favorites.
import { invoke } from '../bridge/invoke'
import { navigatorStore as nav } from './store'
import { makeCollator } from './listing'
import { locationName } from './locations'

export interface CrumbChoice {
  /** Text key and parameters, or a plain label. */
  label: string
  prefix?: 'home' | 'drive' | 'recent' | 'favorite'
  path: string
}

const nameOf = (p: string) => (p === '/' ? '/' : locationName(p))

/** The folders directly inside `path`, sorted by name in the user's language. */
export async function folderChoices(path: string, locale: string): Promise<CrumbChoice[]> {
  const r = await invoke<{ entries?: { name: string; path?: string; kind: string }[] }>('navigator_list', { path, showHidden: nav.showHidden }).catch(() => ({ entries: [] }))
  const coll = makeCollator(locale)
  return (r.entries ?? [])
    .filter((e) => e.kind === 'dir')
    .sort((a, b) => coll.compare(a.name, b.name))
    .map((e) => ({ label: e.name, path: e.path || `${path === '/' ? '' : path}/${e.name}` }))
}

/** The root crumb's places: Home, volumes, recent visits (ranked) and favorites. */
export async function rootChoices(): Promise<CrumbChoice[]> {
  const configured = nav.settings['core.defaultLocation']
  // a blank setting means the home folder; any other text is the folder's name as typed, blanks at its ends included
  const home = typeof configured === 'string' && configured.trim() ? configured : await invoke<string>('navigator_default_path').catch(() => '')
  const [drives, visits, favorites] = await Promise.all([
    invoke<{ path: string; label: string; letter: string }[]>('navigator_list_drives').catch(() => []),
    invoke<{ visits?: { path: string; openCount?: number; lastOpenedAt?: number }[] }>('visit_stats_get').catch(() => ({ visits: [] })),
    invoke<{ favorites?: { path: string; name?: string }[] }>('favorites_get').catch(() => ({ favorites: [] })),
  ])
  const out: CrumbChoice[] = []
  if (home) out.push({ prefix: 'home', label: '', path: home })
  for (const d of drives ?? []) out.push({ prefix: 'drive', label: d.label || d.letter, path: d.path })
  for (const v of rankVisits(visits?.visits ?? []).slice(0, 12)) out.push({ prefix: 'recent', label: nameOf(v.path), path: v.path })
  for (const f of favorites?.favorites ?? []) out.push({ prefix: 'favorite', label: f.name || nameOf(f.path), path: f.path })
  return out
}

const DAY_MS = 86_400_000

/** Visits by score: open count plus up to 10 for recency (fading over 30 days); ties by later visit, then path. */
export function rankVisits<T extends { path: string; openCount?: number; lastOpenedAt?: number }>(visits: T[], now = Date.now()): T[] {
  const score = (v: T) => (v.openCount ?? 0) + 10 * Math.max(0, 1 - (now - (v.lastOpenedAt ?? 0)) / DAY_MS / 30)
  return [...visits].sort((a, b) => score(b) - score(a) || (b.lastOpenedAt ?? 0) - (a.lastOpenedAt ?? 0) || (a.path < b.path ? -1 : a.path > b.path ? 1 : 0))
}
