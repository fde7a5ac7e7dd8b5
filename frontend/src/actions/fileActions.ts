// The file actions behind the item menu and the navigator's shortcuts: clipboard,
// paste and transfers, rename, new items, delete, undo, archives and opening.
import { reactive } from 'vue'
import { errorText, invoke } from '../bridge/invoke'
import { errorMessage } from '../api/errors'
import { navigatorStore as nav, refresh } from '../navigator/store'
import { refreshFolders as refreshPanes, secondary, secondaryShown } from '../navigator/panes'
import { GUIDE, RECYCLE, isProvider, joinPath, locationKey, locationText } from '../navigator/locations'
import type { Entry } from '../navigator/listing'
import { askConfirm, askConflict, askPrompt, askTransferError, type ConflictAnswer } from '../services/dialogs'
import { t, tn } from '../services/i18n'
import { capability, isMac, platform } from '../services/platform'
import { toast } from '../services/toasts'
import { taskCenter } from '../taskCenter/store'
import {
  BUILTIN_TEXT_TEMPLATE,
  deleteLabel,
  distinctSources,
  failureText,
  lastName,
  multiRenameNames,
  opErrorText,
  parentOf,
  sameFingerprints,
  shownName,
  templateInLanguage,
  type Fingerprint,
  type OpResult,
} from './rules'

export type ClipMode = 'copy' | 'cut' | 'link'

/** What the navigator view lends the actions while it is shown. */
export interface ActionHost {
  /** Entries of the pane in display order. */
  displayOrder(): Entry[]
  /** Scrolls the entry with this path into view. */
  scrollTo?(path: string): void
  /** Starts the inline rename of the entry. */
  startRename?(path: string): void
  openProperties?(path: string): void
}
let host: ActionHost | null = null
export function setActionHost(h: ActionHost | null): void {
  host = h
}

export const clipboard = reactive({ paths: [] as string[], mode: 'copy' as ClipMode })

export type UndoRecord =
  | { kind: 'rename'; currentPath: string; previousName: string }
  | { kind: 'move'; items: { currentPath: string; originalDir: string }[] }
  | { kind: 'copy'; createdPaths: string[]; fingerprints?: (Fingerprint | null)[] }
  | { kind: 'create'; path: string; fingerprint?: (Fingerprint | null)[] }
  | { kind: 'delete'; originalPaths: string[]; recyclePaths?: string[] }

export const undoStack = reactive({ records: [] as UndoRecord[] })

// ---- helpers ------------------------------------------------------------

function plainFolder(p: string): boolean {
  return !!p && p !== GUIDE && p !== RECYCLE && !isProvider(p)
}

async function fingerprintsOf(paths: string[]): Promise<(Fingerprint | null)[] | undefined> {
  try {
    return await invoke<(Fingerprint | null)[]>('file_ops_fingerprints', { paths })
  } catch {
    return undefined
  }
}

// The cached listings of the folders touched go; the first pane is listed again after every
// action, the second one when it shows one of those folders.
const refreshFolders = (folders: string[]) => refreshPanes(folders, { primary: 'always' })

function select(paths: string[]) {
  const shown = new Set(host?.displayOrder().map((e) => locationKey(e.path)) ?? nav.entries.map((e) => locationKey(e.path)))
  const inPane = paths.filter((p) => shown.has(locationKey(p)))
  if (!inPane.length) return
  nav.selection = inPane
  nav.anchor = inPane[0]
  host?.scrollTo?.(inPane[0])
}

/** The folder new items and pastes go to: the menu's base folder, else the drill root or the current folder. */
export function targetFolder(base?: string | null): string | null {
  if (base) return base
  const cur = nav.drill.enabled ? nav.drill.root : nav.currentPath
  return plainFolder(cur) ? cur : null
}

/** The paste target from the keyboard: drill root; the one selected folder; the folder of the one selected file; the current folder. */
export function keyboardPasteTarget(): string | null {
  if (nav.drill.enabled) return nav.drill.root
  if (nav.selection.length === 1) {
    const e = (host?.displayOrder() ?? nav.entries).find((x) => x.path === nav.selection[0])
    if (e) return e.kind === 'dir' ? e.path : parentOf(e.path)
  }
  return targetFolder()
}

// ---- clipboard ----------------------------------------------------------

// Reads that overlap (several focus events at once) share one request.
let clipboardRead: Promise<void> | null = null

export function readClipboard(): Promise<void> {
  clipboardRead ??= fetchClipboard().finally(() => {
    clipboardRead = null
  })
  return clipboardRead
}

async function fetchClipboard(): Promise<void> {
  // Without a system file clipboard (macOS, or a desktop without a display or its clipboard
  // program) the native half answers an empty one: the page's copy is the clipboard then.
  if (platform.loaded && !capability('shellClipboard')) return
  try {
    const r = await invoke<{ paths?: string[]; mode?: string | null }>('file_ops_clipboard_get')
    const mode = r?.mode
    if ((mode === 'copy' || mode === 'cut') && Array.isArray(r.paths) && r.paths.length) {
      clipboard.paths = [...r.paths]
      clipboard.mode = mode
    } else if (clipboard.mode !== 'link') {
      clipboard.paths = []
    }
  } catch {
    /* no native clipboard: the page's copy stands */
  }
}

export async function setClipboard(paths: string[], mode: ClipMode): Promise<void> {
  if (!paths.length) return
  clipboard.paths = [...paths]
  clipboard.mode = mode
  if (mode !== 'link') await invoke('file_ops_clipboard_set', { paths, mode }).catch(() => undefined)
  toast.success(mode === 'copy' ? t('fileActions.copied') : mode === 'cut' ? t('fileActions.cut') : t(isMac() ? 'fileActions.linkedMac' : 'fileActions.linked'))
}

export async function clearClipboard(): Promise<void> {
  clipboard.paths = []
  await invoke('file_ops_clipboard_clear').catch(() => undefined)
}

export async function copyPath(path: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(path)
    toast.success(t('fileActions.pathCopied'))
  } catch (err) {
    toast.error(errorText(err))
  }
}

// ---- transfers ----------------------------------------------------------

export interface TransferOutcome {
  ok: boolean
  paths: string[]
  error?: string
  /** Each source with the paths its command answered. */
  pairs?: { source: string; paths: string[] }[]
  /** Sources left out because they were gone or failed and were skipped at the error question. */
  skipped?: number
  /** The user stopped it: at a name question, or with the task list's Cancel. */
  cancelled?: boolean
}

/** The error classes the transfer asks about (retry, skip or abort), with the text saying why. */
const RETRYABLE: Record<string, string> = { 'in-use': 'transferError.reason.inUse', 'access-denied': 'transferError.reason.accessDenied', 'disk-full': 'transferError.reason.diskFull' }

/** Copies, moves or links the sources into a folder, one command per source, asking about each conflict. */
export async function transfer(sourcesIn: string[], destDir: string, mode: ClipMode): Promise<TransferOutcome> {
  let remembered: ConflictAnswer | null = null
  const sources = distinctSources(sourcesIn, locationKey)
  const kind = mode === 'cut' ? 'move' : mode === 'link' ? 'link' : 'copy'
  const taskId = kind === 'link' ? null : taskCenter.create(kind, sources, destDir)
  const collected: string[] = []
  const pairs: { source: string; paths: string[] }[] = []
  let missing = 0
  let failed = 0
  const end = (out: TransferOutcome): TransferOutcome => {
    // Sources left out make the task a failed one, whatever the others did: its record says
    // what was not done.
    const left: string[] = []
    if (missing) left.push(tn('fileActions.skippedMissing', missing))
    if (failed) left.push(t('fileActions.skippedFailed', { count: failed }))
    if (missing) toast.info(left[0])
    if (failed) toast.error(left[left.length - 1])
    const done = out.ok && !left.length
    // A stopped task says so by its status; its detail keeps only what else was left out.
    const error = done ? null : out.cancelled ? left.join(' ') || null : out.ok ? left.join(' ') : out.error ?? null
    if (taskId) taskCenter.finish(taskId, out.cancelled ? 'cancelled' : done, error, out.paths.length, out.paths)
    return { ...out, pairs, skipped: missing + failed }
  }
  if (taskId && sources.length > 1) {
    // the whole paste's bytes up front: the native side announces each item's as it begins
    const sizes = await fingerprintsOf(sources)
    if (sizes) taskCenter.announce(taskId, sizes.reduce((sum, f) => sum + (f?.size ?? 0), 0))
  }
  const stopped = () => (taskId !== null && taskCenter.cancelRequested(taskId) ? end({ ok: false, paths: collected, error: t('fileActions.cancelled'), cancelled: true }) : null)
  for (const src of sources) {
    const stop = stopped()
    if (stop) return stop
    let name = lastName(src)
    // the native side names every shortcut "<name> - Shortcut.link"
    if (kind === 'link') name = `${name} - Shortcut.link`
    const target = joinPath(destDir, name)
    const ontoItself = locationKey(target) === locationKey(src)
    let conflict: 'keep' | 'replace' | 'skip' = 'keep'
    if (!(kind === 'move' && ontoItself)) {
      let info: { exists?: boolean; typeMismatch?: boolean; sameItem?: boolean } = {}
      try {
        // A copy or move keeps the source's own name, which the native side reads from the source
        // itself: the page cannot spell a name that is not UTF-8.
        info = await invoke('file_ops_name_conflict_info', kind === 'link' ? { destDir, name, source: src } : { destDir, source: src })
      } catch (err) {
        return end({ ok: false, paths: collected, error: errorText(err) })
      }
      // The existing item may be the source itself under another path (a linked view of its
      // folder, a hard link): replacing it would replace the source, so Replace is not offered,
      // and a move is left to the native side, which refuses it.
      const sameItem = ontoItself || info?.sameItem === true
      if (kind === 'move' && sameItem) {
        conflict = 'keep'
      } else if (sameItem || info?.exists) {
        const answer: ConflictAnswer = remembered ?? (await askConflict({ name: kind === 'link' ? name : shownName(src), kindsDiffer: !sameItem && info?.typeMismatch === true, sameItem }))
        if (answer.choice === 'cancel') return end({ ok: false, paths: collected, error: t('fileActions.cancelled'), cancelled: true })
        if (answer.applyToAll) remembered = answer
        conflict = sameItem && answer.choice === 'replace' ? 'skip' : answer.choice
      }
    }
    const command = kind === 'copy' ? 'file_ops_copy' : kind === 'move' ? 'file_ops_move' : 'file_ops_create_shortcuts'
    for (;;) {
      // Cancel may have been pressed while the name question was open
      const stop = stopped()
      if (stop) return stop
      let r: OpResult
      try {
        r = await invoke<OpResult>(command, { sources: [src], destDir, conflict, taskId })
      } catch (err) {
        r = { ok: false, error: errorText(err) }
      }
      if (r?.ok) {
        collected.push(...(r.paths ?? []))
        pairs.push({ source: src, paths: r.paths ?? [] })
        break
      }
      if (r?.cancelled) return end({ ok: false, paths: collected, error: t('fileActions.cancelled'), cancelled: true })
      if (kind === 'move' && r?.errorCode === 'path_missing') {
        // the folder moved into may be what is gone (another program removed it): that fails
        // the transfer, only a gone source is left out
        const [into] = (await fingerprintsOf([destDir])) ?? [undefined]
        if (into === null) return end({ ok: false, paths: collected, error: opErrorText(r, t('fileActions.failed')) })
        missing++
        break
      }
      if (r?.errorClass && r.errorClass in RETRYABLE) {
        const choice = await askTransferError({ name: shownName(src), reason: t(RETRYABLE[r.errorClass]) })
        if (choice === 'retry') {
          if (taskId) taskCenter.retryItem(taskId)
          continue
        }
        if (choice === 'skip') {
          failed++
          break
        }
        // What the earlier commands finished stays as it is, and the failed command has put
        // back what it replaced: nothing is removed here.
        return end({ ok: false, paths: collected, error: opErrorText(r, t('fileActions.aborted')) })
      }
      return end({ ok: false, paths: collected, error: opErrorText(r, t('fileActions.failed')) })
    }
  }
  return end({ ok: true, paths: collected })
}

/** The undo step of a finished transfer: a move goes back to where each item was, a copy goes away. */
async function recordTransferUndo(mode: ClipMode, r: TransferOutcome): Promise<void> {
  if (mode === 'cut') {
    const items = (r.pairs ?? []).flatMap((x) => x.paths.filter((p) => locationKey(p) !== locationKey(x.source)).map((p) => ({ currentPath: p, originalDir: parentOf(x.source) })))
    if (items.length) undoStack.records.push({ kind: 'move', items })
  } else if (mode === 'copy' && r.paths.length) {
    const rec: UndoRecord = { kind: 'copy', createdPaths: r.paths }
    undoStack.records.push(rec)
    rec.fingerprints = await fingerprintsOf(r.paths)
  }
}

/** A drop onto a folder: the same transfer as a paste (conflict questions, task, undo step). */
export async function dropTransfer(mode: 'copy' | 'move' | 'link', sources: string[], destDir: string): Promise<TransferOutcome> {
  const clip: ClipMode = mode === 'move' ? 'cut' : mode
  const r = await transfer(sources, destDir, clip)
  // what a failed transfer did before it failed stays, and can be undone
  await recordTransferUndo(clip, r)
  return r
}

export async function paste(base?: string | null, fromKeyboard = false): Promise<void> {
  await readClipboard()
  if (!clipboard.paths.length) return
  const dest = fromKeyboard && !base ? keyboardPasteTarget() : targetFolder(base)
  if (!dest) return void toast.info(t('fileActions.openFolderFirst'))
  const mode = clipboard.mode
  const sources = [...clipboard.paths]
  const r = await transfer(sources, dest, mode)
  if (!r.ok) {
    // what it did before it failed stays, and can be undone
    await recordTransferUndo(mode, r)
    // a paste the person stopped did what they asked: a notice, not a failure
    if (r.cancelled) toast.info(r.error || t('fileActions.cancelled'))
    else toast.error(r.error || t('fileActions.failed'))
    await refreshFolders([dest, ...(mode === 'cut' ? sources.map(parentOf) : [])])
    return
  }
  if (mode === 'cut') await clearClipboard()
  await recordTransferUndo(mode, r)
  // with every source left out the transfer has said so, and nothing was pasted
  // a paste into a folder other than the one shown (the one chosen folder, from the keyboard) names it
  const shown = nav.drill.enabled ? nav.drill.root : nav.currentPath
  const into = locationKey(dest) !== locationKey(shown)
  if (r.paths.length || !r.skipped) toast.success(into ? t('fileActions.pastedInto', { count: r.paths.length, path: locationText(dest) }) : t('fileActions.pasted', { count: r.paths.length }))
  await refreshFolders([dest, ...(mode === 'cut' ? sources.map(parentOf) : [])])
  select(r.paths)
}

// ---- rename ---------------------------------------------------------------

/**
 * Whether the item's name can be given back as text: a path that is not UTF-8 is listed as its
 * "file:" address, and renaming back to a name typed from it would make a third name, so such a
 * rename records no undo step.
 */
function nameIsText(path: string): boolean {
  return !path.startsWith('file:')
}

/** Commits an inline rename; with several selected items they are all renamed. */
export async function commitRename(path: string, typedRaw: string): Promise<void> {
  const order = host?.displayOrder() ?? nav.entries
  // The field starts with the name as listed: left as it was, it is that name, blanks at its
  // ends and all (a name that is not UTF-8 is listed with stand-ins for its bytes).
  const shown = order.find((e) => e.path === path)?.name ?? lastName(path)
  const flat = typedRaw.replace(/[\r\n]/g, '')
  const typed = flat === shown ? flat : flat.trim()
  if (!typed) return
  const sel = new Set(nav.selection)
  if (nav.selection.length > 1 && sel.has(path)) {
    const items = order.filter((e) => sel.has(e.path))
    const plan = multiRenameNames(items.map((e) => e.name), typed)
    const renamed: string[] = []
    for (const step of plan) {
      const e = items[step.index]
      const r = await invoke<OpResult>('file_ops_rename', { path: e.path, newName: step.name, replace: false }).catch((err) => ({ ok: false, error: errorText(err) }) as OpResult)
      if (!r?.ok) {
        toast.error(opErrorText(r, t('fileActions.failed')))
        await refresh()
        return
      }
      const now = r.paths?.[0] ?? joinPath(parentOf(e.path), step.name)
      if (nameIsText(e.path)) undoStack.records.push({ kind: 'rename', currentPath: now, previousName: e.name })
      renamed.push(now)
    }
    toast.success(t('fileActions.renamedCount', { count: renamed.length }))
    await refresh()
    select(renamed)
    return
  }
  const name = lastName(path)
  if (typed === shown) return
  const dir = parentOf(path)
  let replace = false
  const taken = await invoke<boolean>('file_ops_name_exists', { destDir: dir, name: typed }).catch(() => false)
  if (taken === true) {
    const a = await askConflict({ name: typed })
    if (a.choice !== 'replace') return void (await refresh())
    replace = true
  }
  const r = await invoke<OpResult>('file_ops_rename', { path, newName: typed, replace }).catch((err) => ({ ok: false, error: errorText(err) }) as OpResult)
  if (!r?.ok) {
    toast.error(opErrorText(r, t('fileActions.failed')))
    await refresh()
    return
  }
  const now = r.paths?.[0] ?? joinPath(dir, typed)
  if (nameIsText(path)) undoStack.records.push({ kind: 'rename', currentPath: now, previousName: name })
  toast.success(t('fileActions.renamed'))
  await refresh()
  select([now])
}

// ---- new folder and file ------------------------------------------------

export interface Template {
  extension: string
  label: string
  defaultName?: string
}

export async function readTemplates(): Promise<Template[]> {
  try {
    const list = await invoke<Template[]>('file_ops_new_templates')
    if (Array.isArray(list)) return list.map(templateInLanguage)
  } catch {
    /* the one built-in template below */
  }
  return [templateInLanguage({ ...BUILTIN_TEXT_TEMPLATE })]
}

export async function createItem(kind: 'dir' | 'file', base?: string | null, template?: Template | null): Promise<void> {
  const parent = targetFolder(base)
  if (!parent) return void toast.info(t('fileActions.openFolderFirst'))
  const setting = nav.settings[kind === 'dir' ? 'core.newFolderDefaultName' : 'core.newFileDefaultName']
  let initial = typeof setting === 'string' && setting.trim() ? setting : kind === 'dir' ? t('contextMenu.newFolderDefault') : t('contextMenu.newFileDefault')
  if (template) initial = template.defaultName || `New ${template.extension} file.${template.extension}`
  const answer = await askPrompt({
    title: kind === 'dir' ? t('fileActions.newFolder') : t('fileActions.newFile'),
    label: kind === 'dir' ? t('fileActions.folderName') : t('fileActions.fileName'),
    initialValue: initial,
    confirmLabel: t('fileActions.create'),
    message: nav.drill.enabled && !base ? t('fileActions.createdIn', { path: locationText(parent) }) : undefined,
  })
  const name = answer.value.trim()
  if (!answer.confirmed || !name) return
  const r = await invoke<OpResult>(kind === 'dir' ? 'file_ops_create_dir' : 'file_ops_create_file', { parent, name }).catch(
    (err) => ({ ok: false, error: errorText(err) }) as OpResult,
  )
  if (!r?.ok) return void toast.error(opErrorText(r, t('fileActions.failed')))
  const path = r.paths?.[0] ?? joinPath(parent, name)
  const rec: UndoRecord = { kind: 'create', path }
  undoStack.records.push(rec)
  rec.fingerprint = await fingerprintsOf([path])
  toast.success(kind === 'dir' ? t('fileActions.folderCreated') : t('fileActions.fileCreated'))
  await refreshFolders([parent])
  select([path])
}

// ---- delete -------------------------------------------------------------

interface TrashRow {
  /** Exact places, in the address form the commands take (a name may not be UTF-8). */
  originalAddress: string
  recycleAddress: string
}

/** The Trash's items where the platform can list and restore them, else null. */
async function trashRows(): Promise<TrashRow[] | null> {
  if (!capability('trashListRestore')) return null
  return invoke<TrashRow[]>('file_ops_recycle_list').catch(() => null)
}

/**
 * Moves items to the Trash and records the undo step. Where the Trash can be listed, the step
 * keeps the Trash locations that appeared for these items: restoring by those never picks an
 * older item that was trashed from the same place.
 */
async function trashWithUndo(paths: string[]): Promise<OpResult> {
  const before = await trashRows()
  let fresh: TrashRow[] = []
  // A move that fails part way has put the items before the failing one in the Trash: the
  // task counts those, and the undo step brings them back.
  const r = await deleteTask('file_ops_delete', paths, async (r) => {
    const after = before ? await trashRows() : null
    if (before && after) {
      const old = new Set(before.map((x) => x.recycleAddress))
      const wanted = new Set(paths.map(locationKey))
      fresh = after.filter((x) => !old.has(x.recycleAddress) && wanted.has(locationKey(x.originalAddress)))
    }
    return r?.ok ? null : fresh.map((x) => x.originalAddress)
  })
  if (r?.ok) {
    const rec: UndoRecord = { kind: 'delete', originalPaths: paths }
    if (fresh.length === paths.length) rec.recyclePaths = fresh.map((x) => x.recycleAddress)
    undoStack.records.push(rec)
  } else if (fresh.length) {
    undoStack.records.push({ kind: 'delete', originalPaths: fresh.map((x) => x.originalAddress), recyclePaths: fresh.map((x) => x.recycleAddress) })
  }
  return r
}

/**
 * One delete call as a task. `handled`, given the answer, may name the items a failed call
 * dealt with before it failed (a failure answers none), for the task's count and results.
 */
async function deleteTask(
  command: 'file_ops_delete' | 'file_ops_delete_permanent',
  paths: string[],
  handled?: (r: OpResult) => Promise<string[] | null>,
): Promise<OpResult> {
  const id = taskCenter.create('delete', paths, '')
  const r = await invoke<OpResult>(command, { paths }).catch((err) => ({ ok: false, error: errorText(err) }) as OpResult)
  const done = (await handled?.(r)) ?? r?.paths ?? []
  taskCenter.finish(id, !!r?.ok, r?.ok ? null : opErrorText(r, t('fileActions.failed')), r?.ok ? (r.paths?.length ?? paths.length) : done.length, done)
  return r
}

/**
 * Moves the items to the Trash, or deletes them for good (asked first) when asked to or when the
 * Trash refuses some. `pane` is the pane they were chosen in, whose next row takes the selection.
 */
export async function deleteItems(paths: string[], permanent = false, pane: 'primary' | 'secondary' = 'primary'): Promise<void> {
  if (!paths.length) return
  const name = deleteLabel(paths)
  const order = pane === 'secondary' ? secondaryShown.order() : (host?.displayOrder() ?? nav.entries)
  let refused: string[] = []
  if (!permanent) refused = await invoke<string[]>('file_ops_can_recycle', { paths }).catch(() => [])
  let result: OpResult = { ok: true }
  if (permanent || (Array.isArray(refused) && refused.length)) {
    const a = await askConfirm({
      title: t('fileActions.confirmDelete'),
      message: t('fileActions.confirmPermanent', { name }),
      confirmLabel: t('fileActions.delete'),
      danger: true,
    })
    if (!a.confirmed) return
    const refusedKeys = new Set(refused.map(locationKey))
    const toTrash = permanent ? [] : paths.filter((p) => !refusedKeys.has(locationKey(p)))
    const rest = permanent ? paths : paths.filter((p) => refusedKeys.has(locationKey(p)))
    if (toTrash.length) result = await trashWithUndo(toTrash)
    if (result?.ok) result = await deleteTask('file_ops_delete_permanent', rest)
    if (result?.ok) toast.success(t('fileActions.deletedPermanently'))
  } else {
    // asked as the setting is stored now: another window may have changed it since this one read it
    const stored = await invoke<{ values?: Record<string, unknown> }>('settings_get', { credentials: false }).catch(() => null)
    const confirm = stored?.values && 'power.confirmBeforeDelete' in stored.values ? stored.values['power.confirmBeforeDelete'] : nav.settings['power.confirmBeforeDelete']
    nav.settings['power.confirmBeforeDelete'] = confirm
    if (confirm !== false) {
      const a = await askConfirm({
        title: t('fileActions.confirmDelete'),
        message: t('fileActions.confirmTrash', { name }),
        confirmLabel: t('fileActions.delete'),
        dontAskAgain: true,
      })
      if (!a.confirmed) return
      if (a.dontAskAgain) {
        nav.settings['power.confirmBeforeDelete'] = false
        void invoke('settings_set', { patch: { 'power.confirmBeforeDelete': false } }).catch(() => undefined)
      }
    }
    result = await trashWithUndo(paths)
    if (result?.ok) toast.success(t('fileActions.movedToTrash'))
  }
  if (!result?.ok) toast.error(opErrorText(result, t('fileActions.failed')))
  // the next entry after the last deleted one (else the nearest before) takes the selection
  const gone = new Set(paths.map(locationKey))
  const idx = order.map((e, i) => (gone.has(locationKey(e.path)) ? i : -1)).filter((i) => i >= 0)
  const last = idx.length ? Math.max(...idx) : -1
  const after = order.slice(last + 1).find((e) => !gone.has(locationKey(e.path)))
  const before = order.slice(0, Math.max(0, last)).reverse().find((e) => !gone.has(locationKey(e.path)))
  if (pane === 'primary') nav.selection = []
  void clearClipboard()
  nav.entries = nav.entries.filter((e) => !gone.has(locationKey(e.path)))
  await refreshFolders(paths.map(parentOf))
  const next = after ?? before
  if (pane === 'secondary') {
    secondary.selection = next ? [next.path] : []
    secondary.anchor = next?.path ?? null
  } else if (next) select([next.path])
}

// ---- undo ---------------------------------------------------------------

async function undoOne(rec: UndoRecord): Promise<{ ok: boolean; error?: string; drop?: boolean; cancelled?: boolean; folders: string[] }> {
  switch (rec.kind) {
    case 'rename': {
      const r = await invoke<OpResult>('file_ops_rename', { path: rec.currentPath, newName: rec.previousName, replace: false }).catch((e) => ({ ok: false, error: errorText(e) }) as OpResult)
      return { ok: !!r?.ok, error: opErrorText(r, t('fileActions.failed')), folders: [parentOf(rec.currentPath)] }
    }
    case 'move': {
      const folders: string[] = []
      for (const item of rec.items) {
        const r = await transfer([item.currentPath], item.originalDir, 'cut')
        folders.push(parentOf(item.currentPath), item.originalDir)
        if (!r.ok) return { ok: false, error: r.error, cancelled: r.cancelled, folders }
      }
      return { ok: true, folders }
    }
    case 'copy':
    case 'create': {
      const paths = rec.kind === 'copy' ? rec.createdPaths : [rec.path]
      const was = rec.kind === 'copy' ? rec.fingerprints : rec.fingerprint
      const now = await fingerprintsOf(paths)
      if (!now || !sameFingerprints(was, now)) return { ok: false, drop: true, error: t('fileActions.undoModified'), folders: [] }
      const r = await invoke<OpResult>(rec.kind === 'copy' ? 'file_ops_delete' : 'file_ops_delete_permanent', { paths }).catch((e) => ({ ok: false, error: errorText(e) }) as OpResult)
      return { ok: !!r?.ok, error: opErrorText(r, t('fileActions.failed')), folders: paths.map(parentOf) }
    }
    case 'delete': {
      const id = taskCenter.create('restore', rec.originalPaths, '')
      // One item at a time: an item no longer in the Trash (put back or deleted meanwhile by
      // another program) keeps none of the others from coming back, and a step that stops part
      // way keeps only the items still to come back, so that undoing it again goes on from there.
      const places = rec.recyclePaths ?? rec.originalPaths
      const back: string[] = []
      let failed: OpResult | null = null
      for (let i = 0; i < places.length && !failed; i++) {
        const r = await invoke<OpResult>('file_ops_restore', { paths: [places[i]] }).catch((e) => ({ ok: false, error: errorText(e) }) as OpResult)
        if (r?.ok) back.push(...(r.paths ?? []))
        else if (r?.errorCode !== 'trash_item_missing') {
          failed = r ?? ({ ok: false } as OpResult)
          if (rec.recyclePaths) rec.recyclePaths = places.slice(i)
          else rec.originalPaths = places.slice(i)
        }
      }
      const error = failed ? opErrorText(failed, t('fileActions.failed')) : ''
      taskCenter.finish(id, !failed, failed ? error : null, back.length, back)
      if (!failed && !back.length) return { ok: false, drop: true, folders: [] }
      return { ok: !failed, error, folders: [...rec.originalPaths, ...back].map(parentOf) }
    }
  }
}

/** The folder an undo step changes: where the items go back to, or where the made ones go from. */
function undonePlace(rec: UndoRecord): string {
  switch (rec.kind) {
    case 'rename':
      return parentOf(rec.currentPath)
    case 'move':
      return rec.items[0]?.originalDir ?? ''
    case 'copy':
      return rec.createdPaths[0] ? parentOf(rec.createdPaths[0]) : ''
    case 'create':
      return parentOf(rec.path)
    case 'delete':
      return rec.originalPaths[0] ? parentOf(rec.originalPaths[0]) : ''
  }
}

export async function undo(): Promise<void> {
  const rec = undoStack.records[undoStack.records.length - 1]
  if (!rec) return
  const r = await undoOne(rec)
  if (r.ok || r.drop) {
    const i = undoStack.records.lastIndexOf(rec)
    if (i >= 0) undoStack.records.splice(i, 1)
  }
  // an undo acts where the step was done, which may be a folder not shown now: it is named then
  const place = undonePlace(rec)
  const shown = nav.drill.enabled ? nav.drill.root : nav.currentPath
  if (r.ok) toast.success(place && locationKey(place) !== locationKey(shown) ? t('fileActions.undoneIn', { path: locationText(place) }) : t('fileActions.undone'))
  else if (r.cancelled) toast.info(r.error || t('fileActions.cancelled'))
  else if (r.error) toast.error(r.error)
  if (r.folders.length) await refreshFolders(r.folders)
}

// ---- archives and opening -------------------------------------------------

interface ArchiveAnswer {
  ok?: boolean
  outputPath?: string | null
  message?: string
  errorCode?: string | null
  errorParams?: Record<string, unknown> | null
  errorReason?: string | null
}

/** The text of a failed compression or extraction, in the page's words where its code has some. */
function archiveErrorText(r: ArchiveAnswer | null | undefined): string {
  return opErrorText(r ? { ...r, error: r.message } : r, t('fileActions.failed'))
}

export async function compress(paths: string[]): Promise<void> {
  const r = await invoke<ArchiveAnswer>('archive_compress_zip', { paths, destZip: null }).catch((e): ArchiveAnswer => ({ ok: false, message: errorText(e) }))
  if (r?.ok) toast.success(t('fileActions.compressed', { path: locationText(r.outputPath ?? '') }))
  else toast.error(archiveErrorText(r))
  await refreshFolders(paths.map(parentOf))
  if (r?.ok && r.outputPath) select([r.outputPath])
}

export async function extract(zipPath: string): Promise<void> {
  const r = await invoke<ArchiveAnswer>('archive_extract_zip', { zipPath, destDir: null }).catch((e): ArchiveAnswer => ({ ok: false, message: errorText(e) }))
  if (r?.ok) toast.success(t('fileActions.extracted', { path: locationText(r.outputPath ?? '') }))
  else toast.error(archiveErrorText(r))
  await refreshFolders([parentOf(zipPath)])
  if (r?.ok && r.outputPath) select([r.outputPath])
}

/** Runs an opening command whose answer carries `success` and `error`. */
export async function openWith(command: string, args: Record<string, unknown>): Promise<void> {
  try {
    const r = await invoke<OpResult & { success?: boolean }>(command, args)
    if (r && r.success === false) toast.error(opErrorText(r, t('fileActions.failed')))
  } catch (err) {
    toast.error(failureText(err, t('fileActions.failed')))
  }
}

export async function toggleFavorite(path: string, isDir: boolean): Promise<boolean | null> {
  try {
    const r = await invoke<{ added?: boolean }>('favorites_toggle', { path, isDir })
    toast.success(r?.added ? t('fileActions.favoriteAdded') : t('fileActions.favoriteRemoved'))
    window.dispatchEvent(new CustomEvent('vlr:favorites-changed'))
    return r?.added === true
  } catch (err) {
    toast.error(errorText(err))
    return null
  }
}

export async function addSkill(path: string): Promise<void> {
  try {
    const r = await invoke<[unknown, { name?: string }]>('ai_skills_import', { sourcePath: path, name: null })
    toast.success(t('fileActions.skillAdded', { name: r?.[1]?.name ?? lastName(path) }))
  } catch (err) {
    // a skill code reads as its message from the skills texts, never as the bare code
    const text = errorText(err)
    toast.error(text.includes('AI_SKILL_EXISTS') ? t('fileActions.skillExists', { name: lastName(path) }) : errorMessage(err, 'skills', t))
  }
}
