// How the breadcrumbs share the address row. Every crumb keeps its whole name while the row has
// room. When it has not, the oldest folders of the path give way first, gathered into one "…"
// crumb that lists them; then the root crumb narrows; the current folder's name goes last.
// Only the measured widths decide, so every language and font is treated alike.

/** Widths in pixels, as drawn: each crumb and chevron with its padding. */
export interface CrumbWidths {
  /** Inner width of the address row. */
  avail: number
  /** Space between two items of the row. */
  gap: number
  /** The root crumb ("This PC"). */
  root: number
  /** One chevron (the siblings menu between two crumbs). */
  chevron: number
  /** The "…" crumb that stands for the folders left out. */
  ellipsis: number
  /** The least the clickable rest of the row keeps. */
  rest: number
  /** The crumbs of the path, oldest first; the last is the current folder. */
  crumbs: number[]
}

export interface CrumbFit {
  /** How many of the oldest crumbs of the path are left out (listed by the "…" crumb). */
  hidden: number
  /** A width the root crumb is held to, or null for its whole name. */
  rootMax: number | null
}

/** The narrowest a crumb gets before the current folder gives way. */
export const CRUMB_MIN = 24

/** The width the row needs with the `hidden` oldest crumbs left out. */
function needed(m: CrumbWidths, hidden: number): number {
  const n = m.crumbs.length
  let sum = m.root + m.rest
  let items = 2
  if (hidden > 0) {
    sum += m.chevron + m.ellipsis
    items += 2
  }
  for (let i = hidden; i < n; i++) {
    sum += m.chevron + m.crumbs[i]
    items += 2
  }
  if (n) {
    sum += m.chevron
    items += 1
  }
  return sum + m.gap * (items - 1)
}

/** The fewest crumbs to leave out so that the row fits, and the root's width when even that is not enough. */
export function fitCrumbs(m: CrumbWidths): CrumbFit {
  const n = m.crumbs.length
  // the current folder is never left out
  const most = Math.max(0, n - 1)
  for (let hidden = 0; hidden <= most; hidden++) {
    if (needed(m, hidden) <= m.avail) return { hidden, rootMax: null }
  }
  const over = needed(m, most) - m.avail
  return { hidden: most, rootMax: Math.max(Math.min(CRUMB_MIN, m.root), m.root - over) }
}
