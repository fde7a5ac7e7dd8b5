// The rows a listing pane draws: groups cut into rows of grid columns, their offsets, the window
// of rows in view, and the entry under a pointer event (the panes handle item events on the list).
import { OVERSCAN_ROWS, visibleRange, type Entry, type Group } from './listing'
import { blankMarkedName, formatDate, formatSize, linkKindOf, linkTypeKey, shownSize, specialTypeKey } from './format'
import { iconStamp, type IconItem } from './icons'
import { dragOver, dropOn } from './dnd'

export type Row =
  | { kind: 'header'; key: string; label: string; count: number }
  | { kind: 'items'; key: string; items: Entry[]; start: number }

/**
 * The rows of a listing, made when asked for: a folder of 100,000 entries in the details view is
 * 100,000 rows, and an object and an array for each of them held as long as the folder is shown
 * cost megabytes for the few dozen on screen. Only the groups' places are kept; `slice` makes
 * the rows of the window being drawn.
 */
export class RowList {
  /** Per group: its first row, whether that row is its header, its entries and their first index. */
  private readonly parts: { row: number; header: boolean; rows: number; group: Group; start: number }[] = []
  readonly length: number

  constructor(
    groups: readonly Group[],
    private readonly cols: number,
    grouped: boolean,
    collapsed: ReadonlySet<string>,
  ) {
    let row = 0
    let index = 0
    for (const g of groups) {
      const shut = grouped && collapsed.has(g.key)
      const items = shut ? 0 : Math.ceil(g.entries.length / cols)
      const rows = (grouped ? 1 : 0) + items
      if (rows) this.parts.push({ row, header: grouped, rows, group: g, start: index })
      row += rows
      if (!shut) index += g.entries.length
    }
    this.length = row
  }

  private partOf(i: number) {
    const parts = this.parts
    let lo = 0
    let hi = parts.length - 1
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1
      if (parts[mid].row <= i) lo = mid
      else hi = mid - 1
    }
    return parts[lo]
  }

  /** Whether row `i` is a group's header. */
  isHeader(i: number): boolean {
    const p = this.partOf(i)
    return p.header && i === p.row
  }

  /** Row `i`, made now. */
  at(i: number): Row | undefined {
    if (i < 0 || i >= this.length) return undefined
    const p = this.partOf(i)
    const g = p.group
    if (p.header && i === p.row) return { kind: 'header', key: `h:${g.key}`, label: g.label, count: g.entries.length }
    const from = (i - p.row - (p.header ? 1 : 0)) * this.cols
    const items = g.entries.slice(from, from + this.cols)
    return { kind: 'items', key: items[0].path, items, start: p.start + from }
  }

  /** Rows `first` to `end` (not included), as Array.prototype.slice counts them. */
  slice(first = 0, end = this.length): Row[] {
    const a = first < 0 ? Math.max(0, this.length + first) : Math.min(first, this.length)
    const b = end < 0 ? Math.max(0, this.length + end) : Math.min(end, this.length)
    const out: Row[] = []
    for (let i = a; i < b; i++) out.push(this.at(i)!)
    return out
  }

  /** The row that draws the entry at this index in display order, or -1. */
  rowOfIndex(index: number): number {
    for (const p of this.parts) {
      const shown = p.rows - (p.header ? 1 : 0)
      if (index >= p.start && index < p.start + shown * this.cols && index < p.start + p.group.entries.length)
        return p.row + (p.header ? 1 : 0) + Math.floor((index - p.start) / this.cols)
    }
    return -1
  }
}

/** Cuts the groups into rows of `cols` entries; `start` is the first entry's index in display order. */
export function buildRows(groups: Group[], cols: number, grouped: boolean, collapsed: ReadonlySet<string>): RowList {
  return new RowList(groups, Math.max(1, cols), grouped, collapsed)
}

/** Top offset of each row, and the total height as the last element. */
export function rowOffsets(rows: RowList | readonly Row[], rowPx: number, headerPx: number): Float64Array {
  const header = rows instanceof RowList ? (i: number) => rows.isHeader(i) : (i: number) => rows[i].kind === 'header'
  const tops = new Float64Array(rows.length + 1)
  let y = 0
  for (let i = 0; i < rows.length; i++) {
    tops[i] = y
    y += header(i) ? headerPx : rowPx
  }
  tops[rows.length] = y
  return tops
}

/** Index of the row at offset `y`. */
export function rowAtOffset(tops: Float64Array, y: number): number {
  let lo = 0
  let hi = tops.length - 2
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1
    if (tops[mid] <= y) lo = mid
    else hi = mid - 1
  }
  return Math.max(0, lo)
}

/** Rows to draw: those in view plus a few above and below (all of them up to 80). */
export function rowWindow(tops: Float64Array, uniform: boolean, rowPx: number, scrollTop: number, viewPx: number): [number, number] {
  const n = tops.length - 1
  if (uniform) return visibleRange(n, rowPx, scrollTop, viewPx)
  if (n <= 80) return [0, n]
  return [Math.max(0, rowAtOffset(tops, scrollTop) - OVERSCAN_ROWS), Math.min(n, rowAtOffset(tops, scrollTop + viewPx) + OVERSCAN_ROWS + 1)]
}

/** The entry drawn under the event's target, looked up in display order; null on the background. */
/** When the keyboard last opened the listing's menu. */
export const keyMenu = { at: 0 }

export function entryAt(ev: Event, order: readonly Entry[]): { entry: Entry; el: HTMLElement } | null {
  const el = (ev.target as HTMLElement | null)?.closest?.<HTMLElement>('[data-index]')
  if (!el || !(ev.currentTarget as Node | null)?.contains(el)) return null
  const entry = order[Number(el.dataset.index)]
  return entry && entry.path === el.dataset.path ? { entry, el } : null
}

/** A pointer event on an entry's name text (a click there may start renaming). */
export const onName = (ev: Event) => !!(ev.target as HTMLElement | null)?.closest?.('[data-name]')

type Translate = (key: string, params?: Record<string, unknown>) => string

/** Writes an item's tooltip (name, kind, size, date) once per entry and language. */
export function showEntryTitle(el: HTMLElement, e: Entry, locale: string, t: Translate): void {
  const tip = `${locale}|${e.path}`
  if (el.dataset.tip === tip) return
  el.dataset.tip = tip
  const link = linkKindOf(e)
  const special = link ? null : specialTypeKey(e.special)
  const lines = [blankMarkedName(e.name), link ? t(linkTypeKey(link)) : special ? t(special) : e.kind === 'dir' ? t('navigator.typeFolder') : t('navigator.typeFile')]
  if (link === 'file') lines.push(`${t('navigator.targetSize')}: ${shownSize(e)}`)
  else if (!link && !special && e.kind === 'file') lines.push(`${t('navigator.colSize')}: ${formatSize(e.size)}`)
  if (e.modifiedMs !== null) lines.push(`${t('navigator.colModified')}: ${formatDate(e.modifiedMs, locale)}`)
  el.title = lines.join('\n')
}

/**
 * The drawn rows' entries for the icon loader, each with the height of its middle measured
 * from the top of the view (`scrollTop` taken off), so entries of two panes compare alike.
 */
export function iconItems(rows: readonly Row[], tops: ArrayLike<number>, first: number, rowPx: number, scrollTop: number): IconItem[] {
  return rows.flatMap((r, i) =>
    r.kind === 'items' ? r.items.map((e) => ({ path: e.path, isDir: e.kind === 'dir', y: tops[first + i] + rowPx / 2 - scrollTop, stamp: iconStamp(e) })) : [],
  )
}

/**
 * Drag-over and drop on a pane's list: a folder entry that is not itself being dragged takes
 * the drop; anything else (or a folder that refuses it) drops into the pane's folder.
 */
export function paneDropTargets(order: () => readonly Entry[], selected: () => ReadonlySet<string>, paneFolder: () => string) {
  const folderAt = (ev: Event) => {
    const h = entryAt(ev, order())
    return h && h.entry.kind === 'dir' && !selected().has(h.entry.path) ? h.entry.path : ''
  }
  return {
    over(ev: DragEvent) {
      const folder = folderAt(ev)
      if (folder) dragOver(ev, folder)
      if (!ev.defaultPrevented) dragOver(ev, paneFolder())
    },
    drop(ev: DragEvent) {
      const folder = folderAt(ev)
      if (folder) void dropOn(ev, folder)
      if (!ev.defaultPrevented) void dropOn(ev, paneFolder())
    },
  }
}
