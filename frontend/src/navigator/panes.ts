// The second pane: a location and a listing of its own beside the primary pane, without tabs
// or history. A press in a pane makes it the active one.
import { markRaw, reactive } from 'vue'
import { invoke, errorText } from '../bridge/invoke'
import { navigatorStore as nav, GUIDE } from './store'
import { tabType } from './locations'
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
})

let seq = 0

/** Lists a local folder in the second pane; an answer for an older request is dropped. */
export async function navigateSecondary(path: string): Promise<boolean> {
  const my = ++seq
  secondary.loading = true
  try {
    const raw = await invoke<{ path: string; entries: Partial<Entry>[] }>('navigator_list', { path, showHidden: nav.showHidden })
    if (my !== seq) return false
    if (secondary.path !== path) {
      secondary.selection = []
      secondary.anchor = null
    }
    secondary.entries = markRaw(toListing({ ...raw, path: raw.path || path }).entries)
    secondary.path = path
    secondary.error = ''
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
