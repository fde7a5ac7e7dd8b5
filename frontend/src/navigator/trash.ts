// The Trash as a location, where the system's Trash can be listed and restored from: its
// items with the places they came from, put back or deleted for good from here.
import { reactive } from 'vue'
import { errorText, invoke } from '../bridge/invoke'
import { failureText, opErrorText, type OpResult } from '../actions/rules'
import { askConfirm } from '../services/dialogs'
import { t, tn } from '../services/i18n'
import { capability } from '../services/platform'
import { toast } from '../services/toasts'
import { dropCached } from './store'

export interface TrashItem {
  /** The name and places as text to show; a name that is not UTF-8 shows its bytes replaced. */
  name: string
  originalPath: string
  recyclePath: string
  /** The same places exactly, in the address form commands take back: what restore and delete are handed. */
  originalAddress: string
  recycleAddress: string
}

export const trashView = reactive({
  items: [] as TrashItem[],
  /** Selected items, by the exact address of their place in the Trash. */
  selected: new Set<string>(),
  loading: false,
  busy: false,
  /** A sentence saying why the listing is missing; empty when it was read. */
  error: '',
})

/** Whether the Trash opens as a listing in a tab here, rather than in another program. */
export function trashListedHere(): boolean {
  return capability('trashListRestore')
}

let readSeq = 0

/** Reads the Trash again; the selection keeps the items that are still there. */
export async function loadTrash(): Promise<void> {
  const my = ++readSeq
  trashView.loading = true
  let items: TrashItem[] | null = null
  let error = ''
  try {
    const r = await invoke<TrashItem[]>('file_ops_recycle_list')
    items = Array.isArray(r) ? r : []
  } catch (err) {
    error = t('recycleBin.listFailed', { error: failureText(err, t('fileActions.failed')) })
  }
  if (my !== readSeq) return
  trashView.loading = false
  trashView.error = error
  trashView.items = items ?? []
  const present = new Set(trashView.items.map((i) => i.recycleAddress))
  trashView.selected = new Set([...trashView.selected].filter((p) => present.has(p)))
}

export function toggleTrashItem(path: string, only: boolean): void {
  const next = new Set(only ? [] : trashView.selected)
  if (!only && next.has(path)) next.delete(path)
  else next.add(path)
  trashView.selected = next
}

export function selectAllTrash(on: boolean): void {
  trashView.selected = new Set(on ? trashView.items.map((i) => i.recycleAddress) : [])
}

function chosen(paths?: string[]): string[] {
  const want = paths ?? [...trashView.selected]
  const known = new Set(trashView.items.map((i) => i.recycleAddress))
  return want.filter((p) => known.has(p))
}

function parentsOf(paths: string[]): string[] {
  return paths.map((p) => p.slice(0, Math.max(1, p.lastIndexOf('/'))))
}

/** Puts items back where they came from; the first refusal stops the rest and is shown. */
export async function restoreTrash(paths?: string[]): Promise<void> {
  const list = chosen(paths)
  if (!list.length || trashView.busy) return
  trashView.busy = true
  const r = await invoke<OpResult>('file_ops_restore', { paths: list }).catch((err) => ({ ok: false, error: errorText(err), paths: [] }) as OpResult)
  trashView.busy = false
  const back = r?.paths ?? []
  for (const folder of parentsOf(back)) dropCached(folder)
  if (r?.ok) toast.success(tn('recycleBin.restored', back.length || list.length))
  else toast.error(t('recycleBin.restoreFailed', { error: opErrorText(r, t('fileActions.failed')) }))
  await loadTrash()
}

/** Deletes items for good, after asking. */
export async function purgeTrash(paths?: string[]): Promise<void> {
  const list = chosen(paths)
  if (!list.length || trashView.busy) return
  const names = trashView.items.filter((i) => list.includes(i.recycleAddress)).map((i) => i.name)
  const name = names.length === 1 ? `“${names[0]}”` : tn('recycleBin.itemCount', names.length)
  const a = await askConfirm({
    title: t('fileActions.confirmDelete'),
    message: t('fileActions.confirmPermanent', { name }),
    confirmLabel: t('recycleBin.deletePermanently'),
    danger: true,
  })
  if (!a.confirmed) return
  trashView.busy = true
  const r = await invoke<OpResult>('file_ops_delete_permanent', { paths: list }).catch((err) => ({ ok: false, error: errorText(err) }) as OpResult)
  trashView.busy = false
  if (r?.ok) toast.success(t('fileActions.deletedPermanently'))
  else toast.error(t('recycleBin.deleteFailed', { error: opErrorText(r, t('fileActions.failed')) }))
  await loadTrash()
}
