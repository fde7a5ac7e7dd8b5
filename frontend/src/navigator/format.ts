// Sizes and dates as the listing writes them.
import { formatBytes as formatSize } from '../services/bytes'

export { formatSize }

/**
 * A name that ends in a blank ("src " beside "src"): where it is shown the page keeps its blanks
 * (class `vlr-exact-name`, `white-space: pre`) and marks the end with a visible sign
 * (`data-trailing-blank`), as a blank at the end of a line cannot be seen.
 */
export const trailingBlank = (name: string | null | undefined): boolean => !!name && /\s$/.test(name)
/** The name for a tooltip, where no style reaches: each blank at its end written as "␣". */
export const blankMarkedName = (name: string): string => name.replace(/\s+$/, (blanks) => '\u2423'.repeat(blanks.length))

const dateFormats = new Map<string, Intl.DateTimeFormat>()
// written dates by language and minute (the format shows minutes): rows scrolled into view mostly
// look them up instead of formatting again; the table starts afresh when it grows large
const writtenDates = new Map<string, string>()
const WRITTEN_MAX = 20_000

// The farthest a date can be from 1970 either way (ECMAScript's time range); a time beyond it, as a
// remote store may answer, has no date to show and the formatter would throw on it.
const MAX_TIME_MS = 8.64e15

const dayFormats = new Map<string, Intl.DateTimeFormat>()

/**
 * A day given as text (a release's "2026-12-01", or a full time stamp) the way the language writes
 * dates; a day without a time is that calendar day wherever the computer is. Text that names no
 * day stays as it is.
 */
export function formatDay(text: string, locale: string): string {
  const dayOnly = /^\d{4}-\d{2}-\d{2}$/.test(text.trim())
  const ms = /^\d{4}-\d{2}-\d{2}/.test(text.trim()) ? Date.parse(text.trim()) : NaN
  if (!Number.isFinite(ms)) return text
  const key = `${locale}|${dayOnly}`
  let f = dayFormats.get(key)
  if (!f) {
    f = new Intl.DateTimeFormat(locale, { year: 'numeric', month: '2-digit', day: '2-digit', ...(dayOnly ? { timeZone: 'UTC' } : {}) })
    dayFormats.set(key, f)
  }
  return f.format(ms)
}

export function formatDate(ms: number | null, locale: string): string {
  if (ms === null || !Number.isFinite(ms) || Math.abs(ms) > MAX_TIME_MS) return '—'
  const key = `${locale}|${Math.floor(ms / 60_000)}`
  let text = writtenDates.get(key)
  if (text !== undefined) return text
  let f = dateFormats.get(locale)
  if (!f) {
    f = new Intl.DateTimeFormat(locale, { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' })
    dateFormats.set(locale, f)
  }
  text = f.format(ms)
  if (writtenDates.size >= WRITTEN_MAX) writtenDates.clear()
  writtenDates.set(key, text)
  return text
}

/** What a link leads to: a folder, a file, or nothing that can be reached; null for an item that is no link. */
export type LinkKind = 'dir' | 'file' | 'broken'
export function linkKindOf(e: { isLink?: boolean; linkToDir?: boolean; linkTargetMissing?: boolean }): LinkKind | null {
  if (!e.isLink) return null
  return e.linkTargetMissing ? 'broken' : e.linkToDir ? 'dir' : 'file'
}
/** The same from a link's description (the details of one item). */
export function linkKindOfInfo(link: { kind?: string; targetExists?: boolean; targetKind?: string | null } | null | undefined): LinkKind | null {
  if (!link?.kind) return null
  return !link.targetExists ? 'broken' : link.targetKind === 'dir' ? 'dir' : 'file'
}
const LINK_TYPES: Record<LinkKind, string> = { dir: 'navigator.typeLinkToFolder', file: 'navigator.typeLinkToFile', broken: 'navigator.typeLinkBroken' }
/** The key of a link's kind: "Link to folder", "Link to file", "Broken link". */
export const linkTypeKey = (kind: LinkKind) => LINK_TYPES[kind]

// type labels by extension and language, made once: rows scrolled into view only look them up
const typeLabels = new Map<string, string>()

const SPECIAL_TYPES: Record<string, string> = {
  pipe: 'navigator.typePipe',
  socket: 'navigator.typeSocket',
  charDevice: 'navigator.typeCharDevice',
  blockDevice: 'navigator.typeBlockDevice',
}
/** The key of a pipe's, socket's or device's kind ("Named pipe"); null for anything else. */
export const specialTypeKey = (special: string | null | undefined): string | null => (special && SPECIAL_TYPES[special]) || null

/** "File folder", "{EXT} File", "File", a pipe's, socket's or device's kind or the kind of link for an entry, in the language of `translate`. */
export function typeLabel(
  e: { kind: string; name: string; special?: string; isLink?: boolean; linkToDir?: boolean; linkTargetMissing?: boolean },
  locale: string,
  translate: (key: string, params?: Record<string, unknown>) => string,
): string {
  const link = linkKindOf(e)
  if (link) return translate(linkTypeKey(link))
  // a pipe named "data.txt" is no text file, and holds nothing to open or copy as one
  const special = specialTypeKey(e.special)
  if (special) return translate(special)
  const dot = e.name.lastIndexOf('.')
  const ext = e.kind === 'dir' ? '/' : dot > 0 ? e.name.slice(dot + 1).toLowerCase() : ''
  const key = `${locale}|${ext}`
  let text = typeLabels.get(key)
  if (text === undefined) {
    text = ext === '/' ? translate('navigator.typeFolder') : ext ? translate('navigator.typeFileExt', { ext: ext.toUpperCase() }) : translate('navigator.typeFile')
    typeLabels.set(key, text)
  }
  return text
}

type Translate = (key: string, params?: Record<string, unknown>) => string
export interface DetailTexts {
  locale: string
  type: string
  size: string
  modified: string
}
// the details columns' texts by entry, written the first time the entry is drawn in a language:
// entries are replaced, never changed in place, so a listing's texts are written once
const detailsWritten = new WeakMap<object, DetailTexts>()

/**
 * The size an entry shows: none for a folder, a pipe, a socket, a device, a link to a folder or a
 * link that leads nowhere; the target's size for a link to a file (its type beside says it is a link).
 */
export function shownSize(e: { kind: string; size: number; special?: string; isLink?: boolean; linkToDir?: boolean; linkTargetMissing?: boolean; linkTargetSize?: number }): string {
  const link = linkKindOf(e)
  if (e.kind === 'dir' || (link && link !== 'file') || (!link && specialTypeKey(e.special))) return '—'
  return formatSize(link ? (e.linkTargetSize ?? 0) : e.size)
}

/** The type, size and date columns of an entry in the details view. */
export function detailTexts(
  e: { kind: string; name: string; size: number; modifiedMs: number | null; special?: string; isLink?: boolean; linkToDir?: boolean; linkTargetMissing?: boolean; linkTargetSize?: number },
  locale: string,
  translate: Translate,
): DetailTexts {
  let d = detailsWritten.get(e)
  if (d === undefined || d.locale !== locale) {
    d = { locale, type: typeLabel(e, locale, translate), size: shownSize(e), modified: formatDate(e.modifiedMs, locale) }
    detailsWritten.set(e, d)
  }
  return d
}
