// The pointer on the primary list: clicks select (Ctrl toggles, Shift takes the range from the
// anchor), a press on the background draws the marquee, a double click opens, a right click opens
// the item or folder menu, and a drag takes the selection. Item events are handled on the list,
// which finds the entry by its place in display order.
import { computed, type ComputedRef, type Ref } from 'vue'
import { useI18n } from 'vue-i18n'
import { navigatorStore as nav } from './store'
import { rangeSelection, type Entry } from './listing'
import { entryAt, keyMenu, onName, paneDropTargets, showEntryTitle } from './rows'
import { MARQUEE_MIN_PX, marquee, marqueeBox, marqueeSelection } from './marquee'
import { pressEntry, startDrag } from './dnd'
import { openEntry } from './openEntry'

export function useListPointer(o: {
  listEl: Ref<HTMLElement | null>
  displayOrder: ComputedRef<Entry[]>
  selected: ComputedRef<Set<string>>
  isGrid: ComputedRef<boolean>
  focusIndex: Ref<number>
  renaming: Ref<string>
  clickName: (e: Entry, ev: MouseEvent) => void
  onItemMenu: (e: Entry, ev: MouseEvent) => void
  onBackgroundMenu: (ev: MouseEvent) => void
}) {
  const { t, locale } = useI18n()
  const { listEl, displayOrder, selected } = o

  function clickEntry(e: Entry, ev: MouseEvent) {
    if (ev.shiftKey) {
      nav.selection = rangeSelection(displayOrder.value.map((x) => x.path), nav.anchor, e.path)
    } else if (ev.ctrlKey || ev.metaKey) {
      nav.selection = selected.value.has(e.path) ? nav.selection.filter((p) => p !== e.path) : [...nav.selection, e.path]
      nav.anchor = e.path
    } else {
      nav.selection = [e.path]
      nav.anchor = e.path
    }
    o.focusIndex.value = displayOrder.value.indexOf(e)
  }
  const isBackground = (ev: Event) => {
    const el = ev.target as HTMLElement
    return el === ev.currentTarget || el.classList.contains('vlr-nav-list__spacer') || el.classList.contains('vlr-nav-row')
  }
  let marqueeJustEnded = false
  function clickBackground(ev: MouseEvent) {
    // the click that ends a marquee drag keeps what the marquee selected
    if (isBackground(ev) && !marqueeJustEnded) nav.selection = []
    marqueeJustEnded = false
  }

  // ---- item events, handled on the list: the entry is found by its place in display order ----
  const hit = (ev: Event) => entryAt(ev, displayOrder.value)
  function onListPointerDown(ev: PointerEvent) {
    const h = hit(ev)
    if (h) pressEntry(h.entry.path, nav.selection)
    marqueeDown(ev)
  }
  function onListClick(ev: MouseEvent) {
    const h = hit(ev)
    if (!h) return clickBackground(ev)
    if (onName(ev)) o.clickName(h.entry, ev)
    clickEntry(h.entry, ev)
  }
  function onListDblClick(ev: MouseEvent) {
    const h = hit(ev)
    if (h) void openEntry(h.entry)
  }
  function onListMenu(ev: MouseEvent) {
    if (Date.now() - keyMenu.at < 400) {
      ev.preventDefault()
      return
    }
    const h = hit(ev)
    if (h) o.onItemMenu(h.entry, ev)
    else o.onBackgroundMenu(ev)
  }
  /** Dragging an entry drags the selection, the entry joining it first when it was not selected. */
  function onListDragStart(ev: DragEvent) {
    const h = hit(ev)
    if (!h) return
    if (!selected.value.has(h.entry.path)) {
      nav.selection = [h.entry.path]
      nav.anchor = h.entry.path
    }
    startDrag(ev, [...nav.selection])
  }
  /** The item's tooltip, written when the pointer is over it rather than for every item drawn (on every move: a row may show another entry under a resting pointer). */
  let hovered: HTMLElement | null = null
  function onListHover(ev: MouseEvent) {
    const h = hit(ev)
    hovered = h?.el ?? null
    if (h) showEntryTitle(h.el, h.entry, String(locale.value), t)
  }
  function onListLeave() {
    hovered = null
  }
  /**
   * After the rows are drawn again. Items are kept per slot, so the item under a resting pointer
   * may now show another entry (a scroll, a sort, a reload) with no pointer event to say so: its
   * tooltip follows the entry it shows now. Only that one item is looked at.
   */
  function retitleHovered() {
    const el = hovered
    if (!el) return
    if (!el.isConnected) return void (hovered = null)
    const entry = displayOrder.value[Number(el.dataset.index)]
    if (entry && entry.path === el.dataset.path) showEntryTitle(el, entry, String(locale.value), t)
    else if (el.title) {
      el.removeAttribute('title')
      delete el.dataset.tip
    }
  }
  const listDrop = paneDropTargets(() => displayOrder.value, () => selected.value, () => nav.currentPath)

  // ---- marquee ----
  let marqueeBase: string[] = []
  function listPoint(ev: PointerEvent) {
    const el = listEl.value!
    const r = el.getBoundingClientRect()
    return { x: ev.clientX - r.left + el.scrollLeft, y: ev.clientY - r.top + el.scrollTop }
  }
  function marqueeDown(ev: PointerEvent) {
    marqueeJustEnded = false
    if (ev.button !== 0 || !isBackground(ev) || !listEl.value || o.renaming.value) return
    // a press on the scroll bar scrolls
    if (ev.target === listEl.value && (ev.offsetX >= listEl.value.clientWidth || ev.offsetY >= listEl.value.clientHeight)) return
    const p = listPoint(ev)
    const keepOld = ev.ctrlKey || ev.metaKey || ev.shiftKey
    marqueeBase = keepOld ? [...nav.selection] : []
    if (!keepOld) nav.selection = []
    Object.assign(marquee, { active: true, x0: p.x, y0: p.y, x1: p.x, y1: p.y })
    listEl.value.setPointerCapture?.(ev.pointerId)
  }
  function marqueeMove(ev: PointerEvent) {
    if (!marquee.active || !listEl.value) return
    const p = listPoint(ev)
    Object.assign(marquee, { x1: p.x, y1: p.y })
    const el = listEl.value
    const r = el.getBoundingClientRect()
    const dx = el.scrollLeft - r.left
    const dy = el.scrollTop - r.top
    const boxes = [...el.querySelectorAll<HTMLElement>('[data-testid="nav-item"]')].map((item) => {
      const target = o.isGrid.value || nav.view.viewMode === 'tiles' ? (item.querySelector<HTMLElement>('.vlr-nav-cell--icon') ?? item) : item
      const b = target.getBoundingClientRect()
      return { path: item.dataset.path ?? '', box: { left: b.left + dx, top: b.top + dy, right: b.right + dx, bottom: b.bottom + dy } }
    })
    const next = marqueeSelection(marqueeBox(marquee), boxes, marqueeBase)
    if (next) nav.selection = next
  }
  function marqueeUp(ev: PointerEvent) {
    if (!marquee.active) return
    const b = marqueeBox(marquee)
    marqueeJustEnded = b.right - b.left >= MARQUEE_MIN_PX && b.bottom - b.top >= MARQUEE_MIN_PX
    marquee.active = false
    listEl.value?.releasePointerCapture?.(ev.pointerId)
  }
  /** The marquee's rectangle in list coordinates, as a style. */
  const marqueeStyle = computed(() => {
    const b = marqueeBox(marquee)
    return { left: `${b.left}px`, top: `${b.top}px`, width: `${b.right - b.left}px`, height: `${b.bottom - b.top}px` }
  })

  return { onListPointerDown, onListClick, onListDblClick, onListMenu, onListDragStart, onListHover, onListLeave, retitleHovered, listDrop, marqueeMove, marqueeUp, marqueeStyle }
}
