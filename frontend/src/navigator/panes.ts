// The second pane: a location and a listing of its own beside the primary pane, without tabs
// or history. A press in a pane makes it the active one.
import type { IconItem } from './icons'
import { markRaw, reactive, watch } from 'vue'
import { invoke, errorText } from '../bridge/invoke'
import { navigatorStore as nav, GUIDE, DRILL_LIMIT, dropCached, drillControl, drillOff, drillThrough, isInside, newDrillState, refresh } from './store'
import { locationKey, tabType } from './locations'
import { noSearch } from './folderSearch'
import { toListing, type Entry } from './listing'
import { applyPaneMinSize } from '../shell/windowOps'
import { shellState } from '../shell/shell'

export const secondary = reactive({
  path: '',
  entries: [] as Entry[],
  loading: false,
  error: '',
  selection: [] as string[],
  anchor: null as string | null,
  /** 'primary' or 'secondary': the pane drill-through and the folder filter act on. */
  active: 'primary' as 'primary' | 'secondary',
  /** The pane's own drill-through and folder-filter results (the query text is shared). */
  drill: newDrillState(),
  search: noSearch(),
  /** Free bytes of the volume the pane's folder lies on, for the status line. */
  freeBytes: null as number | null,
})

/** The paths the second pane draws now (nearest to the middle first), for the icon requests. */
export const secondaryIcons = { visible: (): IconItem[] => [] }

/** The rows the second pane shows, in their order (Select All there takes these). */
export const secondaryShown = { order: (): Entry[] => [] }

let seq = 0

/** Lists a local folder in the second pane; an answer for an older request is dropped. */
export async function navigateSecondary(path: string): Promise<boolean> {
  const my = ++seq
  secondary.loading = true
  try {
    const raw = await invoke<{ path: string; entries: Partial<Entry>[] }>('navigator_list', { path, showHidden: nav.showHidden })
    if (my !== seq) return false
    const changed = locationKey(secondary.path) !== locationKey(path)
    if (changed) {
      secondary.selection = []
      secondary.anchor = null
      // the shared folder filter is cleared when a pane's location changes
      if (secondary.path) nav.folderFilter = ''
    }
    secondary.entries = markRaw(toListing({ ...raw, path: raw.path || path }).entries)
    secondary.path = path
    secondary.error = ''
    if (changed) void readSecondaryFree(path)
    // drill-through stays on inside its root (again for the new folder, or repeated on a refresh)
    const d = secondary.drill
    if (d.enabled && !isInside(path, d.root)) drillSecondaryOff()
    else if (d.enabled) void drillSecondary(d.depth, changed ? DRILL_LIMIT : d.limit)
    return true
  } catch (err) {
    if (my !== seq) return false
    secondary.path = path
    secondary.error = errorText(err)
    return false
  } finally {
    if (my === seq) secondary.loading = false
  }
}

// "Show hidden items" switched (in the settings view, while the navigator is kept aside) lists
// the second pane's folder again with or without its hidden items, as the first pane is
watch(
  () => nav.showHidden,
  () => {
    if (nav.panes === 2 && secondary.path) void navigateSecondary(secondary.path)
  },
)

async function readSecondaryFree(path: string) {
  secondary.freeBytes = null
  const r = await invoke<{ freeBytes: number }>('navigator_disk_space', { path }).catch(() => null)
  if (secondary.path === path) secondary.freeBytes = typeof r?.freeBytes === 'number' ? r.freeBytes : null
}

function applyMinSize() {
  void applyPaneMinSize(nav.panes, shellState.maximized).catch(() => undefined)
}

/** Opens the second pane on the given folder, else on the primary pane's folder (the default folder from the guide). */
export async function openSecondPane(path?: string): Promise<void> {
  let loc = path ?? nav.currentPath
  if (!loc || tabType(loc) !== 'directory') loc = await invoke<string>('navigator_default_path').catch(() => '/')
  nav.panes = 2
  applyMinSize()
  await navigateSecondary(loc)
}

export function closeSecondPane(): void {
  nav.panes = 1
  drillSecondaryOff()
  secondary.active = 'primary'
  applyMinSize()
}

export function toggleDualPane(): Promise<void> | void {
  return nav.panes === 2 ? closeSecondPane() : openSecondPane()
}

/** The folder a pane shows (the guide has none). */
export function paneFolder(pane: 'primary' | 'secondary'): string {
  const p = pane === 'primary' ? nav.currentPath : secondary.path
  return p && p !== GUIDE && tabType(p) === 'directory' ? p : ''
}

// ---- drill-through of the second pane ----
const secondDrill = drillControl(() => secondary.drill, () => secondary.path)
export const drillSecondary = secondDrill.through
export const drillSecondaryMore = secondDrill.more
export const drillSecondaryOff = secondDrill.off

/** Whether drill-through and the folder filter act on the second pane now. */
export const secondaryActive = (): boolean => nav.panes === 2 && secondary.active === 'secondary'

/** The drill-through state of the active pane. */
export const activeDrill = () => (secondaryActive() ? secondary.drill : nav.drill)

/** "Flatten {depth} level(s)", "Load more" and "Turn off drill-through" on the active pane. */
export function drillActive(depth: number): Promise<void> {
  return secondaryActive() ? drillSecondary(depth) : drillThrough(depth)
}
export function drillActiveOff(): void {
  if (secondaryActive()) drillSecondaryOff()
  else drillOff()
}

/**
 * Lists folders again after their contents changed: the cached listings go, and each pane
 * showing one of them lists it again. `primary: 'always'` lists the first pane again whatever it
 * shows (a file action there may change what a drill-through or search in it lists).
 */
export async function refreshFolders(folders: string[], opts: { primary?: 'always' | 'showing' } = {}): Promise<void> {
  const keys = new Set(folders.map(locationKey))
  for (const f of folders) dropCached(f)
  const jobs: Promise<unknown>[] = []
  if (opts.primary === 'always' || keys.has(locationKey(nav.currentPath))) jobs.push(refresh())
  if (nav.panes === 2 && secondary.path && keys.has(locationKey(secondary.path))) jobs.push(navigateSecondary(secondary.path))
  await Promise.all(jobs)
}
