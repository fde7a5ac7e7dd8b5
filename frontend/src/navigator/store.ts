// The navigator's shared state: the location and listing of the pane, history, tabs of the
// active work group, view settings and selection. The shell reaches it through `navigator`.
import { markRaw, reactive, watch } from 'vue'
import { invoke, errorText } from '../bridge/invoke'
import { capability } from '../services/platform'
import { t } from '../services/i18n'
import { toast } from '../services/toasts'
import { sayUnreadable } from '../services/unreadable'
import { mark } from '../services/marks'
import { GUIDE, RECYCLE, PROVIDER_ROOT, fileAddressLocation, isAddress, isProvider, locationKey, newTabName, normalizeProviderUri, parentLocation, tabType, type TabType } from './locations'
import { validateFolderView } from './folderView'
import { bindLiveOpenState, setDocument, workGroupStore, type WorkGroupsDocument } from './workGroups'
import { toListing, type Entry, type GroupBy, type SortColumn, type SortDirection, type TypeFilter, type ViewMode, VIEW_MODES, SORT_COLUMNS, GROUP_BYS } from './listing'
import { providerText } from '../services/providerWords'

export interface Tab {
  id: string
  name: string
  path: string
  type: TabType | string
}

export interface OpenState {
  tabGroups: Tab[][]
  currentTabGroupIndex: number
  currentTabIndex: number
}

export const navigatorStore = reactive({
  currentPath: '' as string,
  loading: false,
  error: '' as string,
  entries: [] as Entry[],
  dirCount: 0,
  fileCount: 0,
  freeBytes: null as number | null,
  statusLine: '' as string,
  folderFilter: '' as string,
  showHidden: false,
  shortcutBadges: false,
  /** Which modifier the shortcut guide shows badges for: the primary one (tab numbers) or Alt (work groups). */
  shortcutGuideKey: '' as '' | 'primary' | 'alt',
  /** A tab of the strip is being dragged by the pointer (New tab waits until it is dropped). */
  tabDragging: false,
  settings: {} as Record<string, unknown>,
  /** Back and forward requests received (mouse buttons, keys, toolbar). */
  history: { back: 0, forward: 0 },
  backList: [] as string[],
  forwardList: [] as string[],
  openState: { tabGroups: [], currentTabGroupIndex: 0, currentTabIndex: 0 } as OpenState,
  activeWorkGroupId: '' as string,
  /** Id of the pinned tab (its group is always first in the strip), or ''. */
  pinnedTabId: '' as string,
  view: {
    viewMode: 'details' as ViewMode,
    sortColumn: 'name' as SortColumn,
    sortDirection: 'asc' as SortDirection,
    groupBy: 'none' as GroupBy,
    groupDirection: 'asc' as SortDirection,
  },
  typeFilter: { categories: [], extensions: [] } as TypeFilter,
  selection: [] as string[],
  anchor: null as string | null,
  /** Panes shown side by side (the window's minimum size follows it). */
  panes: 1 as 1 | 2,
  /** Drill-through of the pane: the listing replaced by the flattened subfolders. */
  drill: {
    enabled: false,
    root: '',
    depth: 2,
    limit: 2000,
    entries: [] as Entry[],
    loading: false,
    error: '',
    truncated: false,
    limitReached: false,
    visited: 0,
    sourceDirCount: 0,
    // what the listing leaves out: folders that could not be read, volumes that did not answer
    unreadable: 0,
    unanswered: [] as string[],
  },
  /** Bumped on each navigation; the listing scrolls to the top. */
  navSeq: 0,
  /** Query keys a provider location needs before it lists, and the provider's note about them. */
  requiredQuery: [] as string[],
  providerNotice: '' as string,
})

type Hook = () => void | Promise<void>
const hooks: Partial<Record<'focusFilter' | 'editAddress' | 'clearPending', Hook>> = {}

/** The navigator view installs its implementations here while it is alive. */
export function setNavigatorHooks(h: typeof hooks): void {
  Object.assign(hooks, h)
}

async function run(name: keyof typeof hooks): Promise<void> {
  try {
    await hooks[name]?.()
  } catch (err) {
    console.error(`navigator ${name} failed`, err)
  }
}

// ---- listing cache: 12 folders, 45 s, keyed by location key and the hidden flag ----
const CACHE_MAX = 12
export const CACHE_FRESH_MS = 45_000
const cache = new Map<string, { at: number; listing: ReturnType<typeof toListing> }>()
const cacheKey = (path: string) => `${navigatorStore.showHidden ? 1 : 0}|${locationKey(path)}`
function cachePut(path: string, listing: ReturnType<typeof toListing>) {
  const k = cacheKey(path)
  cache.delete(k)
  cache.set(k, { at: Date.now(), listing })
  while (cache.size > CACHE_MAX) cache.delete(cache.keys().next().value as string)
}
/** Whether the folder's listing on hand was fetched less than `ms` ago. */
export function listedWithin(path: string, ms: number): boolean {
  const hit = cache.get(cacheKey(path))
  return !!hit && Date.now() - hit.at < ms
}
function cacheGet(path: string) {
  const k = cacheKey(path)
  const hit = cache.get(k)
  if (hit) {
    cache.delete(k)
    cache.set(k, hit)
  }
  return hit
}
export function dropCached(path: string): void {
  const key = locationKey(path)
  for (const k of [...cache.keys()]) if (k.slice(2) === key) cache.delete(k)
}

// ---- tabs ----
let tabCounter = 0
export const newTabId = () => `tab-${Date.now()}-${++tabCounter}`

function clampState(s: OpenState): OpenState {
  const groups = s.tabGroups.filter((g) => g.length > 0)
  if (!groups.length) return { tabGroups: [], currentTabGroupIndex: 0, currentTabIndex: 0 }
  const gi = Math.min(Math.max(0, Math.trunc(s.currentTabGroupIndex) || 0), groups.length - 1)
  const ti = Math.min(Math.max(0, Math.trunc(s.currentTabIndex) || 0), groups[gi].length - 1)
  return { tabGroups: groups, currentTabGroupIndex: gi, currentTabIndex: ti }
}

/** Reads a stored open state: unknown shapes give an empty state, duplicate or empty tab ids are renewed. */
export function normalizeOpenState(raw: unknown): OpenState {
  const r = (raw ?? {}) as Partial<OpenState>
  const seen = new Set<string>()
  const groups = Array.isArray(r.tabGroups)
    ? r.tabGroups.map((g) =>
        (Array.isArray(g) ? g : [])
          .filter((t) => t && typeof t.path === 'string')
          .map((t) => {
            let id = typeof t.id === 'string' ? t.id : ''
            if (!id || seen.has(id)) id = newTabId()
            seen.add(id)
            return { id, name: typeof t.name === 'string' ? t.name : '', path: t.path, type: tabType(t.path) }
          }),
      )
    : []
  return clampState({ tabGroups: groups, currentTabGroupIndex: Number(r.currentTabGroupIndex) || 0, currentTabIndex: Number(r.currentTabIndex) || 0 })
}

export function currentTab(): Tab | null {
  const s = navigatorStore.openState
  return s.tabGroups[s.currentTabGroupIndex]?.[s.currentTabIndex] ?? null
}

let saveTimer: ReturnType<typeof setTimeout> | null = null
export const SAVE_DELAY_MS = 280

interface PinnedTab {
  path: string
  type: string
  name: string
  stripIndex: number
}

function pinnedRecord(): PinnedTab | null {
  const g = navigatorStore.openState.tabGroups[0]
  const tab = g?.find((t) => t.id === navigatorStore.pinnedTabId)
  return tab ? { path: tab.path, type: tab.type, name: tab.name, stripIndex: 0 } : null
}

/** The open state as stored for the work group: without the pinned tab's group. */
export function storedOpenState(): OpenState {
  const s = JSON.parse(JSON.stringify(navigatorStore.openState)) as OpenState
  if (!pinnedRecord()) return s
  s.tabGroups.shift()
  return clampState({ ...s, currentTabGroupIndex: s.currentTabGroupIndex - 1 })
}

// pinned-tab records go out one after another; an open-state save waits for them
let pinChain: Promise<unknown> = Promise.resolve()
let lastPinSent = 'null'
function sendPinned() {
  const json = JSON.stringify(pinnedRecord())
  if (json === lastPinSent) return
  lastPinSent = json
  pinChain = pinChain.then(() => invoke('work_groups_set_pinned_tab', { pinned: JSON.parse(json) }).catch(() => undefined))
}

export function scheduleSave(now = false) {
  if (saveTimer) clearTimeout(saveTimer)
  saveTimer = null
  const send = () => {
    saveTimer = null
    if (!navigatorStore.activeWorkGroupId) return
    sendPinned()
    const liveOpenState = storedOpenState()
    const workGroupId = navigatorStore.activeWorkGroupId
    pinChain = pinChain.then(() => invoke('work_groups_save_open_state', { workGroupId, liveOpenState }).catch(() => undefined))
  }
  if (now) send()
  else saveTimer = setTimeout(send, SAVE_DELAY_MS)
}

/** Pins the tab group's shown tab (moving the group to the front), or unpins it. */
export function togglePin(index: number): void {
  const s = navigatorStore.openState
  const group = s.tabGroups[index]
  if (!group) return
  const tab = index === s.currentTabGroupIndex ? group[s.currentTabIndex] ?? group[0] : group[0]
  if (navigatorStore.pinnedTabId === tab.id) navigatorStore.pinnedTabId = ''
  else {
    navigatorStore.pinnedTabId = tab.id
    const currentGroup = s.tabGroups[s.currentTabGroupIndex]
    s.tabGroups.splice(index, 1)
    s.tabGroups.unshift(group)
    s.currentTabGroupIndex = s.tabGroups.indexOf(currentGroup)
  }
  scheduleSave()
}

/** Puts the pinned tab first: the group showing the same location is pinned, or a group is added for it. */
function mergePinned(state: OpenState, pinned: PinnedTab | null): OpenState {
  navigatorStore.pinnedTabId = ''
  if (!pinned || typeof pinned.path !== 'string') return state
  const key = locationKey(pinned.path)
  let gi = state.tabGroups.findIndex((g) => g.some((t) => locationKey(t.path) === key))
  const currentGroup = state.tabGroups[state.currentTabGroupIndex]
  let group: Tab[]
  if (gi < 0) {
    group = [{ id: newTabId(), name: pinned.name || newTabName(pinned.path), path: pinned.path, type: tabType(pinned.path) }]
    gi = state.tabGroups.push(group) - 1
  } else group = state.tabGroups[gi]
  navigatorStore.pinnedTabId = group.find((t) => locationKey(t.path) === key)!.id
  state.tabGroups.splice(gi, 1)
  state.tabGroups.unshift(group)
  lastPinSent = JSON.stringify({ path: pinned.path, type: pinned.type, name: pinned.name, stripIndex: 0 })
  return clampState({ ...state, currentTabGroupIndex: currentGroup ? state.tabGroups.indexOf(currentGroup) : 0 })
}

function setCurrentTabLocation(loc: string) {
  const s = navigatorStore.openState
  const tab = currentTab()
  const fresh = { id: tab?.id ?? newTabId(), name: newTabName(loc), path: loc, type: tabType(loc) }
  if (!tab) {
    s.tabGroups.push([fresh])
    s.currentTabGroupIndex = s.tabGroups.length - 1
    s.currentTabIndex = 0
  } else Object.assign(tab, fresh)
}

// ---- navigation ----
let seq = 0
let stepping = false
let lastVisit = { key: '', at: 0 }

export interface NavigateOptions {
  save?: boolean
  history?: boolean
  bypassCache?: boolean
  visit?: boolean
}

function showListing(l: ReturnType<typeof toListing>) {
  // entries are replaced, never changed in place: no deep proxies over large folders
  navigatorStore.entries = markRaw(l.entries)
  navigatorStore.dirCount = l.dirCount
  navigatorStore.fileCount = l.fileCount
}

function arrive(loc: string, opts: NavigateOptions, error: string) {
  const prev = navigatorStore.currentPath
  if (!isProvider(loc) || error) {
    navigatorStore.requiredQuery = []
    navigatorStore.providerNotice = ''
  }
  const changed = locationKey(prev) !== locationKey(loc)
  if (changed) {
    navigatorStore.folderFilter = ''
    navigatorStore.selection = []
    navigatorStore.anchor = null
    navigatorStore.navSeq++
  }
  if (navigatorStore.drill.enabled && !isInside(loc, navigatorStore.drill.root)) navigatorStore.drill.enabled = false
  const record = opts.history ?? opts.save ?? true
  if (record && !stepping && prev && changed) {
    navigatorStore.backList.push(prev)
    navigatorStore.forwardList = []
  }
  navigatorStore.currentPath = loc
  navigatorStore.error = error
  setCurrentTabLocation(loc)
  if (opts.save ?? true) scheduleSave()
  if (changed && navigatorStore.drill.enabled && !error) void drillThrough(navigatorStore.drill.depth)
  if (!error && (opts.visit ?? true) && tabType(loc) === 'directory' && navigatorStore.settings['core.trackRecentVisits'] !== false) {
    const key = locationKey(loc)
    const now = Date.now()
    if (key !== lastVisit.key || now - lastVisit.at >= 400) {
      lastVisit = { key, at: now }
      void invoke('visit_stats_record', { path: loc, isDir: true }).catch(() => undefined)
    }
  }
}

/**
 * A failed listing: the error shows over an empty list (rows of the folder shown before would
 * be taken for this one's, and actions on them would reach another folder), with nothing
 * selected; location, history and tab follow all the same, so Refresh and Up work from there.
 */
function failNavigation(my: number, loc: string, opts: NavigateOptions, err: unknown): false {
  if (my !== seq) return false
  navigatorStore.loading = false
  showListing({ path: loc, entries: [], dirCount: 0, fileCount: 0 })
  navigatorStore.selection = []
  navigatorStore.anchor = null
  navigatorStore.drill.enabled = false
  arrive(loc, opts, errorText(err))
  return false
}

/** Navigates the pane to a location; answers whether it arrived without an error. */
export async function navigateTo(target: string, opts: NavigateOptions = {}): Promise<boolean> {
  // A location names its item byte for byte ("box " is not "box"): only text a person typed is
  // trimmed, by the field that took it.
  let loc = target
  if (!loc.trim()) return false
  if (isProvider(loc)) loc = normalizeProviderUri(loc)
  // A file address, however it was typed ("file://localhost/", "%e9"), is the one spelling the
  // listing uses, so history and the listing cache count one folder once.
  if (isAddress(loc)) loc = fileAddressLocation(loc) ?? loc
  if (isProvider(loc) && loc.slice('dorq://'.length).split(/[/?]/)[0] === 'search') {
    navigatorStore.error = 'PROVIDER_SEARCH_BLOCKED'
    return false
  }
  const my = ++seq
  if (loc === GUIDE) {
    navigatorStore.loading = false
    showListing({ path: GUIDE, entries: [], dirCount: 0, fileCount: 0 })
    arrive(loc, opts, '')
    return true
  }
  if (loc === RECYCLE) {
    // Where the Trash can be listed, it opens in the tab; elsewhere another program shows it,
    // and a failure to start that program is told as a sentence, not as the launcher's words.
    if (capability('trashListRestore')) {
      navigatorStore.loading = false
      showListing({ path: RECYCLE, entries: [], dirCount: 0, fileCount: 0 })
      arrive(loc, opts, '')
      return true
    }
    const r = await invoke<{ success?: boolean; error?: string }>('open_recycle_bin_system').catch((e) => ({ success: false, error: errorText(e) }))
    if (r && r.success === false) toast.error(t('recycleBin.openFailed'))
    if (navigatorStore.currentPath === RECYCLE) return navigateTo(GUIDE, opts)
    return false
  }
  if (isProvider(loc)) {
    navigatorStore.loading = true
    try {
      const r = await invoke<{ entries?: { name: string; uri: string; isDir: boolean; size?: number; modifiedTime?: number; extra?: unknown }[]; error?: string; requiredQuery?: unknown[] }>('provider_list', { uri: loc })
      if (my !== seq) return false
      if (r.error && !(r.requiredQuery ?? []).length) throw new Error(providerText(r.error))
      const entries: Entry[] = (r.entries ?? []).map((e) => ({
        name: e.name,
        path: e.uri,
        kind: e.isDir ? 'dir' : 'file',
        size: e.size ?? 0,
        modifiedMs: e.modifiedTime && e.modifiedTime > 0 ? e.modifiedTime : null,
        providerKind: providerKindOf(e.extra),
      }))
      const dirs = entries.filter((e) => e.kind === 'dir').length
      showListing({ path: loc, entries, dirCount: dirs, fileCount: entries.length - dirs })
      navigatorStore.requiredQuery = (r.requiredQuery ?? []).map(queryKey).filter((k) => k !== '')
      // a note that only says the query is missing adds nothing to the fields that ask for it
      navigatorStore.providerNotice = navigatorStore.requiredQuery.length && r.error && !/\bmissing\s+query\b/i.test(r.error) ? r.error : ''
      navigatorStore.loading = false
      arrive(loc, opts, '')
      return true
    } catch (err) {
      return failNavigation(my, loc, opts, err)
    }
  }
  const hit = opts.bypassCache ? undefined : cacheGet(loc)
  if (hit) {
    showListing(hit.listing)
    if (Date.now() - hit.at < CACHE_FRESH_MS) {
      navigatorStore.loading = false
      arrive(loc, opts, '')
      void refreshFreeSpace(loc, my)
      void applyFolderView(loc, my)
      return true
    }
  }
  navigatorStore.loading = true
  try {
    const raw = await invoke<{ path: string; entries: Partial<Entry>[]; dirCount: number; fileCount: number }>('navigator_list', {
      path: loc,
      showHidden: navigatorStore.showHidden,
    })
    if (my !== seq) return false
    const listing = toListing({ ...raw, path: raw.path || loc })
    cachePut(loc, listing)
    showListing(listing)
    navigatorStore.loading = false
    arrive(loc, opts, '')
    void refreshFreeSpace(loc, my)
    void applyFolderView(loc, my)
    return true
  } catch (err) {
    return failNavigation(my, loc, opts, err)
  }
}

/** The key of a query parameter a provider location needs: the native side answers each as
 * `{ key, label, required }`; a bare key is taken as it is. */
function queryKey(q: unknown): string {
  if (typeof q === 'string') return q
  const key = q && typeof q === 'object' ? (q as { key?: unknown }).key : undefined
  return typeof key === 'string' ? key : ''
}

/** What kind of provider item an entry is, from the listing's `extra`. */
export function providerKindOf(extra: unknown): string | undefined {
  if (!extra || typeof extra !== 'object') return undefined
  const x = extra as Record<string, unknown>
  if (typeof x.kind === 'string' && x.kind) return x.kind.toLowerCase()
  if (typeof x.url === 'string' && x.url) return 'bookmark'
  return x.virtual === true ? 'virtual' : undefined
}

/** Global view settings as the settings document holds them (a folder without a record gets these). */
export function globalView() {
  const v = navigatorStore.settings
  return {
    viewMode: pick(v[SETTING_KEYS.viewMode], VIEW_MODES, 'details'),
    sortColumn: pick(v[SETTING_KEYS.sortColumn], SORT_COLUMNS, 'name'),
    sortDirection: pick(v[SETTING_KEYS.sortDirection], ['asc', 'desc'] as const, 'asc'),
    groupBy: pick(v[SETTING_KEYS.groupBy], GROUP_BYS, 'none'),
    groupDirection: pick(v[SETTING_KEYS.groupDirection], ['asc', 'desc'] as const, 'asc'),
  }
}

/** The folder's remembered (or system) view over the global settings; dropped when a newer navigation started. */
async function applyFolderView(path: string, my: number) {
  const s = navigatorStore.settings
  const memory = s['power.perPathOverridesEnabled'] !== false
  const system = s['power.navigatorLoadSystemView'] === true
  if (!memory && !system) return
  let record = memory ? validateFolderView(await invoke('folder_view_load', { path }).catch(() => null)) : null
  if (!record && system) record = validateFolderView(await invoke('folder_view_read_system', { path }).catch(() => null))
  if (my !== seq) return
  Object.assign(navigatorStore.view, globalView(), record ? pickView(record) : {})
  // a folder's type filter never follows the user into a folder without one
  navigatorStore.typeFilter = record?.filterCategories
    ? { categories: record.filterCategories, extensions: record.filterExtensions ?? [] }
    : { categories: [], extensions: [] }
}

/** Applies the current folder's remembered view (or the global one) again, as on entry. */
export function reapplyFolderView(): Promise<void> {
  const loc = navigatorStore.currentPath
  return loc && tabType(loc) === 'directory' ? applyFolderView(loc, seq) : Promise.resolve()
}

function pickView(r: NonNullable<ReturnType<typeof validateFolderView>>) {
  const out: Partial<typeof navigatorStore.view> = {}
  for (const k of ['viewMode', 'sortColumn', 'sortDirection', 'groupBy', 'groupDirection'] as const) if (r[k] !== undefined) (out as Record<string, unknown>)[k] = r[k]
  return out
}

/** Stores the current view for the current folder. */
export async function saveFolderView(): Promise<void> {
  const path = navigatorStore.currentPath
  const v = navigatorStore.view
  const view = {
    viewMode: v.viewMode,
    sortColumn: v.sortColumn,
    sortDirection: v.sortDirection,
    groupBy: v.groupBy,
    groupDirection: v.groupDirection,
    filterCategories: [...navigatorStore.typeFilter.categories],
    filterExtensions: [...navigatorStore.typeFilter.extensions],
  }
  await invoke('folder_view_save', { path, view })
}

async function refreshFreeSpace(path: string, my: number) {
  try {
    const r = await invoke<{ freeBytes: number }>('navigator_disk_space', { path })
    if (my === seq) navigatorStore.freeBytes = typeof r?.freeBytes === 'number' ? r.freeBytes : null
  } catch {
    if (my === seq) navigatorStore.freeBytes = null
  }
}

/** One history step: pops `from`, pushes the current location onto `to`, navigates without recording. */
async function historyStep(from: string[], to: string[]): Promise<void> {
  const target = from.pop()
  if (target === undefined) return
  to.push(navigatorStore.currentPath)
  stepping = true
  try {
    await navigateTo(target)
  } finally {
    stepping = false
  }
}

export const goBack = () => historyStep(navigatorStore.backList, navigatorStore.forwardList)
export const goForward = () => historyStep(navigatorStore.forwardList, navigatorStore.backList)

export async function goUp(): Promise<void> {
  const loc = navigatorStore.currentPath
  if (!loc) return
  let parent = parentLocation(loc)
  if (parent === undefined) parent = (await invoke<string | null>('navigator_parent', { path: loc }).catch(() => null)) ?? GUIDE
  if (parent) await navigateTo(parent)
}

export async function refresh(): Promise<void> {
  const loc = navigatorStore.currentPath
  if (!loc) return
  dropCached(loc)
  // provider listings are cached by the native half
  if (isProvider(loc)) await invoke('provider_cache_invalidate', { uri: loc }).catch(() => undefined)
  await navigateTo(loc, { bypassCache: true, history: false, save: false, visit: false })
  if (navigatorStore.drill.enabled) await drillThrough(navigatorStore.drill.depth, navigatorStore.drill.limit)
}

// ---- drill-through ----
export const DRILL_LIMIT = 2000
export const DRILL_MAX = 20000

/** Whether `loc` is the folder `root` or lies inside it. */
export function isInside(loc: string, root: string): boolean {
  const k = locationKey(loc)
  const r = locationKey(root)
  return k === r || k.startsWith(r === '/' ? '/' : `${r}/`)
}

export type DrillState = (typeof navigatorStore)['drill']

/** A pane's drill-through state before any request. */
export function newDrillState(): DrillState {
  return { enabled: false, root: '', depth: 2, limit: DRILL_LIMIT, entries: [], loading: false, error: '', truncated: false, limitReached: false, visited: 0, sourceDirCount: 0, unreadable: 0, unanswered: [] }
}

/**
 * Flattens `path` into a pane's drill state, down to `depth` levels (1 to 5); `current` tells
 * whether the answer still counts (a newer request or drill-through switched off drops it).
 */
export async function runDrill(d: DrillState, path: string, depth: number, limit: number, current: () => boolean): Promise<void> {
  Object.assign(d, { enabled: true, root: d.enabled && isInside(path, d.root) ? d.root : path, depth, limit, loading: true, error: '' })
  if (limit === DRILL_LIMIT) void invoke('settings_set', { patch: { 'core.navigatorDrillDepth': depth } }).catch(() => undefined)
  try {
    const r = await invoke<{ entries: Partial<Entry>[]; truncated?: boolean; limitReached?: boolean; visited?: number; sourceDirCount?: number; unreadableDirCount?: number; unanswered?: string[] }>('navigator_drill_list', {
      path,
      depth,
      showHidden: navigatorStore.showHidden,
      limit,
    })
    if (!current() || !d.enabled) return
    Object.assign(d, {
      entries: markRaw(toListing({ path, entries: r.entries }).entries),
      truncated: r.truncated === true,
      limitReached: r.limitReached === true,
      visited: r.visited ?? 0,
      sourceDirCount: r.sourceDirCount ?? 0,
      unreadable: r.unreadableDirCount ?? 0,
      unanswered: r.unanswered ?? [],
      loading: false,
    })
  } catch (err) {
    if (!current()) return
    Object.assign(d, { loading: false, error: errorText(err) })
  }
}

/**
 * Drill-through for one pane: its state and the folder it shows. Answers for older requests (or
 * arriving after drill-through was switched off) are dropped.
 */
export function drillControl(state: () => DrillState, folder: () => string) {
  let seq = 0
  const through = async (depth: number, limit = DRILL_LIMIT): Promise<void> => {
    const path = folder()
    if (!path || tabType(path) !== 'directory') return
    const my = ++seq
    await runDrill(state(), path, depth, limit, () => my === seq)
  }
  return {
    through,
    /** "Load more": doubles the limit, at most 20000. */
    more: (): Promise<void> => through(state().depth, Math.min(DRILL_MAX, state().limit * 2)),
    off: (): void => {
      seq++
      state().enabled = false
    },
  }
}

const primaryDrill = drillControl(() => navigatorStore.drill, () => navigatorStore.currentPath)
/** Flattens the primary pane's folder. */
export const drillThrough = primaryDrill.through
export const drillMore = primaryDrill.more
export const drillOff = primaryDrill.off

// ---- tab groups ----
export async function activateTabGroup(index: number): Promise<void> {
  const s = navigatorStore.openState
  if (index < 0 || index >= s.tabGroups.length) return
  s.currentTabGroupIndex = index
  s.currentTabIndex = 0
  const tab = currentTab()
  scheduleSave()
  if (tab && locationKey(tab.path) !== locationKey(navigatorStore.currentPath)) await navigateTo(tab.path, { history: true })
}

export async function openTab(path?: string): Promise<void> {
  let loc = path
  if (!loc) {
    const behavior = navigatorStore.settings['core.newTabBehavior']
    loc = behavior === 'duplicate' ? navigatorStore.currentPath || (await invoke<string>('navigator_default_path').catch(() => GUIDE)) : GUIDE
  }
  const s = navigatorStore.openState
  s.tabGroups.push([{ id: newTabId(), name: newTabName(loc), path: loc, type: tabType(loc) }])
  s.currentTabGroupIndex = s.tabGroups.length - 1
  s.currentTabIndex = 0
  scheduleSave()
  await navigateTo(loc)
}

/** Shows a location in the tab that already shows it, else in a new tab. */
export async function openInTab(loc: string, opts: NavigateOptions = {}): Promise<boolean> {
  const key = locationKey(loc)
  const gi = navigatorStore.openState.tabGroups.findIndex((g) => g.some((t) => locationKey(t.path) === key))
  if (gi < 0) {
    await openTab(loc)
    return navigatorStore.error === '' && locationKey(navigatorStore.currentPath) === key
  }
  const s = navigatorStore.openState
  s.currentTabGroupIndex = gi
  s.currentTabIndex = Math.max(0, s.tabGroups[gi].findIndex((t) => locationKey(t.path) === key))
  scheduleSave()
  return navigateTo(loc, { history: true, ...opts })
}

/** Opens the folder of a local file, listed afresh, with the file selected. */
export async function revealItem(path: string): Promise<void> {
  const folder = parentLocation(path) ?? (await invoke<string | null>('navigator_parent', { path }).catch(() => null))
  if (!folder) return
  dropCached(folder)
  if (!(await openInTab(folder, { bypassCache: true }))) return
  if (navigatorStore.entries.some((e) => e.path === path)) {
    navigatorStore.selection = [path]
    navigatorStore.anchor = path
  }
}

export async function closeTabGroup(index: number): Promise<void> {
  const s = navigatorStore.openState
  if (index < 0 || index >= s.tabGroups.length) return
  const [closed] = s.tabGroups.splice(index, 1)
  if (closed.some((t) => t.id === navigatorStore.pinnedTabId)) navigatorStore.pinnedTabId = ''
  Object.assign(s, clampState({ ...s, currentTabGroupIndex: index <= s.currentTabGroupIndex ? s.currentTabGroupIndex - 1 : s.currentTabGroupIndex }))
  scheduleSave()
  const tab = currentTab()
  if (tab) await navigateTo(tab.path)
  else {
    const home = await invoke<string>('navigator_default_path').catch(() => GUIDE)
    await navigateTo(home)
  }
}

export async function stepTabGroup(delta: 1 | -1): Promise<void> {
  const n = navigatorStore.openState.tabGroups.length
  if (n < 2) return
  await activateTabGroup((navigatorStore.openState.currentTabGroupIndex + delta + n) % n)
}

let earlyRestore: Promise<void> | null = null

/**
 * Starts restoring the open state (tabs and the current folder's listing) while the page is
 * still starting, so the shell's first render already shows the folder; the shell's own
 * restore on mount then takes this one over instead of reading everything again.
 */
export function beginStartupRestore(): Promise<void> {
  earlyRestore = restoreOpenState()
  earlyRestore.catch(() => undefined)
  return earlyRestore
}

/** Start of the view: the active work group's tabs, else the default folder. */
export async function restoreOpenState(): Promise<void> {
  mark('navigator:bootstrap_start')
  await restoreTabs()
  mark('navigator:open_state_ready')
}

async function restoreTabs(): Promise<void> {
  let doc: { activeWorkGroupId?: string; workGroups?: { id: string; openState?: unknown }[]; pinnedTab?: PinnedTab | null } = {}
  try {
    doc = await invoke('work_groups_get')
  } catch (err) {
    doc = {}
    sayUnreadable('workGroups', err)
  }
  navigatorStore.activeWorkGroupId = doc.activeWorkGroupId ?? ''
  if (Array.isArray(doc.workGroups)) setDocument(doc as WorkGroupsDocument)
  const group = doc.workGroups?.find((g) => g.id === doc.activeWorkGroupId)
  navigatorStore.openState = mergePinned(normalizeOpenState(group?.openState), doc.pinnedTab ?? null)
  const tab = currentTab()
  if (tab) {
    await navigateTo(tab.path, { save: false, history: false })
    return
  }
  try {
    const home = await invoke<string>('navigator_default_path')
    await navigateTo(home, { save: false, history: false })
    scheduleSave(true)
  } catch (err) {
    navigatorStore.error = errorText(err)
  }
}

// ---- view settings ----
const SETTING_KEYS = {
  viewMode: 'core.navigatorViewMode',
  sortColumn: 'core.navigatorSortColumn',
  sortDirection: 'core.navigatorSortDirection',
  groupBy: 'core.navigatorGroupBy',
  groupDirection: 'core.navigatorGroupDirection',
} as const

export function setView<K extends keyof typeof navigatorStore.view>(key: K, value: (typeof navigatorStore.view)[K]): void {
  navigatorStore.view[key] = value
  const patch: Record<string, unknown> = { [SETTING_KEYS[key]]: value }
  if (key === 'groupBy') {
    const dir = value === 'size' || value === 'modified' ? 'desc' : 'asc'
    navigatorStore.view.groupDirection = dir
    patch[SETTING_KEYS.groupDirection] = dir
  }
  Object.assign(navigatorStore.settings, patch)
  void invoke('settings_set', { patch }).catch(() => undefined)
}

/** A header click sorts by the column ascending, or flips the direction of the current column. */
export function clickSortColumn(col: SortColumn): void {
  if (navigatorStore.view.sortColumn === col) setView('sortDirection', navigatorStore.view.sortDirection === 'asc' ? 'desc' : 'asc')
  else {
    setView('sortColumn', col)
    setView('sortDirection', 'asc')
  }
}

function pick<T extends string>(v: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(v as T) ? (v as T) : fallback
}

// ---- the active work group's layout, shared with the work-group and project views ----

/** Stops a pending open-state save (a work-group switch takes the live state with it instead). */
export function cancelPendingSave(): void {
  if (saveTimer) clearTimeout(saveTimer)
  saveTimer = null
}

/**
 * Shows a work group's stored layout: the pinned tab stays first (its group taken from the
 * incoming layout when it shows the same place), the selection is cleared and the current
 * tab's location is shown unless it already is. Nothing is saved unless asked: the state came
 * from the document.
 */
export async function applyWorkGroupOpenState(state: unknown, workGroupId: string, save = false): Promise<void> {
  cancelPendingSave()
  const pinned = pinnedRecord()
  navigatorStore.activeWorkGroupId = workGroupId
  navigatorStore.openState = mergePinned(normalizeOpenState(state), pinned)
  navigatorStore.selection = []
  navigatorStore.anchor = null
  if (save) scheduleSave()
  // a group without tabs leaves the pane as it is: the next folder opened becomes its first tab
  // a listing still on its way belongs to the layout being replaced: list the tab's folder again
  const tab = currentTab()
  if (tab && (navigatorStore.loading || locationKey(tab.path) !== locationKey(navigatorStore.currentPath))) await navigateTo(tab.path, { save: false })
}

// the work-group and project views see the tabs as they are
watch(storedOpenState, (s) => (workGroupStore.live = s))

bindLiveOpenState({
  read: storedOpenState,
  group: () => navigatorStore.activeWorkGroupId,
  apply: (state, id, save) => void applyWorkGroupOpenState(state, id, save).catch((err) => console.error('navigator work-group layout failed', err)),
})

export const navigator = {
  back: () => {
    navigatorStore.history.back += 1
    return goBack().catch((err) => console.error('navigator back failed', err))
  },
  forward: () => {
    navigatorStore.history.forward += 1
    return goForward().catch((err) => console.error('navigator forward failed', err))
  },
  goUp: () => goUp().catch((err) => console.error('navigator goUp failed', err)),
  focusFilter: () => run('focusFilter'),
  newTab: () => openTab().catch((err) => console.error('navigator newTab failed', err)),
  editAddress: () => run('editAddress'),
  refresh: () => refresh().catch((err) => console.error('navigator refresh failed', err)),
  saveOpenState: async () => scheduleSave(true),
  /** Restores the open state, or takes over the restore the page started before the shell mounted. */
  restoreOpenState: () => {
    const started = earlyRestore
    earlyRestore = null
    return (started ?? restoreOpenState()).catch((err) => console.error('navigator restore failed', err))
  },
  nextTabGroup: () => stepTabGroup(1),
  prevTabGroup: () => stepTabGroup(-1),
  clearPendingIconRequests: () => run('clearPending'),
  clearFilter: () => {
    navigatorStore.folderFilter = ''
  },
  applySettings(values: Record<string, unknown>) {
    const hidden = values['core.showHidden'] === true
    const hiddenChanged = hidden !== navigatorStore.showHidden
    if (hiddenChanged) cache.clear()
    const viewKeys = ['power.perPathOverridesEnabled', 'power.navigatorLoadSystemView']
    const was = JSON.stringify([globalView(), viewKeys.map((k) => navigatorStore.settings[k])])
    navigatorStore.settings = { ...values }
    navigatorStore.showHidden = hidden
    // the open folder keeps its remembered view; only a change of the global view (or of where
    // folder views come from) is worked out again, over the folder's record
    const loc = navigatorStore.currentPath
    if (!loc || tabType(loc) !== 'directory') Object.assign(navigatorStore.view, globalView())
    // the open folder is listed again with or without its hidden items
    else if (hiddenChanged) void refresh()
    else if (JSON.stringify([globalView(), viewKeys.map((k) => navigatorStore.settings[k])]) !== was) void reapplyFolderView()
  },
}

export { GUIDE, RECYCLE, PROVIDER_ROOT }
