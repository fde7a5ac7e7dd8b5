// What the navigator view mounts to get the item menu, the file actions and
// their shortcuts: one call in its setup.
import { whenIdle } from '../services/idle'
import { onActivated, onBeforeUnmount, onDeactivated, onMounted } from 'vue'
import { navigatorStore as nav, refresh } from '../navigator/store'
import type { Entry } from '../navigator/listing'
import { shortcuts } from '../shortcuts/registry'
import { closeMenu, menuHooks, openMenu } from './contextMenu'
import {
  commitRename,
  copyPath,
  createItem,
  deleteItems,
  dropTransfer,
  paste,
  readClipboard,
  setActionHost,
  setClipboard,
  targetFolder,
  undo,
} from './fileActions'
import { panes, openProperties, togglePane } from '../panes/panes'
import { setDropTransfer } from '../navigator/drop'
import { secondary, secondaryActive, secondaryShown } from '../navigator/panes'
import { parentOf } from './rules'

export interface NavigatorActionHost {
  displayOrder(): Entry[]
  scrollTo(path: string): void
  startRename(path: string): void
}

export function useNavigatorActions(h: NavigatorActionHost) {
  const offs: (() => void)[] = []
  // The keys act in the pane pressed last: its selection, its folder.
  const second = () => secondaryActive()
  const sel = () => [...(second() ? secondary.selection : nav.selection)]
  const pane = () => (second() ? 'secondary' : 'primary')
  /** The second pane's paste target: its one chosen folder, the folder of its one chosen file, else its folder. */
  const secondFolder = (): string | null => {
    const one = secondary.selection.length === 1 ? secondaryShown.order().find((e) => e.path === secondary.selection[0]) : undefined
    if (one) return one.kind === 'dir' ? one.path : parentOf(one.path)
    return (secondary.drill.enabled ? secondary.drill.root : secondary.path) || null
  }
  // the delete keys act on files only with the focus where they are shown (the listing, the second
  // pane, the folder tree): pressed in the task list or another panel they delete nothing
  const filesFocused = () => !!document.activeElement?.closest('[data-file-view]')
  const actions: Record<string, () => unknown> = {
    'navigator.copy': () => setClipboard(sel(), 'copy'),
    'navigator.cut': () => setClipboard(sel(), 'cut'),
    'navigator.paste': () => (second() ? paste(secondFolder()) : paste(null, true)),
    // the second pane renames nothing in place: F2 there never renames a row of the first pane
    'navigator.rename': () => !second() && nav.selection[0] && h.startRename(nav.selection[0]),
    'navigator.copyPath': () => sel()[0] && copyPath(sel()[0]),
    'navigator.newFolder': () => createItem('dir', second() ? secondary.path || null : null),
    'navigator.newFile': () => createItem('file', second() ? secondary.path || null : null),
    'navigator.refresh': () => refresh(),
    'navigator.delete': () => filesFocused() && deleteItems(sel(), false, pane()),
    'navigator.deletePermanent': () => filesFocused() && deleteItems(sel(), true, pane()),
    'navigator.selectAll': () => {
      if (second()) secondary.selection = secondaryShown.order().map((e) => e.path)
      else nav.selection = h.displayOrder().map((e) => e.path)
    },
    'navigator.undo': () => undo(),
    'navigator.properties': () => openProperties(sel()[0] ?? (second() ? secondary.path : null) ?? targetFolder() ?? nav.currentPath),
    'navigator.detailsPane': () => togglePane('details'),
    'navigator.previewPane': () => togglePane('preview'),
  }
  function install() {
    if (offs.length) return
    setActionHost({ displayOrder: h.displayOrder, scrollTo: h.scrollTo, startRename: h.startRename })
    menuHooks.startRename = h.startRename
    menuHooks.openProperties = openProperties
    setDropTransfer(dropTransfer)
    for (const [id, fn] of Object.entries(actions)) offs.push(shortcuts.register(id, () => void fn()))
    window.addEventListener('focus', onFocus)
  }
  function uninstall() {
    for (const off of offs.splice(0)) off()
    window.removeEventListener('focus', onFocus)
    closeMenu()
    setActionHost(null)
    setDropTransfer(null)
  }
  // the clipboard is read on the native main thread; on focus (the window's first showing too)
  // it waits for a quiet moment so the window paints first
  const onFocus = () => void whenIdle(300).then(() => readClipboard())
  onMounted(install)
  onActivated(install)
  onDeactivated(uninstall)
  onBeforeUnmount(uninstall)

  return {
    panes,
    commitRename,
    /** Right click on an entry: it is selected first unless already selected. */
    onItemMenu(e: Entry, ev: MouseEvent) {
      ev.preventDefault()
      ev.stopPropagation()
      if (!nav.selection.includes(e.path)) {
        nav.selection = [e.path]
        nav.anchor = e.path
      }
      void openMenu(ev.clientX, ev.clientY, e, null)
    },
    /** Right click on the pane's background: the menu acts on the pane's folder. */
    onBackgroundMenu(ev: MouseEvent) {
      ev.preventDefault()
      void openMenu(ev.clientX, ev.clientY, null, targetFolder())
    },
  }
}
