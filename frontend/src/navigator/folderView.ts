// A folder's remembered view: validated field by field, then laid over the global settings.
import { CATEGORIES, GROUP_BYS, SORT_COLUMNS, VIEW_MODES, type Category, type GroupBy, type SortColumn, type SortDirection, type ViewMode } from './listing'

export interface FolderView {
  viewMode?: ViewMode
  sortColumn?: SortColumn
  sortDirection?: SortDirection
  groupBy?: GroupBy
  groupDirection?: SortDirection
  filterCategories?: Category[]
  filterExtensions?: string[]
  iconSize?: number
  columns?: string[]
  columnWidths?: Record<string, number>
}

const COLUMNS = ['name', 'type', 'size', 'modified']
const DIRS = ['asc', 'desc'] as const
const oneOf = <T>(v: unknown, allowed: readonly T[]): T | undefined => (allowed.includes(v as T) ? (v as T) : undefined)

/** Keeps only the fields a record may carry, with their values checked and tidied. */
export function validateFolderView(raw: unknown): FolderView | null {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null
  const r = raw as Record<string, unknown>
  const out: FolderView = {}
  const set = <K extends keyof FolderView>(k: K, v: FolderView[K] | undefined) => {
    if (v !== undefined) out[k] = v
  }
  set('viewMode', oneOf(r.viewMode, VIEW_MODES))
  set('sortColumn', oneOf(r.sortColumn, SORT_COLUMNS))
  set('sortDirection', oneOf(r.sortDirection, DIRS))
  set('groupBy', oneOf(r.groupBy, GROUP_BYS))
  set('groupDirection', oneOf(r.groupDirection, DIRS))
  if (Array.isArray(r.filterCategories)) set('filterCategories', CATEGORIES.filter((c) => (r.filterCategories as unknown[]).includes(c)))
  if (Array.isArray(r.filterExtensions)) {
    const exts = (r.filterExtensions as unknown[])
      .filter((x): x is string => typeof x === 'string')
      .map((x) => x.trim().toLowerCase().replace(/^\.+/, ''))
      .filter(Boolean)
    set('filterExtensions', [...new Set(exts)])
  }
  if (typeof r.iconSize === 'number' && Number.isFinite(r.iconSize)) {
    const n = Math.round(r.iconSize)
    if (n >= 16 && n <= 512) out.iconSize = n
  }
  if (Array.isArray(r.columns)) {
    const cols = COLUMNS.filter((c) => (r.columns as unknown[]).includes(c))
    if (cols.includes('name')) out.columns = cols
  }
  if (r.columnWidths && typeof r.columnWidths === 'object' && !Array.isArray(r.columnWidths)) {
    const widths: Record<string, number> = {}
    for (const c of COLUMNS) {
      const w = (r.columnWidths as Record<string, unknown>)[c]
      if (typeof w === 'number' && Number.isFinite(w)) {
        const n = Math.round(w)
        if (n >= 24 && n <= 2000) widths[c] = n
      }
    }
    if (Object.keys(widths).length) out.columnWidths = widths
  }
  return out
}
