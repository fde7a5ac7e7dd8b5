// A stand-in for the desktop shell's bridge: commands are answered from fixtures,
// events can be injected, and every call (window and plug-in operations included) is
// recorded. It lets the whole front end run in a plain browser for tests.
import { bigFolder, capabilities, DEFAULT_SETTINGS_VALUES, depsReport, emptyContributions, fakeFileSystem, openToolRows, settingsSchema, type FakeFsEntry } from './fixtures'
import { createFakeProjects } from './fakeProjects'
import { createFakeDiscovery } from './fakeDiscovery'
import { createFakeFileOps } from './fakeFileOps'
import { createFakeItemPanes } from './fakeItemPanes'
import { createFakeToolRuntime } from './fakeToolRuntime'
import { createFakeAi, type FakeAiConfig } from './fakeAi'
import { createFakeVisits, type FakeVisit } from './fakeVisits'
import type { Bridge } from './invoke'

export type { Bridge }

export interface FakeConfig {
  os?: 'linux' | 'macos'
  /** Values merged over the default settings document. */
  settings?: Record<string, unknown>
  /** Fixed answers by command name (override the built-in fixtures). */
  answers?: Record<string, unknown>
  /** Commands that fail, with their error text. */
  failing?: Record<string, string>
  /** Capability flags merged over the system's record. */
  caps?: Record<string, unknown>
  maximized?: boolean
  reveal?: boolean
  /** Delay in ms before every answer. */
  latency?: number
  /** Extra folders of the fake file system (path -> entries), merged over the built-in ones. */
  folders?: Record<string, FakeFsEntry[]>
  /** Folders filled with this many generated files (path -> count). */
  bigFolders?: Record<string, number>
  networkShares?: { name: string; path: string }[]
  /** Remembered folder views by path. */
  folderViews?: Record<string, unknown>
  /** The work-group document `work_groups_get` starts from. */
  workGroups?: Record<string, unknown>
  /** Companion-service records `managed_dependency_list` starts from. */
  serviceRecords?: Array<Record<string, unknown>>
  /** The AI tooling's starting state. */
  ai?: FakeAiConfig
  /** The recent visits `visit_stats_get` starts from. */
  visits?: FakeVisit[]
  /** Commands that never answer. */
  hang?: string[]
  /** Commands answered late: each is carried out when called, in the order called, as the
   *  native half does, and its answer waits until the test calls `release(name)`. */
  held?: string[]
  /** More paths system-wide search finds, and the folders it starts excluding. */
  discovery?: { paths?: string[]; blacklist?: string[] }
  /** Free and total bytes of volumes by path (`navigator_disk_space` of a path not named fails). */
  diskSpace?: Record<string, { freeBytes: number; totalBytes: number }>
}

type Handler = (args: Record<string, unknown>) => unknown

export interface RecordedCall {
  name: string
  args: Record<string, unknown>
  at: number
  /** The page's clock (performance.now()) when the call was made, comparable with marks and paints. */
  ms: number
}

declare global {
  interface Window {
    __VLR_FAKE_CONFIG__?: FakeConfig
  }
}

export function createFakeBridge(config: FakeConfig = (typeof window !== 'undefined' && window.__VLR_FAKE_CONFIG__) || {}) {
  const os = config.os ?? 'linux'
  const calls: RecordedCall[] = []
  const listeners = new Map<string, Set<(json: string) => void>>()
  const handlers = new Map<string, Handler>()
  const failing = new Map<string, string>(Object.entries(config.failing ?? {}))
  const held = new Map<string, (() => void)[]>((config.held ?? []).map((n) => [n, []]))
  const settings: Record<string, unknown> = { ...DEFAULT_SETTINGS_VALUES, ...(config.settings ?? {}) }
  const state = {
    maximized: config.maximized ?? false,
    visible: false,
    minimized: false,
    quit: false,
    revealAllowed: config.reveal ?? true,
    minSize: null as null | { width: number; height: number },
    size: { width: 1280, height: 800 },
  }

  function emit(event: string, payload: unknown): void {
    const json = JSON.stringify(payload)
    for (const cb of [...(listeners.get(event) ?? [])]) cb(json)
  }

  const doc = () => ({ version: 21, values: { ...settings } })

  const home = os === 'macos' ? '/Users/demo' : '/home/demo'
  const fs: Record<string, FakeFsEntry[]> = { ...fakeFileSystem(home), ...(config.folders ?? {}) }
  for (const [p, n] of Object.entries(config.bigFolders ?? {})) fs[p] = bigFolder(n)
  const norm = (p: unknown) => {
    const t = String(p ?? '').trim()
    return t.length > 1 ? t.replace(/\/+$/, '') : t
  }
  const guard = (p: string) => {
    if (/^dorq:\/\//i.test(p)) throw new Error('navigator_list rejects dorq:// paths; Kernel browse uses native OS paths only')
  }
  const folderViews: Record<string, unknown> = { ...(config.folderViews ?? {}) }


  // ---- managed companion services ----
  const services = (config.serviceRecords ?? []).map((r) => ({ ...r }))
  const serviceNamed = (op: string, a: Record<string, unknown>) => {
    const r = services.find((x) => x.id === a.id)
    if (!r) throw new Error(`managed_dependency ${op}: unknown id '${String(a.id)}'`)
    return r
  }
  let nextServicePid = 4100
  const serviceFakes: Record<string, Handler> = {
    managed_dependency_list: () => services.map((r) => ({ ...r })),
    managed_dependency_check_all_updates: () => services.map((r) => ({ ...r })),
    managed_dependency_check_update: (a) => ({ ...serviceNamed('check', a) }),
    managed_dependency_ensure: (a) => {
      const r = serviceNamed('ensure', a)
      if (r.mode === 'managed' && r.health !== 'healthy') {
        r.spawnedPid = nextServicePid++
        r.health = 'starting'
        setTimeout(() => {
          if (r.health !== 'starting') return
          r.health = 'healthy'
          emit('managed-dependency:health-changed', r.id)
        }, 50)
      }
      return { ...r }
    },
    managed_dependency_stop: (a) => {
      const r = serviceNamed('stop', a)
      if (r.spawnedPid == null) throw new Error('managed_dependency stop: refusing to stop non-self-spawned process')
      r.spawnedPid = null
      r.health = 'unhealthy'
      return { ...r }
    },
  }

  const builtins: Record<string, Handler> = {
    ...serviceFakes,
    // as the native side: `credentials: false` leaves the credential keys out
    settings_get: (a) => {
      const d = doc()
      if (a.credentials === false)
        for (const k of ['power.dorqKnowledgeServiceToken', 'power.dorqKnowledgeSecretAgentToken', 'power.sttApiKey']) delete d.values[k]
      return d
    },
    settings_set: (a) => {
      const patch = a.patch
      if (!patch || typeof patch !== 'object' || Array.isArray(patch)) {
        throw new Error('invalid args `patch` for command `settings_set`: expected a JSON object')
      }
      Object.assign(settings, patch)
      return doc()
    },
    platform_capabilities: () => ({ ...capabilities(os), ...(config.caps ?? {}) }),
    platform_home_dir: () => (os === 'macos' ? '/Users/demo' : '/home/demo'),
    shortcuts_overrides_get: () => ({ overrides: {} }),
    shortcuts_overrides_set: () => null,
    extension_host_list_contributions: () => emptyContributions(),
    vlr_startup_should_reveal: () => {
      const allowed = state.revealAllowed
      state.revealAllowed = false
      return allowed
    },
    vlr_reveal_main_window: () => {
      state.visible = true
      return null
    },
    app_quit: () => {
      state.quit = true
      return null
    },
    health_get: () => ({ ok: true, name: 'Velloran', version: '0.5.0', identifier: 'com.velloran.app', aiAddon: false }),
    settings_schema_get: () => settingsSchema(),
    autostart_set_enabled: () => {
      if (os === 'macos') throw new Error('autostart is not supported on this platform')
      return null
    },
    ide_list_apps: () => openToolRows(),
    favorites_os_hook_status: () => ({ registered: false, note: '' }),
    deps_probe_get: () => depsReport(),
    app_update_status: () => ({ currentVersion: '0.5.0', installSupported: os !== 'macos' }),
    perf_baseline_enabled: () => false,
    perf_baseline_report: () => null,
    app_update_check: () => ({ state: 'none', version: '0.5.0', runningSidecars: [] }),
    navigator_list: (a) => {
      const path = norm(a.path)
      guard(path)
      const entries = fs[path]
      if (!entries) throw new Error(`Path does not exist: ${a.path}`)
      const shown = entries
        .filter((e) => a.showHidden === true || !(e.hidden || e.name.startsWith('.')))
        .map((e) => ({ name: e.name, kind: e.kind, ...(e.special ? { special: e.special } : {}), size: e.size ?? 0, modifiedMs: e.modifiedMs ?? null }))
      const dirCount = shown.filter((e) => e.kind === 'dir').length
      return { path, entries: shown, dirCount, fileCount: shown.length - dirCount }
    },
    navigator_drill_list: (a) => {
      const root = norm(a.path)
      if (!fs[root]) throw new Error(`Path does not exist: ${a.path}`)
      const limit = Number(a.limit ?? 2000)
      const depth = Number(a.depth ?? 2)
      const out: Record<string, unknown>[] = []
      let total = 0
      const walk = (dir: string, rel: string, level: number) => {
        for (const e of fs[dir] ?? []) {
          if (!a.showHidden && (e.hidden || e.name.startsWith('.'))) continue
          const relativePath = rel ? `${rel}/${e.name}` : e.name
          const path = `${dir === '/' ? '' : dir}/${e.name}`
          if (e.kind === 'dir' && level >= depth) continue
          total++
          if (out.length < limit) out.push({ name: e.name, path, kind: e.kind, size: e.size ?? 0, modifiedMs: e.modifiedMs ?? null, relativePath, depth: level })
          if (e.kind === 'dir') walk(path, relativePath, level + 1)
        }
      }
      walk(root, '', 0)
      const dirs = out.filter((e) => e.kind === 'dir').length
      return { path: root, entries: out, dirCount: dirs, fileCount: out.length - dirs, sourceDirCount: dirs, truncated: total > limit, limitReached: false, visited: total }
    },
    file_ops_rename: (a) => {
      const from = String(a.path)
      const cut = from.lastIndexOf('/')
      const dir = cut === 0 ? '/' : from.slice(0, cut)
      const entry = fs[dir]?.find((x) => x.name === from.slice(cut + 1))
      if (!entry) throw new Error(`Path does not exist: ${from}`)
      const name = String(a.newName ?? '')
      if (!name || name.includes('/')) throw new Error(`Invalid name: ${name}`)
      if (!a.replace && fs[dir].some((x) => x.name === name)) throw new Error(`Target already exists: ${name}`)
      entry.name = name
      return { ok: true }
    },
    navigator_search: (a) => {
      const root = norm(a.path)
      const q = String(a.query ?? '').toLowerCase()
      const out: Record<string, unknown>[] = []
      const walk = (dir: string) => {
        for (const e of fs[dir] ?? []) {
          // hidden items are neither matched nor walked into unless asked for, as natively
          if (!a.showHidden && (e.hidden || e.name.startsWith('.'))) continue
          const path = `${dir === '/' ? '' : dir}/${e.name}`
          if (e.name.toLowerCase().includes(q)) out.push({ name: e.name, path, kind: e.kind, size: e.size ?? 0, modifiedMs: e.modifiedMs ?? null })
          if (e.kind === 'dir') walk(path)
        }
      }
      walk(root)
      return { entries: out, truncated: false }
    },
    navigator_search_cancel: () => false,
    navigator_parent: (a) => {
      const p = norm(a.path)
      if (p === '/' || !p.startsWith('/')) return null
      const cut = p.lastIndexOf('/')
      return cut === 0 ? '/' : p.slice(0, cut)
    },
    // ---- navigator drops: copy, move and link on the fake file system; network shares ----
    ...(() => {
      const parentOf = (p: string) => (p.lastIndexOf('/') <= 0 ? '/' : p.slice(0, p.lastIndexOf('/')))
      const take = (p: string) => fs[parentOf(p)]?.find((x) => x.name === p.slice(p.lastIndexOf('/') + 1))
      const transfer = (moving: boolean, link = false) => (a: Record<string, unknown>) => {
        const dest = norm(a.destDir ?? '')
        if (!fs[dest]) return { ok: false, paths: [], error: `Path does not exist: ${dest}` }
        const made: string[] = []
        for (const src of (a.sources as string[]) ?? []) {
          const e = take(norm(src))
          if (!e) return { ok: false, paths: made, error: `Path does not exist: ${src}` }
          let name = e.name
          for (let i = 2; fs[dest].some((x) => x.name === name); i++) name = `${e.name} (${i})`
          fs[dest].push({ ...e, name, kind: link ? 'file' : e.kind })
          if (moving) fs[parentOf(norm(src))] = fs[parentOf(norm(src))].filter((x) => x !== e)
          made.push(`${dest === '/' ? '' : dest}/${name}`)
        }
        return { ok: true, paths: made, error: null }
      }
      return {
        file_ops_copy: transfer(false),
        file_ops_move: transfer(true),
        file_ops_create_shortcuts: transfer(false, true),
        navigator_network_shares: () => config.networkShares ?? [],
        'plugin:drag|start_drag': () => null,
      } as Record<string, Handler>
    })(),
    navigator_default_path: () => home,
    navigator_expand_path: (a) => String(a.path).replace(/%HOME%/gi, home),
    navigator_disk_space: (a) => {
      if (!config.diskSpace) return { path: '/', freeBytes: 42 * 1024 ** 3, totalBytes: 256 * 1024 ** 3 }
      const space = config.diskSpace[String(a.path)]
      if (!space) throw new Error('Path has no volume root')
      return { path: String(a.path), ...space }
    },
    navigator_list_drives: () => [{ letter: '/', path: '/', label: 'System', kind: 'fixed' }],
    navigator_user_folders: () => ({ home, desktop: `${home}/Desktop`, documents: `${home}/Documents`, downloads: `${home}/Downloads`, pictures: `${home}/Pictures`, music: null, videos: null }),
    favorites_get: () => ({ favorites: [] }),
    navigator_shell_places: () => ({ onedrive: null, libraries: [{ id: 'documents', path: `${home}/Documents` }, { id: 'pictures', path: `${home}/Pictures` }], network: [] }),
    folder_view_load: (a) => folderViews[String(a.path)] ?? null,
    folder_view_read_system: () => null,
    folder_view_save: (a) => {
      folderViews[String(a.path)] = a.view
      return null
    },
    // a one-pixel picture for every path: enough to see icons arrive and where they land
    shell_icon_get_many: (a) =>
      ((a.paths as string[]) ?? []).map((p) => ({ path: p, dataUrl: 'data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==', kind: a.preferThumbnail ? 'thumbnail' : 'icon', thumbMiss: null })),
    preview_bridge_invoke: () => ({ success: false, backend: 'none', error: 'Select a local file to preview' }),
    preview_bridge_dismiss: () => null,
    ...createFakeProjects(os === 'macos' ? '/Users/demo' : '/home/demo', config.workGroups),
    ...createFakeDiscovery(home, os === 'macos', config.discovery),
    ...createFakeFileOps(fs),
    ...createFakeAi(home, config.ai),
    ...createFakeVisits(config.visits),
    favorites_list: () => [],
    provider_gateway_status: () => ({ online: false }),
    provider_backends: () => [],
    provider_list: () => ({ entries: [] }),
    provider_preload: () => null,
    knowledge_service_vault_status: () => ({ window: { active: false } }),
    knowledge_service_lock: () => null,
    voice_start: () => null,
    voice_stop: () => null,
    voice_cancel: () => null,
    voice_selftest: () => null,
    'plugin:window|is_maximized': () => state.maximized,
    'plugin:window|maximize': () => {
      state.maximized = true
      return null
    },
    'plugin:window|toggle_maximize': () => {
      state.maximized = !state.maximized
      return null
    },
    'plugin:window|minimize': () => {
      state.minimized = true
      return null
    },
    'plugin:window|show': () => {
      state.visible = true
      return null
    },
    'plugin:window|hide': () => {
      state.visible = false
      return null
    },
    'plugin:window|close': () => {
      // The desktop shell holds the request and hands it to the page.
      setTimeout(() => emit('window:close-requested', {}), 0)
      return null
    },
    'plugin:window|set_min_size': (a) => {
      state.minSize = a as { width: number; height: number }
      return null
    },
    'plugin:window|set_size': (a) => {
      state.size = a as { width: number; height: number }
      return null
    },
    'plugin:window|scale_factor': () => 1,
    'plugin:window|inner_size': () => state.size,
    'plugin:window|set_focus': () => null,
    'plugin:opener|open_url': () => null,
    'plugin:opener|reveal_item_in_dir': () => null,
    // tool runtime and knowledge service
    ...createFakeToolRuntime(),
    // ---- item panes: stat, preview, attributes, folder-view memory ----
    ...createFakeItemPanes(fs, folderViews),
    // search palette: the configuration of tool actions (`command-palette.json`), none by default
    palette_get_config: () => ({ schemaVersion: 1, toolActions: {} }),
  }

  const fake = {
    os,
    // as the shell hands them over on Linux
    errorReasons: { '1': 'access_denied', '2': 'not_found', '5': 'io_error', '13': 'access_denied', '16': 'in_use', '19': 'device_gone', '20': 'not_a_folder', '21': 'is_a_folder', '26': 'in_use', '27': 'file_too_large', '28': 'disk_full', '30': 'read_only', '36': 'name_too_long', '40': 'link_loop', '122': 'quota_exceeded' } as Record<string, string>,
    errorTextCodes: { 'Path does not exist: ': 'path_missing', 'Path is not a directory: ': 'not_a_directory', 'Cannot access path: ': 'path_unreachable', 'Cannot change the permissions of a link: ': 'link_mode', 'Folder listing too large for rclone lsjson: ': 'listing_too_large' } as Record<string, string>,
    calls,
    state,
    settings,
    emit,
    /** Replace the answer of one command. */
    setHandler(name: string, fn: Handler | null) {
      if (fn) handlers.set(name, fn)
      else handlers.delete(name)
    },
    /** Lets the held answers of one command through; later calls answer at once. */
    release(name: string) {
      const waiting = held.get(name) ?? []
      held.delete(name)
      for (const go of waiting) go()
    },
    /** Make one command fail with this text (null: answer normally again). */
    fail(name: string, text: string | null) {
      if (text === null) failing.delete(name)
      else failing.set(name, text)
    },
    callsOf(name: string) {
      return calls.filter((c) => c.name === name)
    },
    listenerCount(event: string) {
      return listeners.get(event)?.size ?? 0
    },
    async invoke(name: string, argsJson: string): Promise<string> {
      const args = argsJson ? (JSON.parse(argsJson) as Record<string, unknown>) : {}
      calls.push({ name, args, at: Date.now(), ms: performance.now() })
      if (config.hang?.includes(name)) await new Promise(() => undefined)
      if (config.latency) await new Promise((r) => setTimeout(r, config.latency))
      else await Promise.resolve()
      const failure = failing.get(name)
      if (failure !== undefined) throw new Error(failure)
      const handler = handlers.get(name) ?? (config.answers && name in config.answers ? () => config.answers![name] : builtins[name])
      if (!handler) throw new Error(`Command ${name} not found`)
      // a handler may answer later, as a slow command does
      const value = await handler(args)
      const queue = held.get(name)
      if (queue) await new Promise<void>((go) => queue.push(go))
      return JSON.stringify(value === undefined ? null : value)
    },
    listen(event: string, cb: (json: string) => void): () => void {
      let set = listeners.get(event)
      if (!set) listeners.set(event, (set = new Set()))
      set.add(cb)
      return () => {
        set!.delete(cb)
      }
    },
  }
  return fake
}
