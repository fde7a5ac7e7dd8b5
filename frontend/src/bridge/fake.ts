// A stand-in for the desktop shell's bridge: commands are answered from fixtures,
// events can be injected, and every call (window and plug-in operations included) is
// recorded. It lets the whole front end run in a plain browser for tests.
import { capabilities, DEFAULT_SETTINGS_VALUES, depsReport, emptyContributions, openToolRows, settingsSchema } from './fixtures'
import { createFakeProjects } from './fakeProjects'

export interface Bridge {
  invoke(name: string, argsJson: string): Promise<string>
  listen(event: string, cb: (payloadJson: string) => void): () => void
  os: string
}

export interface FakeConfig {
  os?: 'linux' | 'macos'
  /** Values merged over the default settings document. */
  settings?: Record<string, unknown>
  /** Fixed answers by command name (override the built-in fixtures). */
  answers?: Record<string, unknown>
  /** Commands that fail, with their error text. */
  failing?: Record<string, string>
  maximized?: boolean
  reveal?: boolean
  /** Delay in ms before every answer. */
  latency?: number
}

type Handler = (args: Record<string, unknown>) => unknown

export interface RecordedCall {
  name: string
  args: Record<string, unknown>
  at: number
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

  const builtins: Record<string, Handler> = {
    settings_get: () => doc(),
    settings_set: (a) => {
      const patch = a.patch
      if (!patch || typeof patch !== 'object' || Array.isArray(patch)) {
        throw new Error('invalid args `patch` for command `settings_set`: expected a JSON object')
      }
      Object.assign(settings, patch)
      return doc()
    },
    platform_capabilities: () => capabilities(os),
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
    navigator_default_path: () => (os === 'macos' ? '/Users/demo' : '/home/demo'),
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
    ...createFakeProjects(os === 'macos' ? '/Users/demo' : '/home/demo'),
    visit_stats_get: () => ({ version: 1, entries: [] }),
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
  }

  const fake = {
    os,
    calls,
    state,
    settings,
    emit,
    /** Replace the answer of one command. */
    setHandler(name: string, fn: Handler | null) {
      if (fn) handlers.set(name, fn)
      else handlers.delete(name)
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
      calls.push({ name, args, at: Date.now() })
      if (config.latency) await new Promise((r) => setTimeout(r, config.latency))
      else await Promise.resolve()
      const failure = failing.get(name)
      if (failure !== undefined) throw new Error(failure)
      const handler = handlers.get(name) ?? (config.answers && name in config.answers ? () => config.answers![name] : builtins[name])
      if (!handler) throw new Error(`Command ${name} not found`)
      const value = handler(args)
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
