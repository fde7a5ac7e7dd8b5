// File operations of the fake bridge, acting on its in-memory file system:
// clipboard, transfers with the "keep both" naming, delete/restore, create, archives.
import type { FakeFsEntry } from './fixtures'

type Handler = (args: Record<string, unknown>) => unknown

export function createFakeFileOps(fs: Record<string, FakeFsEntry[]>) {
  const clip = { paths: [] as string[], mode: null as string | null }
  // each item keeps its own place in the Trash, as the freedesktop Trash gives it
  const trash: { path: string; recyclePath: string; entry: FakeFsEntry; children: Record<string, FakeFsEntry[]> }[] = []
  let trashed = 0
  const TRASH_FILES = '/home/demo/.local/share/Trash/files'
  const favorites = new Set<string>()
  const split = (p: string) => {
    const cut = p.lastIndexOf('/')
    return { dir: cut <= 0 ? '/' : p.slice(0, cut), name: p.slice(cut + 1) }
  }
  const join = (d: string, n: string) => (d === '/' ? `/${n}` : `${d}/${n}`)
  const find = (p: string) => {
    const { dir, name } = split(p)
    return fs[dir]?.find((e) => e.name === name) ?? null
  }
  const ok = (paths: string[]) => ({ ok: true, paths, error: null, errorCode: null, errorParams: null, errorClass: null, cancelled: false })
  const missing = (p: string) => ({ ok: false, paths: [], error: `Path does not exist: ${p}`, errorCode: 'path_missing', errorParams: null, errorClass: null, cancelled: false })
  const gone = (p: unknown) => String(p).includes('missing')
  const notThere = (p: unknown, extra: Record<string, unknown> = {}) => ({ success: false, error: `Path not found: ${String(p)}`, ...extra, errorCode: 'path_missing', errorParams: {} })
  /** "name (2).ext", "name (3).ext"… the first free one. */
  const freeName = (dir: string, name: string) => {
    const dot = name.lastIndexOf('.')
    const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, '']
    for (let n = 2; ; n++) {
      const c = `${stem} (${n})${ext}`
      if (!fs[dir]?.some((e) => e.name === c)) return c
    }
  }
  // a folder's contents travel with it: every listed folder under the old path moves to the new one
  const subtree = (p: string) => Object.fromEntries(Object.entries(fs).filter(([k]) => k === p || k.startsWith(`${p}/`)))
  const place = (from: string, to: string, copy: boolean) => {
    for (const [k, v] of Object.entries(subtree(from))) {
      fs[to + k.slice(from.length)] = copy ? v.map((e) => ({ ...e })) : v
      if (!copy) delete fs[k]
    }
  }
  const remove = (p: string) => {
    const { dir, name } = split(p)
    fs[dir] = (fs[dir] ?? []).filter((e) => e.name !== name)
    for (const k of Object.keys(subtree(p))) delete fs[k]
  }
  const transfer = (a: Record<string, unknown>, move: boolean) => {
    const dest = String(a.destDir)
    const out: string[] = []
    for (const src of (a.sources as string[]) ?? []) {
      const entry = find(src)
      if (!entry) return missing(src)
      if (!fs[dest]) fs[dest] = []
      let name = entry.name
      const target = join(dest, name)
      if (move && target === src) {
        out.push(src)
        continue
      }
      if (fs[dest].some((e) => e.name === name)) {
        if (a.conflict === 'skip') continue
        if (a.conflict === 'replace') remove(target)
        else name = freeName(dest, name)
      }
      const to = join(dest, name)
      fs[dest].push({ ...entry, name })
      place(src, to, !move)
      if (move) {
        const { dir } = split(src)
        fs[dir] = fs[dir].filter((e) => e !== entry)
      }
      out.push(to)
    }
    return ok(out)
  }
  const handlers: Record<string, Handler> = {
    file_ops_clipboard_get: () => ({ paths: [...clip.paths], mode: clip.mode }),
    file_ops_clipboard_set: (a) => {
      clip.paths = [...((a.paths as string[]) ?? [])]
      clip.mode = String(a.mode)
      return null
    },
    file_ops_clipboard_clear: () => {
      clip.paths = []
      clip.mode = null
      return null
    },
    file_ops_name_conflict_info: (a) => {
      const name = a.name ?? String(a.source).replace(/\/+$/, '').split('/').pop()
      const e = fs[String(a.destDir)]?.find((x) => x.name === name)
      const src = find(String(a.source))
      return { exists: !!e, typeMismatch: !!e && !!src && e.kind !== src.kind }
    },
    file_ops_name_exists: (a) => !!fs[String(a.destDir)]?.some((x) => x.name === a.name),
    file_ops_copy: (a) => transfer(a, false),
    file_ops_move: (a) => transfer(a, true),
    file_ops_cancel: () => false,
    file_ops_can_recycle: () => [],
    file_ops_delete: (a) => {
      const paths = (a.paths as string[]) ?? []
      for (const p of paths) {
        const entry = find(p)
        if (!entry) return missing(p)
        const recyclePath = `${TRASH_FILES}/${entry.name}${trash.some((x) => x.entry.name === entry.name) ? `.${++trashed}` : ''}`
        trash.push({ path: p, recyclePath, entry: { ...entry }, children: subtree(p) })
        remove(p)
      }
      return ok(paths)
    },
    file_ops_delete_permanent: (a) => {
      for (const p of (a.paths as string[]) ?? []) {
        const i = trash.findIndex((x) => x.recyclePath === p)
        if (i >= 0) trash.splice(i, 1)
        else remove(p)
      }
      return ok((a.paths as string[]) ?? [])
    },
    file_ops_restore: (a) => {
      const out: string[] = []
      for (const p of (a.paths as string[]) ?? []) {
        const i = trash.findIndex((x) => x.path === p || x.recyclePath === p)
        if (i < 0) continue
        const [item] = trash.splice(i, 1)
        const { dir } = split(item.path)
        ;(fs[dir] ??= []).push(item.entry)
        Object.assign(fs, item.children)
        out.push(item.path)
      }
      return ok(out)
    },
    file_ops_recycle_list: () =>
      trash.map((x) => ({ name: x.entry.name, originalPath: x.path, recyclePath: x.recyclePath, originalAddress: x.path, recycleAddress: x.recyclePath })),
    file_ops_fingerprints: (a) => ((a.paths as string[]) ?? []).map((p) => {
      const e = find(p)
      return e ? { size: e.size ?? 0, modifiedMs: e.modifiedMs ?? 0 } : null
    }),
    file_ops_new_templates: () => [
      { extension: 'txt', label: 'Text Document', defaultName: 'New Text Document.txt' },
      { extension: 'md', label: 'Markdown Document', defaultName: 'New Markdown Document.md' },
    ],
    file_ops_create_dir: (a) => {
      const parent = String(a.parent)
      const name = String(a.name)
      if (fs[parent]?.some((e) => e.name === name)) return { ...ok([]), ok: false, error: `'${name}' already exists`, errorCode: 'name_exists', errorParams: { name } }
      ;(fs[parent] ??= []).push({ name, kind: 'dir', modifiedMs: Date.now() })
      fs[join(parent, name)] = []
      return ok([join(parent, name)])
    },
    file_ops_create_file: (a) => {
      const parent = String(a.parent)
      const name = String(a.name)
      if (fs[parent]?.some((e) => e.name === name)) return { ...ok([]), ok: false, error: `'${name}' already exists`, errorCode: 'name_exists', errorParams: { name } }
      ;(fs[parent] ??= []).push({ name, kind: 'file', size: 0, modifiedMs: Date.now() })
      return ok([join(parent, name)])
    },
    archive_compress_zip: (a) => {
      const first = String(((a.paths as string[]) ?? [])[0] ?? '')
      const { dir, name } = split(first)
      const want = `${name.replace(/\.[^.]+$/, '')}.zip`
      const zip = fs[dir]?.some((e) => e.name === want) ? freeName(dir, want) : want
      fs[dir].push({ name: zip, kind: 'file', size: 100, modifiedMs: Date.now() })
      return { ok: true, outputPath: join(dir, zip), message: '' }
    },
    archive_extract_zip: (a) => {
      const { dir, name } = split(String(a.zipPath))
      // beside a folder of the same name the archive goes into the first free "name (2)"
      const stem = name.replace(/\.zip$/i, '')
      const folder = fs[dir]?.some((e) => e.name === stem) ? freeName(dir, stem) : stem
      fs[dir].push({ name: folder, kind: 'dir', modifiedMs: Date.now() })
      fs[join(dir, folder)] = []
      return { ok: true, outputPath: join(dir, folder), message: '' }
    },
    terminal_list_apps: () => [{ id: 'xterm', name: 'XTerm', available: true, supportsElevation: false }],
    // Opening in outside programs: every launch succeeds but of a path named "missing", which is
    // refused as the native side refuses a path that is not there, with the code the page words it by.
    open_in_terminal: (a) => (gone(a.path) ? notThere(a.path, { launcher: null }) : { success: true, error: null, launcher: 'x-terminal-emulator' }),
    open_path_default: (a) => (gone(a.path) ? notThere(a.path) : { success: true, error: null }),
    ide_open_path: (a) => (gone(a.path) ? notThere(a.path) : { success: true, error: null }),
    favorites_contains: (a) => favorites.has(String(a.path)),
    favorites_toggle: (a) => {
      const p = String(a.path)
      const added = !favorites.has(p)
      if (added) favorites.add(p)
      else favorites.delete(p)
      return { added, path: p }
    },
  }
  return handlers
}
