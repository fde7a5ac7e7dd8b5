// The search palette's sources: each searches one kind of thing and answers rows.
import { invoke } from '../bridge/invoke'
import type { Items } from './items'
import { rank, RankCache, wildcardQuery, type RankQuery } from './score'

export type ScopeId = 'commands' | 'files' | 'projects' | 'workgroups' | 'tools' | 'bookmarks' | 'knowledge' | 'extensions'
/** Order the results are shown in. */
export const GROUP_ORDER: ScopeId[] = ['commands', 'projects', 'workgroups', 'tools', 'bookmarks', 'extensions', 'knowledge', 'files']
export const PER_SOURCE = 8
export const SLOW_SOURCE_DELAY_MS = 180

export interface Row {
  key: string
  title: string
  subtitle?: string
  /** Runs the row; `ctrl` when Enter was pressed with the Control key. */
  run: (ctrl: boolean) => unknown
}

export interface SourceResult {
  status: 'ready' | 'unavailable'
  rows: Row[]
  /** For files: whether "View all file results" is offered. */
  more?: boolean
}

export interface SearchContext extends RankQuery {
  /** True once a newer round has started: slow sources give up. */
  stale: () => boolean
  /** Waits before a slow source calls the native half. */
  delay: (ms: number) => Promise<void>
}

export interface CommandLike {
  id: string
  title: string
  group: string
  keywords: string[]
  run: () => unknown
}

const commandRank = new RankCache<CommandLike>((c) => [c.title, `${c.title} ${c.keywords.join(' ')}`], (c) => c.title)

export function searchCommands(list: readonly CommandLike[] | Items<CommandLike>, ctx: SearchContext, groupText: (g: string) => string): SourceResult {
  const hits = commandRank.match(list, ctx, PER_SOURCE)
  return {
    status: 'ready',
    rows: hits.slice(0, PER_SOURCE).map((c) => ({ key: `cmd:${c.id}`, title: c.title, subtitle: groupText(c.group), run: () => c.run() })),
  }
}

export interface FileHit {
  name: string
  path: string
  isDir: boolean
}

// Files and notes answer the empty query at once, with nothing: an opening renders once, without
// a "Loading" line taken away in a second render of the same task.
export function searchFiles(ctx: SearchContext, open: (hit: FileHit, ctrl: boolean) => unknown): SourceResult | Promise<SourceResult | null> {
  const q = ctx.query.trim()
  return q ? findFiles(q, ctx, open) : { status: 'ready', rows: [] }
}

async function findFiles(q: string, ctx: SearchContext, open: (hit: FileHit, ctrl: boolean) => unknown): Promise<SourceResult | null> {
  await ctx.delay(SLOW_SOURCE_DELAY_MS)
  if (ctx.stale()) return null
  const query = ctx.fuzzy ? wildcardQuery(q) : q
  const r = await invoke<{ hits?: FileHit[]; totalCount?: number }>('discovery_search', { query, options: { offset: 0, limit: ctx.fuzzy ? 32 : 8 } })
  let hits = r?.hits ?? []
  if (ctx.fuzzy) hits = rank(hits, q, true, (h) => [h.name], (h) => h.name, ctx.collator, PER_SOURCE)
  hits = hits.slice(0, PER_SOURCE)
  return {
    status: 'ready',
    rows: hits.map((h) => ({ key: `file:${h.path}`, title: h.name, subtitle: h.path, run: (ctrl: boolean) => open(h, ctrl) })),
    more: hits.length > 0,
  }
}

interface Workspace {
  project?: { slug?: string; displayName?: string }
  path?: string
}
let projectCache: { at: number; list: Workspace[] } | null = null
export const PROJECT_CACHE_MS = 10_000
const projectName = (w: Workspace) => w.project?.displayName || w.project?.slug || ''
const projectRank = new RankCache<Workspace>((w) => [projectName(w)], projectName)

/** The projects matching the query; at once while the kept list is younger than ten seconds. */
export function searchProjects(ctx: SearchContext, open: (slug: string) => unknown, now = Date.now()): SourceResult | Promise<SourceResult> {
  if (!projectCache || now - projectCache.at > PROJECT_CACHE_MS) {
    return invoke<{ workspaces?: Workspace[] }>('projects_workspace_list').then((r) => {
      projectCache = { at: now, list: r?.workspaces ?? [] }
      return projectRows(projectCache.list, ctx, open)
    })
  }
  return projectRows(projectCache.list, ctx, open)
}

function projectRows(all: Workspace[], ctx: SearchContext, open: (slug: string) => unknown): SourceResult {
  const list = projectRank.match(all, ctx, PER_SOURCE)
  return {
    status: 'ready',
    rows: list.slice(0, PER_SOURCE).map((w) => ({ key: `project:${w.project?.slug}`, title: projectName(w), subtitle: w.path, run: () => open(w.project?.slug ?? '') })),
  }
}

export interface GroupLike {
  id: string
  name: string
  isDefault?: boolean
  memberPaths?: string[]
}

/** The work groups, read once per palette opening (a failed read is tried again); once read, answered at once. */
export function workGroupsLoader(): () => Promise<GroupLike[]> | GroupLike[] {
  let flight: Promise<GroupLike[]> | null = null
  let groups: GroupLike[] | null = null
  return () => {
    if (groups) return groups
    if (!flight) {
      flight = invoke<{ workGroups?: GroupLike[] }>('work_groups_get').then((doc) => (groups = doc?.workGroups ?? []))
      flight.catch(() => (flight = null))
    }
    return flight
  }
}

let groupRank: { label: (g: GroupLike) => string; cache: RankCache<GroupLike> } | null = null

export function searchWorkGroups(
  ctx: SearchContext,
  label: (g: GroupLike) => string,
  members: (n: number) => string,
  open: (id: string) => unknown,
  load: () => Promise<GroupLike[]> | GroupLike[] = workGroupsLoader(),
): SourceResult | Promise<SourceResult> {
  const groups = load()
  if (groups instanceof Promise) return groups.then((g) => groupRows(g, ctx, label, members, open))
  return groupRows(groups, ctx, label, members, open)
}

function groupRows(groups: GroupLike[], ctx: SearchContext, label: (g: GroupLike) => string, members: (n: number) => string, open: (id: string) => unknown): SourceResult {
  // the label depends on the caller: kept texts are read again for another one
  if (groupRank?.label !== label) groupRank = { label, cache: new RankCache<GroupLike>((g) => [label(g)], label) }
  const list = groupRank.cache.match(groups, ctx, PER_SOURCE)
  return {
    status: 'ready',
    rows: list.slice(0, PER_SOURCE).map((g) => ({ key: `wg:${g.id}`, title: label(g), subtitle: members(g.memberPaths?.length ?? 0), run: () => open(g.id) })),
  }
}

export interface NoteHit {
  path: string
  title?: string
  snippet?: string
}

export function searchKnowledge(ctx: SearchContext, open: (hit: NoteHit, root: string, ctrl: boolean) => unknown): SourceResult | Promise<SourceResult | null> {
  const q = ctx.query.trim()
  return q ? findNotes(q, ctx, open) : { status: 'ready', rows: [] }
}

async function findNotes(q: string, ctx: SearchContext, open: (hit: NoteHit, root: string, ctrl: boolean) => unknown): Promise<SourceResult | null> {
  await ctx.delay(SLOW_SOURCE_DELAY_MS)
  if (ctx.stale()) return null
  const r = await invoke<{ hits?: NoteHit[]; root?: string; index?: { root?: string } }>('knowledge_service_search', { query: q, topk: 8, dedup: 'file' })
  const root = r?.root ?? r?.index?.root ?? ''
  return {
    status: 'ready',
    rows: (r?.hits ?? []).slice(0, PER_SOURCE).map((h) => ({ key: `note:${h.path}`, title: h.title || h.path, subtitle: h.snippet || h.path, run: (ctrl: boolean) => open(h, root, ctrl) })),
  }
}

interface ExtensionLike {
  id: string
  label: string
  keywords: string[]
  route: string
}
const extensionRank = new RankCache<ExtensionLike>((e) => [e.label, `${e.label} ${e.keywords.join(' ')}`], (e) => e.label)

export function searchExtensions(entries: readonly ExtensionLike[] | Items<ExtensionLike>, ctx: SearchContext, go: (route: string) => unknown): SourceResult {
  const list = extensionRank.match(entries, ctx, PER_SOURCE)
  return { status: 'ready', rows: list.slice(0, PER_SOURCE).map((e) => ({ key: `ext:${e.id}`, title: e.label, subtitle: e.route, run: () => go(e.route) })) }
}
