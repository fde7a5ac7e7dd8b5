// Pure rules of the file actions: names for multi-rename, texts of failed
// operations, which editors a menu offers, and the paste target.
import { codedErrorOf, errorNumberOf, errorReasonOf, errorText, refusalReasonOf } from '../bridge/invoke'
import { hasText, t } from '../services/i18n'
import { addressText, isAddress } from '../navigator/locations'

/** What every file-operation command answers. */
export interface OpResult {
  ok?: boolean
  paths?: string[]
  error?: string | null
  errorCode?: string | null
  errorParams?: Record<string, unknown> | null
  errorClass?: string | null
  /** The system's cause by its error number ("read_only", "access_denied", ...), when it gave one. */
  errorReason?: string | null
  cancelled?: boolean
}

/** The text of a failed operation: the coded message when one exists, else the error, else the flow's fallback. */
export function opErrorText(r: OpResult | null | undefined, fallback: string): string {
  // an error told only as text may still be one the native half words the same way each time
  const coded = r?.errorCode ? null : codedErrorOf(r?.error)
  const code = r?.errorCode || coded?.code
  // A failure of the system says its cause, which says more than "The operation failed.";
  // an answer told only as text names it by the system's error number.
  const reason = r?.errorReason || errorReasonOf(r?.error) || refusalReasonOf(r?.error)
  const reasonText = reason && hasText(`fileActions.reason.${reason}`) ? t(`fileActions.reason.${reason}`) : ''
  // a failed item of several chosen is named beside the cause, so the user can tell which one it was
  const named = r?.errorParams?.path
  const failedPath = code === 'io_failed' && typeof named === 'string' ? named : ''
  const atPath = (message: string) => (failedPath ? t('fileActions.errorAtPath', { message, path: failedPath }) : message)
  if ((!code || code === 'io_failed') && reasonText) return atPath(reasonText)
  // a program that would not start, or a path that cannot be reached, says why, where the system said
  const because = code && reasonText && hasText(`fileActions.error.${code}_because`) ? `fileActions.error.${code}_because` : ''
  if (code && (because || hasText(`fileActions.error.${code}`))) {
    const message = t(because || `fileActions.error.${code}`, because ? { ...(r?.errorParams ?? {}), reason: reasonText } : r?.errorParams ?? {})
    // such a text names its path, which the words of its code do not: keep it beside them
    return coded?.subject ? t('fileActions.errorAtPath', { message, path: coded.subject }) : atPath(message)
  }
  // a cause the page has no words for is named by its number, never by the system's English
  const number = errorNumberOf(r?.error)
  if (number !== null) return atPath(t('fileActions.reason.unnamed', { number }))
  return r?.error || fallback
}

/** The text of a command that failed with an error text (not an answer record), said as opErrorText says it. */
export function failureText(err: unknown, fallback: string): string {
  return opErrorText({ ok: false, error: errorText(err) }, fallback)
}

/** Stem and extension of a name; a dot at the start or end does not separate. */
export function splitName(name: string): { stem: string; ext: string } {
  const dot = name.lastIndexOf('.')
  if (dot <= 0 || dot === name.length - 1) return { stem: name, ext: '' }
  return { stem: name.slice(0, dot), ext: name.slice(dot + 1) }
}

/**
 * New names when several items are renamed at once, in display order: the first takes the
 * typed name, each further one the typed stem, " (n)" with n its position from 1, and the
 * extension. Stem and extension come from the typed name, or from the item's own name when
 * the typed name lacks them. Items whose name would not change are left out.
 */
export function multiRenameNames(names: string[], typed: string): { index: number; name: string }[] {
  const want = splitName(typed)
  const out: { index: number; name: string }[] = []
  names.forEach((own, i) => {
    const mine = splitName(own)
    const stem = want.stem || mine.stem
    const ext = want.ext || mine.ext
    const base = i === 0 ? (want.ext ? typed : ext ? `${stem}.${ext}` : stem) : `${stem} (${i + 1})`
    const next = i === 0 ? base : ext ? `${base}.${ext}` : base
    if (next !== own) out.push({ index: i, name: next })
  })
  return out
}

export interface EditorRow {
  id: string
  name: string
  enabled?: boolean
  available?: boolean
  foldersOnly?: boolean
  fileExtensions?: string[]
}

/** The editors shown under "Open with…" for an item. */
export function editorsFor(rows: EditorRow[], isDir: boolean, name: string): EditorRow[] {
  const ext = splitName(name).ext.toLowerCase()
  return rows.filter((r) => {
    if (r.available !== true || r.enabled === false) return false
    if (r.foldersOnly) return isDir
    const list = Array.isArray(r.fileExtensions) ? r.fileExtensions : []
    if (!list.length) return true
    if (isDir) return false
    return list.some((x) => x === '*' || x.replace(/^\./, '').toLowerCase() === ext)
  })
}

/** "Extract ZIP" is offered for files whose name ends in .zip, letter case ignored. */
export function canExtract(isDir: boolean, name: string): boolean {
  return !isDir && /\.zip$/i.test(name)
}

/** Drops duplicate sources and those that lie inside another source. */
export function distinctSources(paths: string[], key: (p: string) => string): string[] {
  const keys = paths.map(key)
  const seen = new Set<string>()
  return paths.filter((_, i) => {
    const k = keys[i]
    if (seen.has(k)) return false
    const inside = keys.some((o, j) => j !== i && o !== k && k.startsWith(o === '/' ? '/' : `${o}/`))
    if (inside) return false
    seen.add(k)
    return true
  })
}

export interface Fingerprint {
  size: number
  modifiedMs: number
}

export function sameFingerprints(a: (Fingerprint | null)[] | undefined, b: (Fingerprint | null)[]): boolean {
  if (!a || a.length !== b.length) return false
  return a.every((x, i) => !!x && !!b[i] && x.size === b[i]!.size && x.modifiedMs === b[i]!.modifiedMs)
}

/** The item named in delete texts: its name for one item, else "{count} items". */
export function deleteLabel(paths: string[]): string {
  if (paths.length === 1) return lastName(paths[0])
  return t('fileActions.countItems', { count: paths.length })
}

export function lastName(path: string): string {
  const s = path.replace(/\/+$/, '')
  return s.slice(s.lastIndexOf('/') + 1) || s
}

/**
 * The last name of a path as a listing shows it: for the address the native side gives a path that
 * is not UTF-8 ("file:///x/caf%E9.txt"), its bytes with each invalid run shown as U+FFFD.
 */
export function shownName(path: string): string {
  return isAddress(path) ? addressText(lastName(path)) : lastName(path)
}

export function parentOf(path: string): string {
  const s = path.replace(/\/+$/, '')
  const i = s.lastIndexOf('/')
  return i <= 0 ? '/' : s.slice(0, i)
}

/** The built-in text-document template, as the native side words it. */
export const BUILTIN_TEXT_TEMPLATE = { extension: 'txt', label: 'Text Document', defaultName: 'New Text Document.txt' }

/** A new-file template in the page's language: the built-in text document takes the page's words
 *  for its label and its default name; any other template keeps its own. */
export function templateInLanguage<T extends { extension: string; label: string; defaultName?: string }>(tp: T): T {
  const b = BUILTIN_TEXT_TEMPLATE
  if (tp.extension !== b.extension || tp.label !== b.label || (tp.defaultName ?? b.defaultName) !== b.defaultName) return tp
  return { ...tp, label: t('fileActions.menu.textDocument'), defaultName: t('contextMenu.newFileDefault') }
}
