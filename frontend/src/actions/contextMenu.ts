// The item menu's state and what each of its items does.
import { nextTick, reactive } from 'vue'
import { invoke } from '../bridge/invoke'
import { navigatorStore as nav, normalizeOpenState, openTab, setView, storedOpenState } from '../navigator/store'
import { setDocument, type OpenState, type WorkGroupsDocument } from '../navigator/workGroups'
import type { Entry } from '../navigator/listing'
import { t } from '../services/i18n'
import { capability } from '../services/platform'
import { toast } from '../services/toasts'
import {
  addSkill,
  clipboard,
  compress,
  copyPath,
  createItem,
  deleteItems,
  extract,
  openWith,
  paste,
  readClipboard,
  readTemplates,
  setClipboard,
  toggleFavorite,
  type Template,
} from './fileActions'
import { menuItems, quickActions, type MenuInput, type MenuItem, type TerminalRow } from './menuModel'
import type { EditorRow } from './rules'

export interface MenuTarget {
  name: string
  path: string
  isDir: boolean
}

export const menuState = reactive({
  open: false,
  x: 0,
  y: 0,
  entry: null as MenuTarget | null,
  /** The folder the background menu acts on. */
  base: null as string | null,
  quick: [] as MenuItem[],
  items: [] as MenuItem[],
  seq: 0,
})

let templates: Template[] = []
let workGroups: WorkGroupsDocument | null = null
let editors: EditorRow[] | null = null
let terminals: TerminalRow[] | null = null

/** Hooks the navigator view lends the menu. */
export const menuHooks: { openInSecondPane?: (path: string) => void; openProperties?: (path: string) => void; startRename?: (path: string) => void } = {}

export function closeMenu(): void {
  menuState.open = false
  menuState.seq++
}

/**
 * Set while the open menu was opened outside the navigator (a search result): the items that
 * act in a listing (rename, properties, new items, paste) first show the entry there, in its
 * folder and selected, so that they act where the person can see them.
 */
let showEntryFirst: ((path: string) => Promise<boolean>) | null = null
const IN_LISTING = new Set(['rename', 'properties', 'newFolder', 'newFile', 'newFileCustom', 'template', 'paste'])

/** Opens the menu at the pointer for an entry, or for a pane's background folder. */
export async function openMenu(
  x: number,
  y: number,
  entry: Entry | null,
  base: string | null,
  opts: { showInNavigator?: (path: string) => Promise<boolean> } = {},
): Promise<void> {
  const my = ++menuState.seq
  showEntryFirst = opts.showInNavigator ?? null
  const target: MenuTarget | null = entry ? { name: entry.name, path: entry.path, isDir: entry.kind === 'dir' } : null
  Object.assign(menuState, { open: false, x, y, entry: target, base: entry ? null : base })
  const [, tpl, wg, ed, term, fav] = await Promise.all([
    readClipboard(),
    readTemplates(),
    invoke<WorkGroupsDocument>('work_groups_get').catch(() => null),
    editors ? Promise.resolve(editors) : invoke<EditorRow[]>('ide_list_apps').catch(() => []),
    terminals ? Promise.resolve(terminals) : invoke<TerminalRow[]>('terminal_list_apps').catch(() => []),
    target ? invoke<boolean>('favorites_contains', { path: target.path }).catch(() => false) : Promise.resolve(false),
  ])
  if (my !== menuState.seq) return
  templates = tpl
  workGroups = wg
  editors = Array.isArray(ed) ? ed : []
  terminals = Array.isArray(term) ? term : []
  const input: MenuInput = {
    entry: target,
    clipboardHasPaths: clipboard.paths.length > 0,
    templates,
    workGroups: wg?.workGroups ?? [],
    editors,
    terminals,
    isFavorite: fav === true,
    nativeOpenWith: capability('nativeOpenWithDialog'),
    nativeContextMenu: capability('nativeContextMenu'),
    view: nav.view,
    defaultGroupName: t('workGroups.defaultName'),
  }
  menuState.quick = quickActions(input)
  menuState.items = menuItems(input)
  menuState.open = true
}

/** The paths an item acts on: the selection when the entry is one of several selected, else the entry. */
function scope(): string[] {
  const e = menuState.entry
  if (!e) return []
  return nav.selection.length > 1 && nav.selection.includes(e.path) ? [...nav.selection] : [e.path]
}

async function addToWorkGroup(groupId: string) {
  const doc = workGroups
  const group = doc?.workGroups.find((g) => g.id === groupId)
  const e = menuState.entry
  if (!doc || !group || !e) return
  const dirs = new Set(nav.entries.filter((x) => x.kind === 'dir').map((x) => x.path))
  const folders = nav.selection.length > 1 && nav.selection.includes(e.path) ? nav.selection.filter((p) => dirs.has(p) || p === e.path) : [e.path]
  const active = doc.activeWorkGroupId === groupId
  let state: OpenState = active ? (storedOpenState() as OpenState) : (group.openState as OpenState)
  let added = 0
  for (const memberPath of folders) {
    try {
      const r = await invoke<[WorkGroupsDocument, OpenState, unknown]>('work_groups_add_member', { workGroupId: groupId, memberPath, liveOpenState: state })
      setDocument(r[0])
      state = r[1]
      added++
    } catch (err) {
      toast.error(err instanceof Error ? err.message : String(err))
      break
    }
  }
  if (active && added) {
    const pinned = nav.pinnedTabId ? nav.openState.tabGroups.find((g) => g.some((x) => x.id === nav.pinnedTabId)) : undefined
    const next = normalizeOpenState(state)
    if (pinned) next.tabGroups.unshift(pinned)
    nav.openState = { ...next, currentTabGroupIndex: nav.openState.currentTabGroupIndex, currentTabIndex: nav.openState.currentTabIndex }
  }
  if (added) toast.success(t('fileActions.addedToGroup', { count: added, name: group.isDefault ? t('workGroups.defaultName') : group.name }))
}

/** Runs one menu item. */
export async function runItem(it: MenuItem): Promise<void> {
  if (!it.enabled || it.children) return
  const e = menuState.entry
  const base = menuState.base
  const showFirst = showEntryFirst
  closeMenu()
  const [head, value] = it.id.includes(':') ? [it.id.slice(0, it.id.indexOf(':')), it.id.slice(it.id.indexOf(':') + 1)] : [it.id, '']
  if (showFirst && e && IN_LISTING.has(head)) {
    if (!(await showFirst(e.path))) return
    // the navigator mounts and draws the folder's rows before an item acts on one of them
    await nextTick()
    await new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))
  }
  switch (head) {
    case 'sortColumn':
      return setView('sortColumn', value as never)
    case 'sortDirection':
      return setView('sortDirection', value as never)
    case 'groupBy':
      return setView('groupBy', value as never)
    case 'groupDirection':
      return setView('groupDirection', value as never)
    case 'cut':
    case 'copy':
    case 'copyLink':
      return setClipboard(scope(), head === 'copyLink' ? 'link' : head)
    case 'paste':
      return paste(base)
    case 'rename':
      if (e) menuHooks.startRename?.(e.path)
      return
    case 'copyPath':
      if (e) await copyPath(e.path)
      return
    case 'newFolder':
      return createItem('dir', base)
    case 'newFile':
    case 'newFileCustom':
      return createItem('file', base)
    case 'template':
      return createItem('file', base, templates[Number(value)] ?? null)
    case 'openTab':
      if (e) await openTab(e.path)
      return
    case 'secondPane':
      if (e) (menuHooks.openInSecondPane ?? ((p: string) => void openTab(p)))(e.path)
      return
    case 'openDefault':
      if (e) await openWith('open_path_default', { path: e.path })
      return
    case 'chooseApp':
    case 'revealFolder':
      if (e) await openWith('open_native_open_with_dialog', { path: e.path })
      return
    case 'ide':
      if (e) await openWith('ide_open_path', { ideId: it.ideId, path: e.path })
      return
    case 'terminal':
    case 'terminalAdmin':
    case 'terminalDefault':
      if (e) await openWith('open_in_terminal', { path: e.path, terminalId: it.terminalId ?? null, elevated: it.elevated === true })
      return
    case 'favorite':
      if (e) await toggleFavorite(e.path, e.isDir)
      return
    case 'workGroup':
      return addToWorkGroup(value)
    case 'skill':
      if (e) await addSkill(e.path)
      return
    case 'systemMenu':
      if (e) await invoke('shell_show_context_menu', { path: e.path, x: Math.round(menuState.x), y: Math.round(menuState.y) }).catch(() => undefined)
      return
    case 'compress':
      return compress(scope())
    case 'extract':
      if (e) await extract(e.path)
      return
    case 'properties':
      if (e) menuHooks.openProperties?.(e.path)
      return
    case 'delete':
      return deleteItems(scope())
  }
}
