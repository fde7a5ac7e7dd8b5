// The primary list's rows and the window of them on screen: the grouped, gridded listing cut into
// whole rows, the scroll offset (kept per tab), the pane's size, and the icons of the rows in view.
// The scroll offset is kept per tab: a tab switch restores it, a navigation within a tab starts at the top.
import { computed, nextTick, onActivated, onBeforeUnmount, ref, watch, type Ref } from 'vue'
import { navigatorStore as nav } from './store'
import { VIEW_METRICS, gridColumns, rowHeight } from './listing'
import { buildRows, iconItems, rowOffsets, rowWindow, type RowList } from './rows'
import { clearPendingIcons, isIconMode, noteIconScroll, scheduleIcons, setIconSource } from './icons'
import { secondaryIcons } from './panes'
import type { PrimaryListing } from './usePrimaryListing'

export function useListWindow(listing: PrimaryListing, listEl: Ref<HTMLElement | null>, focusIndex: Ref<number>) {
  const paneWidth = ref(900)
  const viewHeight = ref(600)
  const scrollTop = ref(0)
  const compact = computed(() => nav.settings['core.listDensity'] === 'compact')
  const isGrid = computed(() => VIEW_METRICS[nav.view.viewMode].cell !== null)
  const columns = computed(() => gridColumns(nav.view.viewMode, paneWidth.value))
  const rowPx = computed(() => rowHeight(nav.view.viewMode, compact.value))
  const rows = computed<RowList>(() => buildRows(listing.groups.value, columns.value, nav.view.groupBy !== 'none', listing.collapsed))
  // group headers are one list-row high; item rows take the mode's row height
  const headerPx = computed(() => rowHeight('details', compact.value))
  const rowTops = computed(() => rowOffsets(rows.value, rowPx.value, headerPx.value))
  const range = computed<[number, number]>(() => rowWindow(rowTops.value, nav.view.groupBy === 'none', rowPx.value, scrollTop.value, viewHeight.value))
  // handed to the drawn rows, which read it themselves: a scroll redraws them, not the pane
  const rowWindowRef = { range }
  const shownRows = computed(() => rows.value.slice(range.value[0], range.value[1]))

  // scroll offsets by tab id: a tab switch restores the tab's offset, a navigation within a tab starts at the top
  const scrollMemory = new Map<string, number>()
  const currentTabId = computed(() => {
    const s = nav.openState
    return s.tabGroups[s.currentTabGroupIndex]?.[s.currentTabIndex]?.id ?? ''
  })
  function onScroll() {
    if (!listEl.value) return
    scrollTop.value = listEl.value.scrollTop
    if (currentTabId.value) scrollMemory.set(currentTabId.value, scrollTop.value)
    noteIconScroll(scrollTop.value)
  }
  const resizeObs: ResizeObserver | null =
    typeof ResizeObserver === 'undefined'
      ? null
      : new ResizeObserver(() => {
          if (!listEl.value) return
          paneWidth.value = listEl.value.clientWidth
          viewHeight.value = listEl.value.clientHeight
        })

  // ---- icons: the rows in view, nearest to the middle first, once the rows are on screen ----
  const iconPx = computed(() => VIEW_METRICS[nav.view.viewMode].icon)
  // both panes show the same view mode, so one picture size serves the second pane's rows too
  setIconSource(() => {
    const items = iconItems(shownRows.value, rowTops.value, range.value[0], rowPx.value, 0)
    if (nav.panes === 2) items.push(...secondaryIcons.visible().map((i) => ({ ...i, y: i.y + scrollTop.value })))
    return { size: iconPx.value, thumbnails: isIconMode(nav.view.viewMode), items, top: scrollTop.value, height: viewHeight.value }
  })
  watch([shownRows, iconPx], scheduleIcons, { flush: 'post' })
  watch([() => nav.navSeq, () => nav.view.viewMode], clearPendingIcons)

  let lastTabId = ''
  watch(
    () => [nav.navSeq, currentTabId.value] as const,
    async ([, id]) => {
      const top = id !== lastTabId ? (scrollMemory.get(id) ?? 0) : 0
      lastTabId = id
      focusIndex.value = -1
      await nextTick()
      if (listEl.value) listEl.value.scrollTop = top
      scrollTop.value = listEl.value?.scrollTop ?? 0
      if (id) scrollMemory.set(id, scrollTop.value)
    },
  )
  watch(
    () => nav.openState.tabGroups.flat().map((t) => t.id),
    (ids) => {
      for (const id of [...scrollMemory.keys()]) if (!ids.includes(id)) scrollMemory.delete(id)
    },
  )
  // the list element is made again after the guide page: observe whichever one is shown
  watch(listEl, (el, old) => {
    if (old) resizeObs?.unobserve(old)
    if (el) resizeObs?.observe(el)
  }, { flush: 'post' })
  onActivated(() => {
    // writing scrollTop lays the page out at once: only a kept position is put back
    if (listEl.value && scrollTop.value) listEl.value.scrollTop = scrollTop.value
  })
  onBeforeUnmount(() => resizeObs?.disconnect())

  /** Scrolls the list just enough to show the entry at this place in display order. */
  function scrollIndexIntoView(idx: number) {
    const el = listEl.value
    if (!el) return
    const r = rows.value.rowOfIndex(idx)
    if (r < 0) return
    const top = rowTops.value[r]
    if (top < el.scrollTop) el.scrollTop = top
    else if (top + rowPx.value > el.scrollTop + el.clientHeight) el.scrollTop = top + rowPx.value - el.clientHeight
    scrollTop.value = el.scrollTop
  }

  return {
    isGrid,
    columns,
    rowPx,
    rows,
    headerPx,
    rowTops,
    rowWindowRef,
    iconPx,
    scrollTop,
    onScroll,
    scrollIndexIntoView,
  }
}

export type ListWindow = ReturnType<typeof useListWindow>
