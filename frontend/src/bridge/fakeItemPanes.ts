// Item panes of the fake bridge: stat, preview and attributes of its in-memory file system,
// and the per-folder view memory beyond load and save.
import type { FakeFsEntry } from './fixtures'

type Handler = (args: Record<string, unknown>) => unknown

export function createFakeItemPanes(fs: Record<string, FakeFsEntry[]>, folderViews: Record<string, unknown>) {
  const norm = (p: unknown) => {
    const t = String(p ?? '').trim()
    return t.length > 1 ? t.replace(/\/+$/, '') : t
  }
  const split = (p: string) => {
    const cut = p.lastIndexOf('/')
    return { dir: cut <= 0 ? '/' : p.slice(0, cut), name: p.slice(cut + 1) }
  }
  const find = (p: string): FakeFsEntry | null => {
    if (p === '/') return { name: '/', kind: 'dir', size: 0, modifiedMs: null }
    const { dir, name } = split(p)
    return fs[dir]?.find((e) => e.name === name) ?? null
  }
  const attrs = new Map<string, { hidden: boolean; readonly: boolean }>()
  /** Sizes and counts below a folder, as the native walk answers them. */
  const walk = (dir: string) => {
    let totalSize = 0
    let fileCount = 0
    let dirCount = 0
    for (const e of fs[dir] ?? []) {
      const child = dir === '/' ? `/${e.name}` : `${dir}/${e.name}`
      if (e.kind === 'dir') {
        dirCount++
        const sub = walk(child)
        totalSize += sub.totalSize
        fileCount += sub.fileCount
        dirCount += sub.dirCount
      } else {
        fileCount++
        totalSize += e.size ?? 0
      }
    }
    return { totalSize, fileCount, dirCount }
  }
  const need = (a: Record<string, unknown>) => {
    const p = norm(a.path)
    const e = find(p)
    if (!e) throw new Error(`Path does not exist: ${p}`)
    return { p, e }
  }
  const handlers: Record<string, Handler> = {
    navigator_stat: (a) => {
      const { p, e } = need(a)
      const at = attrs.get(p) ?? { hidden: !!e.hidden, readonly: false }
      const dir = e.kind === 'dir'
      const w = dir ? walk(p) : null
      return {
        name: e.name,
        path: p,
        kind: e.kind,
        special: e.special ?? null,
        size: dir ? 0 : (e.size ?? 0),
        modifiedMs: e.modifiedMs ?? null,
        createdMs: e.modifiedMs ?? null,
        readonly: at.readonly,
        hidden: at.hidden,
        totalSize: w?.totalSize ?? null,
        fileCount: w?.fileCount ?? null,
        dirCount: w?.dirCount ?? null,
        totalSizeTruncated: false,
        unreadableDirCount: dir ? 0 : null,
        link: null,
      }
    },
    navigator_set_attributes: (a) => {
      const { p } = need(a)
      const v = { hidden: a.hidden === true, readonly: a.readonly === true }
      attrs.set(p, v)
      return v
    },
    preview_load: (a) => {
      const { p, e } = need(a)
      if (e.kind === 'dir') {
        const w = fs[p] ?? []
        return { kind: 'dir', dir: { fileCount: w.filter((x) => x.kind === 'file').length, dirCount: w.filter((x) => x.kind === 'dir').length }, truncated: false, error: null }
      }
      if (/\.(txt|md)$/i.test(e.name)) return { kind: 'text', text: `Contents of ${e.name}`, truncated: false, error: null }
      return { kind: 'unsupported', truncated: false, error: null }
    },
    folder_view_clear: (a) => {
      if (a.path === null || a.path === undefined) for (const k of Object.keys(folderViews)) delete folderViews[k]
      else delete folderViews[String(a.path)]
      return Object.keys(folderViews).length
    },
    folder_view_count: () => Object.keys(folderViews).length,
  }
  return handlers
}
