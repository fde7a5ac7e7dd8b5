// The properties panel's "View" section: a folder's effective view settings and the
// actions on its remembered view.
import { invoke } from '../bridge/invoke'
import { validateFolderView, type FolderView } from '../navigator/folderView'
import type { Category, GroupBy, SortColumn, SortDirection, TypeFilter, ViewMode } from '../navigator/listing'
import { sameLocation } from '../navigator/locations'
import { globalView, navigatorStore as nav, reapplyFolderView } from '../navigator/store'

export const VIEW_COLUMNS = ['name', 'type', 'size', 'modified'] as const
export const DEFAULT_COLUMN_WIDTHS: Record<string, number> = { name: 280, type: 120, size: 88, modified: 152 }

export interface EffectiveView {
  viewMode: ViewMode
  sortColumn: SortColumn
  sortDirection: SortDirection
  groupBy: GroupBy
  groupDirection: SortDirection
  filterCategories: Category[]
  filterExtensions: string[]
  /** null: the view mode's own icon size. */
  iconSize: number | null
  /** null: every column at its default width. */
  columns: string[] | null
  columnWidths: Record<string, number> | null
}

type GlobalView = ReturnType<typeof globalView>

/**
 * The view a folder gets: the live view when it is the folder on screen, else its record
 * over the global settings (the record's filter replaces the type filter; none without one).
 * Icon size, columns and widths exist only in records.
 */
export function effectiveView(record: FolderView | null, global: GlobalView, live?: GlobalView & { typeFilter: TypeFilter }): EffectiveView {
  const r = record ?? {}
  const base = live ?? { ...global, ...pickDefined(r) }
  const filter = live
    ? live.typeFilter
    : r.filterCategories
      ? { categories: r.filterCategories, extensions: r.filterExtensions ?? [] }
      : { categories: [], extensions: [] }
  return {
    viewMode: base.viewMode,
    sortColumn: base.sortColumn,
    sortDirection: base.sortDirection,
    groupBy: base.groupBy,
    groupDirection: base.groupDirection,
    filterCategories: [...filter.categories],
    filterExtensions: [...filter.extensions],
    iconSize: r.iconSize ?? null,
    columns: r.columns ?? null,
    columnWidths: r.columnWidths ?? null,
  }
}

function pickDefined(r: FolderView): Partial<GlobalView> {
  const out: Partial<GlobalView> = {}
  for (const k of ['viewMode', 'sortColumn', 'sortDirection', 'groupBy', 'groupDirection'] as const) if (r[k] !== undefined) (out as Record<string, unknown>)[k] = r[k]
  return out
}

/** The record "Save view for this folder" stores: every field, icon size, columns and widths only when set. */
export function recordOf(v: EffectiveView): FolderView {
  const out: FolderView = {
    viewMode: v.viewMode,
    sortColumn: v.sortColumn,
    sortDirection: v.sortDirection,
    groupBy: v.groupBy,
    groupDirection: v.groupDirection,
    filterCategories: [...v.filterCategories],
    filterExtensions: [...v.filterExtensions],
  }
  if (v.iconSize !== null) out.iconSize = v.iconSize
  if (v.columns) out.columns = [...v.columns]
  if (v.columnWidths) out.columnWidths = { ...v.columnWidths }
  return out
}

/** What "Reset" stores: no grouping, ascending, no filter; everything else follows the global settings. */
export const RESET_RECORD: FolderView = { groupBy: 'none', groupDirection: 'asc', filterCategories: [], filterExtensions: [] }

export interface FolderViewState {
  /** The record that sets the folder's view on entry (memory, else the system's), or null. */
  record: FolderView | null
  /** The folder has a remembered record of its own. */
  hasRecord: boolean
  /** How many folders have a remembered view. */
  count: number
}

const isCurrent = (path: string) => !!nav.currentPath && sameLocation(path, nav.currentPath)

/** Reads what the section shows; failures count as nothing, as on entering a folder. */
export async function loadFolderViewState(path: string): Promise<FolderViewState> {
  const s = nav.settings
  const memoryOn = s['power.perPathOverridesEnabled'] !== false
  const systemOn = s['power.navigatorLoadSystemView'] === true
  const memory = validateFolderView(await invoke('folder_view_load', { path }).catch(() => null))
  let record = memoryOn ? memory : null
  if (!record && systemOn) record = validateFolderView(await invoke('folder_view_read_system', { path }).catch(() => null))
  const count = await invoke<number>('folder_view_count').catch(() => 0)
  return { record, hasRecord: memory !== null, count: typeof count === 'number' ? count : 0 }
}

/** The folder's effective view now: the live one while it is the folder on screen. */
export function folderViewNow(path: string, state: FolderViewState): EffectiveView {
  return effectiveView(state.record, globalView(), isCurrent(path) ? { ...nav.view, typeFilter: nav.typeFilter } : undefined)
}

export async function saveViewFor(path: string, view: EffectiveView): Promise<void> {
  await invoke('folder_view_save', { path, view: recordOf(view) })
}

/** Global view mode and sort, no grouping or filter, then a record that keeps it so. */
export async function resetViewFor(path: string): Promise<void> {
  if (isCurrent(path)) {
    Object.assign(nav.view, globalView(), { groupBy: 'none', groupDirection: 'asc' })
    nav.typeFilter = { categories: [], extensions: [] }
  }
  await invoke('folder_view_save', { path, view: RESET_RECORD })
}

export async function forgetViewFor(path: string): Promise<void> {
  await invoke('folder_view_clear', { path })
  if (isCurrent(path)) await reapplyFolderView()
}

export async function clearAllViews(): Promise<void> {
  await invoke('folder_view_clear', { path: null })
}
