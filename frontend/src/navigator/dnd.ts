// Dragging entries out of a pane and dropping items on folders: rows, the list background,
// tabs and folder-tree branches all use these handlers.
import { invoke, listen } from '../bridge/invoke'
import { toast } from '../services/toasts'
import { tn, t } from '../services/i18n'
import { isMac, platform } from '../services/platform'
import { navigatorStore as nav } from './store'
import { refreshFolders, secondary } from './panes'
import { locationKey } from './locations'
import {
  INTERNAL_TYPE,
  HOVER_OPEN_MS,
  acceptsDrops,
  dropMode,
  dropRefused,
  dropSources,
  hideDropHint,
  pathFileUrl,
  rememberPressed,
  runTransfer,
  showDropHint,
  type DropMode,
} from './drop'

/** The paths being dragged out of this view (while the drag lasts), for the hint and the refusal. */
let dragging: string[] | null = null

/** A press on an entry: the selection when the entry is in it, else the entry. */
export function pressEntry(path: string, selection: string[]): void {
  rememberPressed(selection.includes(path) ? selection : [path])
}

/**
 * Starts dragging `paths`. The drag carries our own list type and the files' URLs; where the
 * system is not macOS the files go out through the native drag instead, so other programs get them.
 */
export function startDrag(ev: DragEvent, paths: string[]): void {
  dragging = [...paths]
  const dt = ev.dataTransfer
  if (dt) {
    dt.setData(INTERNAL_TYPE, JSON.stringify(paths))
    dt.setData('text/uri-list', paths.map(pathFileUrl).join('\r\n'))
    dt.effectAllowed = 'copyMove'
  }
  if (isMac()) return
  ev.preventDefault()
  void invoke('plugin:drag|start_drag', { item: paths, image: null, options: { mode: 'copy' }, onEvent: 'navigator-drag-end' }).catch((err) =>
    console.error('native file drag-out failed', err),
  )
  void invoke('dnd_arm_outbound_paths', { paths }).catch(() => undefined)
}

// the native drag tells how it ended, dropped here or elsewhere
listen('navigator-drag-end', () => endDrag())

export function endDrag(): void {
  dragging = null
  hideDropHint()
  void invoke('dnd_clear_outbound_paths').catch(() => undefined)
}

const nameOf = (p: string) => (p === '/' ? '/' : p.slice(p.lastIndexOf('/') + 1))

function hoverMode(ev: DragEvent): DropMode {
  const known = dragging !== null || !!ev.dataTransfer?.types.includes(INTERNAL_TYPE)
  return dropMode(ev, known)
}

/** Over a drop target: accepts the drag and shows the hint, or refuses it (effect "none", no hint). */
export function dragOver(ev: DragEvent, target: string): void {
  if (!acceptsDrops(target)) return
  const mode = hoverMode(ev)
  if (dragging && dropRefused(mode, dragging, target)) {
    if (ev.dataTransfer) ev.dataTransfer.dropEffect = 'none'
    hideDropHint()
    return
  }
  ev.preventDefault()
  ev.stopPropagation()
  if (ev.dataTransfer) ev.dataTransfer.dropEffect = mode === 'move' ? 'move' : mode === 'link' ? 'link' : 'copy'
  showDropHint(ev, mode, nameOf(target))
}

export function dragLeave(ev: DragEvent): void {
  const to = ev.relatedTarget as Node | null
  if (!to || !(ev.currentTarget as Node).contains(to)) hideDropHint()
}

const DONE_KEYS: Record<DropMode, string> = { copy: 'navigator.drop.copied', move: 'navigator.drop.moved', link: 'navigator.drop.linked' }

/** Runs the drop onto `target`: the transfer, the toast, a cleared selection and fresh listings of the folders involved. */
export async function dropOn(ev: DragEvent, target: string): Promise<void> {
  hideDropHint()
  if (!acceptsDrops(target) || !ev.dataTransfer) return
  ev.preventDefault()
  ev.stopPropagation()
  const { paths, known: ours } = dropSources(ev.dataTransfer)
  // a native drag out of this view comes back as plain file URLs
  const known = ours || dragging !== null
  dragging = null
  if (!paths.length) return
  const mode = dropMode(ev, known)
  if (dropRefused(mode, paths, target)) return
  const r = await runTransfer(mode, paths, target)
  if (!r.ok) {
    // a drop the person stopped did what they asked: a notice, not a failure
    if (r.cancelled) toast.info(r.error || t('fileActions.cancelled'))
    else toast.error(r.error || t('navigator.drop.failed'))
    return
  }
  // sources left out were toasted by the transfer; the count is of those it did
  const done = paths.length - (r.skipped ?? 0)
  // links made here are symbolic links, and are called so
  const key = mode === 'link' && platform.caps.os === 'linux' ? 'navigator.drop.symlinked' : DONE_KEYS[mode]
  if (done > 0) toast.success(tn(key, done, { name: nameOf(target) }))
  nav.selection = []
  secondary.selection = []
  await refreshFolders([target, ...paths.map((p) => p.slice(0, Math.max(1, p.lastIndexOf('/'))))])
}

/** Calls `open` after the pointer has hovered a drop target for 500 ms (a tab activates, a branch expands). */
export function hoverTimer(): { enter: (open: () => void) => void; leave: () => void } {
  let timer: ReturnType<typeof setTimeout> | null = null
  return {
    enter(open) {
      if (!timer) timer = setTimeout(() => ((timer = null), open()), HOVER_OPEN_MS)
    },
    leave() {
      if (timer) clearTimeout(timer)
      timer = null
    },
  }
}
