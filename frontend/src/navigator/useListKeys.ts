// The keyboard on the primary list (no Alt, Ctrl or Command, not while renaming): the arrows move
// through the grid (Shift extends from the anchor), Home and End, Escape clears, Enter opens, F2
// renames, Space previews, and letters select by typing; the Menu key and Shift+F10 open the item
// menu for the selection (the folder's menu when nothing is selected). Ctrl or Command with the
// wheel zooms.
import { type ComputedRef, type Ref } from 'vue'
import { navigatorStore as nav, setView, GUIDE } from './store'
import { rangeSelection, typeAhead, type Entry, type TypeAheadState } from './listing'
import { zoomStep } from './zoom'
import { openEntry } from './openEntry'
import { keyMenu } from './rows'

export function useListKeys(o: {
  displayOrder: ComputedRef<Entry[]>
  focusIndex: Ref<number>
  columns: ComputedRef<number>
  isGrid: ComputedRef<boolean>
  collator: ComputedRef<Intl.Collator>
  renaming: Ref<string>
  scrollIndexIntoView: (idx: number) => void
  startRename: () => Promise<void>
  quickPreview: () => Promise<void>
  onItemMenu: (e: Entry, ev: MouseEvent) => void
  onBackgroundMenu: (ev: MouseEvent) => void
}) {
  const { displayOrder, focusIndex } = o

  function selectIndex(i: number, extend: boolean) {
    const order = displayOrder.value
    if (!order.length) return
    const idx = Math.max(0, Math.min(order.length - 1, i))
    focusIndex.value = idx
    const path = order[idx].path
    if (extend) nav.selection = rangeSelection(order.map((x) => x.path), nav.anchor, path)
    else {
      nav.selection = [path]
      nav.anchor = path
    }
    o.scrollIndexIntoView(idx)
  }

  let ahead: TypeAheadState = { prefix: '', at: 0, lastMatch: null }
  /** The menu a right click would open, for the focused entry of the selection, beside its row. */
  function menuFromKeys(list: HTMLElement) {
    const order = displayOrder.value
    const at = focusIndex.value >= 0 && nav.selection.includes(order[focusIndex.value]?.path) ? focusIndex.value : order.findIndex((x) => nav.selection.includes(x.path))
    const entry = at >= 0 ? order[at] : null
    if (entry) o.scrollIndexIntoView(at)
    const row = entry ? [...list.querySelectorAll<HTMLElement>('[data-index]')].find((el) => el.dataset.path === entry.path) : null
    const box = (row ?? list).getBoundingClientRect()
    const ev = new MouseEvent('contextmenu', { clientX: Math.round(box.left + Math.min(box.width / 2, 48)), clientY: Math.round(row ? box.bottom : box.top + 8), cancelable: true })
    // the engine may follow the key with a contextmenu event of its own: the menu is open already
    keyMenu.at = Date.now()
    if (entry) o.onItemMenu(entry, ev)
    else o.onBackgroundMenu(ev)
  }

  function onListKey(ev: KeyboardEvent) {
    if (o.renaming.value) return
    if (ev.key === 'ContextMenu' || (ev.key === 'F10' && ev.shiftKey && !ev.altKey && !ev.ctrlKey && !ev.metaKey)) {
      ev.preventDefault()
      menuFromKeys(ev.currentTarget as HTMLElement)
      return
    }
    if (ev.altKey || ev.ctrlKey || ev.metaKey || o.renaming.value) return
    const order = displayOrder.value
    const cur = !nav.selection.length ? -1 : focusIndex.value >= 0 ? focusIndex.value : order.findIndex((x) => x.path === nav.selection[0])
    const cols = o.columns.value
    const step: Record<string, number> = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -cols, ArrowDown: cols }
    if (ev.key in step) {
      ev.preventDefault()
      if (!o.isGrid.value && (ev.key === 'ArrowLeft' || ev.key === 'ArrowRight')) return
      selectIndex(cur < 0 ? 0 : cur + step[ev.key], ev.shiftKey)
    } else if (ev.key === 'Home' || ev.key === 'End') {
      ev.preventDefault()
      selectIndex(ev.key === 'Home' ? 0 : order.length - 1, ev.shiftKey)
    } else if (ev.key === 'Escape') {
      nav.selection = []
    } else if (ev.key === 'Enter') {
      const e = order[cur]
      if (e) void openEntry(e)
    } else if (ev.key === 'F2') {
      ev.preventDefault()
      void o.startRename()
    } else if (ev.key === ' ') {
      ev.preventDefault()
      void o.quickPreview()
    } else if (ev.key.length === 1 && /[\p{L}\p{N}]/u.test(ev.key)) {
      const r = typeAhead(ahead, ev.key, Date.now(), order.map((x) => x.relativePath ?? x.name), o.collator.value)
      ahead = r.state
      if (r.index >= 0) selectIndex(r.index, false)
    }
  }

  function onListWheel(ev: WheelEvent) {
    if (!(ev.ctrlKey || ev.metaKey) || !ev.deltaY || nav.currentPath === GUIDE) return
    ev.preventDefault()
    const next = zoomStep(nav.view.viewMode, ev.deltaY < 0)
    if (next !== nav.view.viewMode) setView('viewMode', next)
  }

  return { onListKey, onListWheel }
}
