// Drag and drop onto the navigator's folders: where the dragged items come from, what a drop
// does (copy, move or link), the hint that follows the pointer, and the transfer behind it.
import { reactive } from 'vue'
import { GUIDE, RECYCLE, fileAddressLocation, isProvider, locationKey } from './locations'

export const INTERNAL_TYPE = 'application/x-vlr-paths'
export const PRESSED_MS = 60_000
export const HOVER_OPEN_MS = 500

export type DropMode = 'copy' | 'move' | 'link'

/** Items pressed in this view, kept for a minute: the last resort for a drop that carries nothing readable. */
const pressed = { paths: [] as string[], at: 0 }
export function rememberPressed(paths: string[], now = Date.now()): void {
  pressed.paths = [...paths]
  pressed.at = now
}
export function pressedPaths(now = Date.now()): string[] {
  return now - pressed.at <= PRESSED_MS ? pressed.paths : []
}

/** A `file://` URL as a path: percent escapes decoded ("+" is a plain character in file names). */
export function fileUrlPath(url: string): string | null {
  // Well-formed escapes of bytes that are not UTF-8 name a file all the same: it goes on as the
  // address the native side takes for it, spelled as the listing spells it. Malformed escapes name nothing.
  return fileAddressLocation(url.trim())
}

/** A path as a `file://` URL, every byte outside the unreserved set percent-encoded. */
export function pathFileUrl(path: string): string {
  // the address of a path that is not UTF-8 is its URL already
  if (/^file:\/\//i.test(path)) return path
  return `file://${path
    .split('/')
    .map((seg) => encodeURIComponent(seg))
    .join('/')}`
}

/** The paths named by `text/uri-list` (or plain text) lines: file URLs and absolute paths; comments skipped. */
export function pathsFromUriList(text: string): string[] {
  const out: string[] = []
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim()
    if (!line || line.startsWith('#')) continue
    if (/^file:/i.test(line)) {
      const p = fileUrlPath(line)
      if (p) out.push(p)
    } else if (line.startsWith('/')) out.push(line)
  }
  return out
}

function unique(paths: string[]): string[] {
  const seen = new Set<string>()
  return paths.filter((p) => {
    const k = locationKey(p)
    if (!p || seen.has(k)) return false
    seen.add(k)
    return true
  })
}

export interface DropSources {
  paths: string[]
  /** Dragged from this view (its own list type or its pressed items), not from outside. */
  known: boolean
}

/** Where a drop's items come from, in order: our own list type, dropped files, URI or text lines, pressed items. */
export function dropSources(dt: Pick<DataTransfer, 'getData' | 'types'> & { files?: ArrayLike<File> | null }, now = Date.now()): DropSources {
  const internal = dt.types.includes(INTERNAL_TYPE) ? dt.getData(INTERNAL_TYPE) : ''
  if (internal) {
    try {
      const list = JSON.parse(internal)
      if (Array.isArray(list)) return { paths: unique(list.filter((x): x is string => typeof x === 'string')), known: true }
    } catch {
      // not ours after all: read the other types
    }
  }
  const files = Array.from(dt.files ?? [])
    .map((f) => (f as File & { path?: string }).path ?? '')
    .filter(Boolean)
  if (files.length) return { paths: unique(files), known: false }
  const text = dt.types.includes('text/uri-list') ? dt.getData('text/uri-list') : dt.types.includes('text/plain') ? dt.getData('text/plain') : ''
  const fromText = pathsFromUriList(text)
  if (fromText.length) return { paths: unique(fromText), known: false }
  const mine = pressedPaths(now)
  return { paths: unique(mine), known: mine.length > 0 }
}

export interface Keys {
  altKey: boolean
  ctrlKey: boolean
  shiftKey: boolean
}

/**
 * The drop's mode from the keys held: Alt links, Shift moves; items from this view copy with Ctrl
 * and otherwise move only within one drive letter or network host, which POSIX paths never share.
 */
export function dropMode(keys: Keys, known: boolean): DropMode {
  if (keys.altKey) return 'link'
  if (known && keys.ctrlKey) return 'copy'
  if (keys.shiftKey) return 'move'
  return 'copy'
}

const parentOf = (p: string) => {
  const k = locationKey(p)
  const cut = k.lastIndexOf('/')
  return cut <= 0 ? '/' : k.slice(0, cut)
}

/** Whether a location takes drops: local folders only. */
export function acceptsDrops(target: string): boolean {
  return !!target && target !== GUIDE && target !== RECYCLE && !isProvider(target) && target.startsWith('/')
}

/** Nothing to drop, a target that takes no drops, or a move whose every source already lies in the target (or is it). */
export function dropRefused(mode: DropMode, sources: string[], target: string): boolean {
  if (!sources.length || !acceptsDrops(target)) return true
  const t = locationKey(target)
  return mode === 'move' && sources.every((s) => parentOf(s) === t || locationKey(s) === t)
}

// ---- the hint that follows the pointer ----
export const dropHint = reactive({ visible: false, x: 0, y: 0, mode: 'copy' as DropMode, name: '' })

/** Shows the hint 16 px right of and 18 px below the pointer, kept inside the window. */
export function showDropHint(ev: { clientX: number; clientY: number }, mode: DropMode, name: string, size = { w: 240, h: 28 }): void {
  const W = typeof window === 'undefined' ? 1e6 : window.innerWidth
  const H = typeof window === 'undefined' ? 1e6 : window.innerHeight
  Object.assign(dropHint, {
    visible: true,
    x: Math.max(0, Math.min(ev.clientX + 16, W - size.w)),
    y: Math.max(0, Math.min(ev.clientY + 18, H - size.h)),
    mode,
    name,
  })
}
export function hideDropHint(): void {
  dropHint.visible = false
}

// ---- the transfer ----
export interface TransferOutcome {
  ok: boolean
  paths?: string[]
  error?: string | null
  /** Sources the transfer left out (gone, or skipped after an error). */
  skipped?: number
  /** The person stopped it: at a name question, or with the task list's Cancel. */
  cancelled?: boolean
}
export type Transfer = (mode: DropMode, sources: string[], target: string) => Promise<TransferOutcome>

let transfer: Transfer | null = null

/** The file actions install their transfer (with conflict questions, a task and undo) here while the navigator is shown. */
export function setDropTransfer(fn: Transfer | null): void {
  transfer = fn
}
export function runTransfer(mode: DropMode, sources: string[], target: string): Promise<TransferOutcome> {
  return transfer ? transfer(mode, sources, target) : Promise.resolve({ ok: false, error: null })
}
