// The rows a listing pane draws: groups cut into rows of grid columns, their offsets, the window
// of rows in view, and the entry under a pointer event (the panes handle item events on the list).
import { OVERSCAN_ROWS, visibleRange, type Entry, type Group } from './listing'
import { formatDate, formatSize } from './format'
import type { IconItem } from './icons'
import { dragOver, dropOn } from './dnd'

export type Row =
  | { kind: 'header'; key: string; label: string; count: number }
  | { kind: 'items'; key: string; items: Entry[]; start: number }

/** Cuts the groups into rows of `cols` entries; `start` is the first entry's index in display order. */
export function buildRows(groups: Group[], cols: number, grouped: boolean, collapsed: ReadonlySet<string>): Row[] {
  const out: Row[] = []
  let index = 0
  for (const g of groups) {
    if (grouped) out.push({ kind: 'header', key: `h:${g.key}`, label: g.label, count: g.entries.length })
    if (grouped && collapsed.has(g.key)) continue
    for (let i = 0; i < g.entries.length; i += cols) {
      const items = g.entries.slice(i, i + cols)
      out.push({ kind: 'items', key: items[0].path, items, start: index })
      index += items.length
    }
  }
  return out
}

/** Top offset of each row, and the total height as the last element. */
export function rowOffsets(rows: Row[], rowPx: number, headerPx: number): Float64Array {
  const tops = new Float64Array(rows.length + 1)
  let y = 0
  for (let i = 0; i < rows.length; i++) {
    tops[i] = y
    y += rows[i].kind === 'header' ? headerPx : rowPx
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
  const lines = [e.name, e.kind === 'dir' ? t('navigator.typeFolder') : t('navigator.typeFile')]
  if (e.kind === 'file') lines.push(`${t('navigator.colSize')}: ${formatSize(e.size)}`)
  if (e.modifiedMs !== null) lines.push(`${t('navigator.colModified')}: ${formatDate(e.modifiedMs, locale)}`)
  el.title = lines.join('\n')
}

/**
 * The drawn rows' entries for the icon loader, each with the height of its middle measured
 * from the top of the view (`scrollTop` taken off), so entries of two panes compare alike.
 */
export function iconItems(rows: readonly Row[], tops: ArrayLike<number>, first: number, rowPx: number, scrollTop: number): IconItem[] {
  return rows.flatMap((r, i) =>
    r.kind === 'items' ? r.items.map((e) => ({ path: e.path, isDir: e.kind === 'dir', y: tops[first + i] + rowPx / 2 - scrollTop })) : [],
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
