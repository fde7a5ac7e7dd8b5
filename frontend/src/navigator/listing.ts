// Ordering, grouping, type filtering, selection and type-ahead rules of a folder listing.

export type SpecialKind = 'pipe' | 'socket' | 'charDevice' | 'blockDevice'

export interface Entry {
  name: string
  path: string
  kind: 'dir' | 'file'
  /** An item that holds no bytes of its own: a named pipe, a socket or a device (never an empty file). */
  special?: SpecialKind
  size: number
  modifiedMs: number | null
  isLink?: boolean
  linkTarget?: string
  /** The link leads to a folder. */
  linkToDir?: boolean
  /** The size of the file the link leads to. */
  linkTargetSize?: number
  /** The link leads nowhere that can be reached (its target is gone, or a loop). */
  linkTargetMissing?: boolean
  /**
   * The device and inode ("dev:ino") of a file with more than one name, of a link to a file (its
   * target's) and of a file such a link beside it leads to: the same for each name of one file.
   */
  fileId?: string
  relativePath?: string
  providerKind?: string
  /** Where a search match lies, shown under its name. */
  location?: string
}

export interface Listing {
  path: string
  entries: Entry[]
  dirCount: number
  fileCount: number
  error?: string
}

/**
 * Reads a native listing answer; entries without a path get the folder's path joined with their
 * name. The answer's records become the entries themselves, tidied in place: a folder of 100,000
 * entries would otherwise be held twice while it is read, and its entries would each carry
 * fields that are nearly always empty.
 */
export function toListing(raw: { path: string; entries?: Partial<Entry>[]; dirCount?: number; fileCount?: number }): Listing {
  const list = raw.entries ?? []
  // one folder prefix shared by every joined path
  const prefix = raw.path ? (raw.path.endsWith('/') ? raw.path : `${raw.path}/`) : ''
  let dirs = 0
  for (const e of list) {
    if (typeof e.name !== 'string') e.name = String(e.name ?? '')
    if (!e.path) e.path = prefix + e.name
    if (e.kind !== 'dir' && e.kind !== 'file') e.kind = 'file'
    if (typeof e.size !== 'number') e.size = 0
    if (typeof e.modifiedMs !== 'number') e.modifiedMs = null
    if (e.isLink !== undefined && e.isLink !== true) e.isLink = false
    if (e.kind === 'dir') dirs++
  }
  const entries = list as Entry[]
  return { path: raw.path, entries, dirCount: raw.dirCount ?? dirs, fileCount: raw.fileCount ?? entries.length - dirs }
}

/**
 * The size an entry counts with in sorting, grouping and totals: the one its row shows. A link
 * to a file counts with its target's size; a link to a folder or one that leads nowhere has none.
 */
export function entrySize(e: Entry): number {
  if (!e.isLink) return e.size
  return e.linkToDir || e.linkTargetMissing ? 0 : (e.linkTargetSize ?? 0)
}

/** Whether an entry lists as a folder beside files: a folder, or a link that leads to one. */
const folderLike = (e: Entry) => e.kind === 'dir' || (!!e.isLink && !!e.linkToDir && !e.linkTargetMissing)

/** The bytes of the selected files among the entries, links to files counting their targets', each file once. */
export function selectedBytes(entries: readonly Entry[], selected: ReadonlySet<string>): number {
  let sum = 0
  let counted: Set<string> | null = null
  for (const e of entries) {
    if (folderLike(e) || !selected.has(e.path)) continue
    if (e.fileId) {
      counted ??= new Set()
      if (counted.has(e.fileId)) continue
      counted.add(e.fileId)
    }
    sum += entrySize(e)
  }
  return sum
}

/**
 * Whether the selection holds a folder (or a link to one): its bytes are not in the selected
 * total, which then counts the files alone and must say so, never "0 B" for a full folder.
 */
export function selectionHoldsFolders(entries: readonly Entry[], selected: ReadonlySet<string>): boolean {
  for (const e of entries) if (folderLike(e) && selected.has(e.path)) return true
  return false
}

export type SortColumn = 'name' | 'size' | 'modified' | 'type'
export type SortDirection = 'asc' | 'desc'
export type GroupBy = 'none' | 'name' | 'size' | 'modified' | 'type'
export const SORT_COLUMNS: SortColumn[] = ['name', 'size', 'modified', 'type']
export const GROUP_BYS: GroupBy[] = ['none', 'name', 'size', 'modified', 'type']
export const VIEW_MODES = ['iconsExtraLarge', 'iconsLarge', 'iconsMedium', 'iconsSmall', 'list', 'details', 'tiles', 'content'] as const
export type ViewMode = (typeof VIEW_MODES)[number]

export const VIEW_METRICS: Record<ViewMode, { icon: number; cell: number | null }> = {
  iconsExtraLarge: { icon: 256, cell: 288 },
  iconsLarge: { icon: 96, cell: 120 },
  iconsMedium: { icon: 64, cell: 96 },
  iconsSmall: { icon: 48, cell: 80 },
  list: { icon: 16, cell: null },
  details: { icon: 16, cell: null },
  tiles: { icon: 48, cell: 224 },
  content: { icon: 32, cell: null },
}

export function rowHeight(mode: ViewMode, compact: boolean): number {
  if (mode === 'list' || mode === 'details') return compact ? 24 : 32
  if (mode === 'tiles') return 72
  if (mode === 'content') return 48
  return VIEW_METRICS[mode].icon + 64
}

export function gridColumns(mode: ViewMode, paneWidth: number): number {
  const cell = VIEW_METRICS[mode].cell
  if (cell === null) return 1
  return Math.max(1, Math.floor((paneWidth - 16 + 8) / (cell + 8)))
}

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : ''
}

export function typeKey(e: Entry): string {
  if (e.kind === 'dir') return 'folder'
  // a pipe, socket or device goes by the kind its row names ("Named pipe"), not by its name's ending
  if (e.special && !e.isLink) return `special:${e.special}`
  const ext = extensionOf(e.name)
  if (ext === 'lnk') return 'shortcut'
  return ext ? `file:${ext}` : 'file'
}

export function makeCollator(locale: string): Intl.Collator {
  return new Intl.Collator(locale, { sensitivity: 'base', numeric: true })
}

export function sortEntries(entries: Entry[], column: SortColumn, direction: SortDirection, coll: Intl.Collator): Entry[] {
  const sign = direction === 'desc' ? -1 : 1
  const label = (e: Entry) => e.relativePath ?? e.name
  const byColumn = (a: Entry, b: Entry): number => {
    if (column === 'size') return entrySize(a) - entrySize(b)
    if (column === 'modified') return (a.modifiedMs ?? 0) - (b.modifiedMs ?? 0)
    if (column === 'type') return coll.compare(typeKey(a), typeKey(b))
    return 0
  }
  return [...entries].sort((a, b) => {
    if (a.kind !== b.kind) return a.kind === 'dir' ? -1 : 1
    return sign * (byColumn(a, b) || coll.compare(label(a), label(b)))
  })
}

export interface Group {
  key: string
  label: string
  order: number
  last: boolean
  entries: Entry[]
}

const PINYIN_BOUNDS = '啊芭擦搭蛾发噶哈击喀垃妈拿哦啪期然撒塌挖希压匝'
const PINYIN_LETTERS = 'ABCDEFGHJKLMNOPQRSTWXYZ'
// made on the first ideograph: the pinyin tables take the engine 10-15 ms to load, which every
// start would pay otherwise
let zhCollator: Intl.Collator | null = null

export function nameInitial(name: string): string {
  const ch = name.trim().charAt(0)
  if (/[a-z]/i.test(ch)) return ch.toUpperCase()
  const code = ch.charCodeAt(0)
  if (code >= 0x4e00 && code <= 0x9fff) {
    // an ideograph sorting before the first boundary (阿 reads "a" too) still belongs to A
    let letter = 'A'
    zhCollator ??= new Intl.Collator('zh-Hans-CN-u-co-pinyin')
    for (let i = 1; i < PINYIN_BOUNDS.length; i++) {
      if (zhCollator.compare(ch, PINYIN_BOUNDS[i]) >= 0) letter = PINYIN_LETTERS[i]
      else break
    }
    return letter
  }
  return '#'
}

const KIB = 1024
const SIZE_ORDER = ['empty', 'tiny', 'small', 'medium', 'large', 'huge', 'unspecified']

export function sizeGroup(e: Entry): string {
  // a link to a folder shows no size, as a folder; a pipe, socket or device has none either
  if (folderLike(e) || (e.special && !e.isLink)) return 'unspecified'
  const size = entrySize(e)
  if (size <= 0) return 'empty'
  if (size < 16 * KIB) return 'tiny'
  if (size < KIB * KIB) return 'small'
  if (size < 128 * KIB * KIB) return 'medium'
  if (size < KIB * KIB * KIB) return 'large'
  return 'huge'
}

const DATE_ORDER = ['earlier', 'lastWeek', 'thisWeek', 'yesterday', 'today']

export function dateGroup(ms: number | null, now: Date): string {
  if (ms === null) return 'unspecified'
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime()
  const day = 86_400_000
  const monday = new Date(today)
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7))
  const lastMonday = new Date(monday)
  lastMonday.setDate(lastMonday.getDate() - 7)
  if (ms >= today) return 'today'
  if (ms >= today - day) return 'yesterday'
  if (ms >= monday.getTime()) return 'thisWeek'
  if (ms >= lastMonday.getTime()) return 'lastWeek'
  return 'earlier'
}

/** Translates a group key into its label (the view passes its message lookup). */
export type GroupLabeler = (by: GroupBy, key: string) => string

export function groupEntries(
  sorted: Entry[],
  by: GroupBy,
  direction: SortDirection,
  coll: Intl.Collator,
  label: GroupLabeler,
  now = new Date(),
): Group[] {
  if (by === 'none') return [{ key: '', label: '', order: 0, last: false, entries: sorted }]
  const groups = new Map<string, Group>()
  for (const e of sorted) {
    let key: string
    let order = 0
    let last = false
    if (by === 'name') {
      key = nameInitial(e.name)
      last = key === '#'
      order = last ? 0 : key.charCodeAt(0) - 64
    } else if (by === 'size') {
      key = sizeGroup(e)
      order = SIZE_ORDER.indexOf(key)
    } else if (by === 'modified') {
      key = dateGroup(e.modifiedMs, now)
      last = key === 'unspecified'
      order = DATE_ORDER.indexOf(key)
    } else {
      key = typeKey(e)
    }
    let g = groups.get(key)
    if (!g) groups.set(key, (g = { key, label: label(by, key), order, last, entries: [] }))
    g.entries.push(e)
  }
  const sign = direction === 'desc' ? -1 : 1
  return [...groups.values()].sort((a, b) => {
    if (a.last !== b.last) return a.last ? 1 : -1
    return sign * (a.order - b.order || coll.compare(a.label, b.label))
  })
}

export const CATEGORIES = ['folder', 'image', 'video', 'audio', 'document', 'archive', 'code', 'other'] as const
export type Category = (typeof CATEGORIES)[number]

const DEFAULT_EXTENSIONS: Record<string, string> = {
  image: 'png jpg jpeg gif bmp webp svg ico tif tiff heic avif raw cr2 nef',
  video: 'mp4 mkv avi mov wmv flv webm m4v mpg mpeg 3gp',
  audio: 'mp3 wav flac aac ogg m4a wma aiff opus mid midi',
  document: 'pdf doc docx xls xlsx ppt pptx txt md rtf odt ods odp csv epub',
  archive: 'zip rar 7z tar gz bz2 xz tgz iso cab',
  code: 'js mjs cjs ts tsx jsx py java c h cpp hpp cs go rs rb php sh bat ps1 html css json xml yml yaml toml sql lua kt swift vue',
}

const splitExts = (s: string) =>
  s
    .split(/[\s,;]+/)
    .map((x) => x.trim().toLowerCase().replace(/^\.+/, ''))
    .filter(Boolean)

/** Extension sets per category; a non-empty list in `core.typeCategoryExtensions` replaces the default. */
export function categoryExtensions(setting: unknown): Record<string, Set<string>> {
  let custom: Record<string, unknown> = {}
  if (typeof setting === 'string') {
    try {
      custom = JSON.parse(setting) as Record<string, unknown>
    } catch {
      custom = {}
    }
  } else if (setting && typeof setting === 'object') custom = setting as Record<string, unknown>
  const out: Record<string, Set<string>> = {}
  for (const [cat, def] of Object.entries(DEFAULT_EXTENSIONS)) {
    const raw = custom?.[cat]
    const list = Array.isArray(raw) ? splitExts(raw.join(' ')) : typeof raw === 'string' ? splitExts(raw) : []
    out[cat] = new Set(list.length ? list : splitExts(def))
  }
  return out
}

export function categoryOf(e: Entry, sets: Record<string, Set<string>>): Category {
  if (e.kind === 'dir') return 'folder'
  const ext = extensionOf(e.name)
  for (const cat of ['image', 'video', 'audio', 'document', 'archive', 'code'] as const) if (sets[cat].has(ext)) return cat
  return 'other'
}

export interface TypeFilter {
  categories: Category[]
  extensions: string[]
}

export function passesTypeFilter(e: Entry, f: TypeFilter, sets: Record<string, Set<string>>): boolean {
  if (!f.categories.length) return true
  const cat = categoryOf(e, sets)
  if (!f.categories.includes(cat)) return false
  if (cat === 'folder') return true
  const own = f.extensions.filter((x) => categoryOf({ name: `x.${x}`, kind: 'file' } as Entry, sets) === cat)
  return own.length === 0 || own.includes(extensionOf(e.name))
}

/** Toggling a category drops its extensions when it is deselected. */
export function toggleCategory(f: TypeFilter, cat: Category, sets: Record<string, Set<string>>): TypeFilter {
  if (f.categories.includes(cat)) {
    return {
      categories: f.categories.filter((c) => c !== cat),
      extensions: f.extensions.filter((x) => categoryOf({ name: `x.${x}`, kind: 'file' } as Entry, sets) !== cat),
    }
  }
  return { categories: CATEGORIES.filter((c) => c === cat || f.categories.includes(c)), extensions: f.extensions }
}

/** Toggling an extension also selects its category. */
export function toggleExtension(f: TypeFilter, ext: string, sets: Record<string, Set<string>>): TypeFilter {
  const cat = categoryOf({ name: `x.${ext}`, kind: 'file' } as Entry, sets)
  const has = f.extensions.includes(ext)
  return {
    categories: CATEGORIES.filter((c) => c === cat || f.categories.includes(c)),
    extensions: has ? f.extensions.filter((x) => x !== ext) : [...f.extensions, ext],
  }
}

/** Categories and extensions present in a listing, with counts (extensions by count, then name). */
export function typeFacets(entries: Entry[], sets: Record<string, Set<string>>) {
  const cats = new Map<Category, { count: number; exts: Map<string, number> }>()
  for (const e of entries) {
    const c = categoryOf(e, sets)
    let f = cats.get(c)
    if (!f) cats.set(c, (f = { count: 0, exts: new Map() }))
    f.count++
    const ext = extensionOf(e.name)
    if (c !== 'folder' && ext) f.exts.set(ext, (f.exts.get(ext) ?? 0) + 1)
  }
  return CATEGORIES.filter((c) => cats.has(c)).map((c) => ({
    category: c,
    count: cats.get(c)!.count,
    extensions: [...cats.get(c)!.exts.entries()]
      .sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))
      .map(([ext, count]) => ({ ext, count })),
  }))
}

/** Paths from the anchor to the target in display order (both included). */
export function rangeSelection(order: string[], anchor: string | null, target: string): string[] {
  const b = order.indexOf(target)
  if (b < 0) return []
  const a = anchor === null ? -1 : order.indexOf(anchor)
  if (a < 0) return [target]
  return a <= b ? order.slice(a, b + 1) : order.slice(b, a + 1).reverse()
}

/**
 * Narrows a pane's selection to the rows it shows: a chosen row that a filter or a closed group
 * hides, or that a fresh listing no longer has, is no longer chosen (the anchor follows).
 */
export function keepShown(pane: { selection: string[]; anchor: string | null }, shown: ReadonlySet<string>): void {
  if (!pane.selection.length && pane.anchor === null) return
  const kept = pane.selection.filter((p) => shown.has(p))
  if (kept.length !== pane.selection.length) pane.selection = kept
  if (pane.anchor !== null && !shown.has(pane.anchor)) pane.anchor = kept[0] ?? null
}

export interface TypeAheadState {
  prefix: string
  at: number
  lastMatch: string | null
}

export const TYPE_AHEAD_MS = 1200

/**
 * One typed key: extends the prefix within 1200 ms and finds the first name starting with it;
 * the same single letter typed again moves on to the next name starting with it, wrapping round.
 */
export function typeAhead(
  state: TypeAheadState,
  key: string,
  now: number,
  names: string[],
  coll: Intl.Collator,
): { state: TypeAheadState; index: number } {
  const fresh = now - state.at > TYPE_AHEAD_MS
  const starts = (name: string, p: string) => name.length >= p.length && coll.compare(name.slice(0, p.length), p) === 0
  if (!fresh && state.prefix.length === 1 && coll.compare(state.prefix, key) === 0) {
    const from = state.lastMatch === null ? -1 : names.indexOf(state.lastMatch)
    for (let i = 1; i <= names.length; i++) {
      const idx = (from + i) % names.length
      if (starts(names[idx], key)) return { state: { prefix: state.prefix, at: now, lastMatch: names[idx] }, index: idx }
    }
    return { state: { ...state, at: now }, index: -1 }
  }
  const prefix = fresh ? key : state.prefix + key
  const index = names.findIndex((n) => starts(n, prefix))
  return { state: { prefix, at: now, lastMatch: index >= 0 ? names[index] : state.lastMatch }, index }
}

/**
 * Rows drawn beyond each edge of the view. Every row in the window is rewritten as a fast scroll
 * passes, so the margin is kept to what a frame of scrolling ahead of the page can uncover.
 */
export const OVERSCAN_ROWS = 4

/** First and last row to render: the rows in view plus a few above and below (all rows up to 80). */
export function visibleRange(total: number, rowPx: number, scrollTop: number, viewPx: number): [number, number] {
  if (total <= 80) return [0, total]
  const first = Math.max(0, Math.floor(scrollTop / rowPx) - OVERSCAN_ROWS)
  const last = Math.min(total, Math.ceil((scrollTop + viewPx) / rowPx) + OVERSCAN_ROWS)
  return [first, last]
}
