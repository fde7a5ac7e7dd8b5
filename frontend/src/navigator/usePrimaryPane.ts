// The primary pane's model: its listing, the rows on screen, selection by pointer and keyboard,
// renaming in place, the quick preview and the file actions with their shortcuts. The navigator
// view makes it once (it outlives the list element, which the guide page replaces) and hands it
// to the parts that draw the pane and the toolbar.
import { computed, inject, provide, ref, watch, type InjectionKey } from 'vue'
import { navigatorStore as nav } from './store'
import { keepShown } from './listing'
import { usePrimaryListing } from './usePrimaryListing'
import { useListWindow } from './useListWindow'
import { useInlineRename } from './useInlineRename'
import { useQuickPreview } from './useQuickPreview'
import { useListPointer } from './useListPointer'
import { useListKeys } from './useListKeys'
import { useNavigatorActions } from '../actions/useNavigatorActions'

function makePrimaryPane() {
  const listing = usePrimaryListing()
  const listEl = ref<HTMLElement | null>(null)
  const focusIndex = ref(-1)
  const win = useListWindow(listing, listEl, focusIndex)
  const selected = computed(() => new Set(nav.selection))
  const displayOrder = listing.displayOrder
  // A row the pane no longer shows (a filter or a closed group hides it, a fresh listing lacks
  // it) leaves the selection: the keys and menus act on the rows seen chosen, never on hidden ones.
  // (the set of shown paths is made once per listing, not on every click)
  const shownPaths = computed(() => new Set(displayOrder.value.map((e) => e.path)))
  watch([displayOrder, () => nav.selection], () => void ((nav.selection.length || nav.anchor !== null) && keepShown(nav, shownPaths.value)))
  // The row with the keyboard focus keeps it when the rows move (a sort, a filter, a fresh
  // listing): Enter and the arrows start from that row, never from another now at its place.
  watch(displayOrder, (order, before) => {
    const path = before?.[focusIndex.value]?.path
    focusIndex.value = path === undefined ? -1 : order.findIndex((e) => e.path === path)
  })

  // ---- item menu, file actions and their shortcuts ----
  const actions = useNavigatorActions({
    displayOrder: () => displayOrder.value,
    scrollTo: (path) => win.scrollIndexIntoView(displayOrder.value.findIndex((x) => x.path === path)),
    startRename: (path) => void rename.startRename(path),
  })
  const rename = useInlineRename({ listEl, displayOrder: () => displayOrder.value, commit: (path, text) => actions.commitRename(path, text) })
  const { quickPreview } = useQuickPreview()
  const pointer = useListPointer({
    listEl,
    displayOrder,
    selected,
    isGrid: win.isGrid,
    focusIndex,
    renaming: rename.renaming,
    clickName: rename.clickName,
    onItemMenu: actions.onItemMenu,
    onBackgroundMenu: actions.onBackgroundMenu,
  })
  const keys = useListKeys({
    displayOrder,
    focusIndex,
    columns: win.columns,
    isGrid: win.isGrid,
    collator: listing.collator,
    renaming: rename.renaming,
    scrollIndexIntoView: win.scrollIndexIntoView,
    startRename: () => rename.startRename(),
    quickPreview,
    onItemMenu: actions.onItemMenu,
    onBackgroundMenu: actions.onBackgroundMenu,
  })

  return { listing, listEl, selected, win, renaming: rename.renaming, pointer, keys }
}

export type PrimaryPane = ReturnType<typeof makePrimaryPane>
const PRIMARY_PANE: InjectionKey<PrimaryPane> = Symbol('primary-pane')

/** Makes the pane's model and hands it to the view's parts. */
export function providePrimaryPane(): PrimaryPane {
  const pane = makePrimaryPane()
  provide(PRIMARY_PANE, pane)
  return pane
}

export function usePrimaryPane(): PrimaryPane {
  const pane = inject(PRIMARY_PANE)
  if (!pane) throw new Error('the primary pane is made by the navigator view')
  return pane
}
