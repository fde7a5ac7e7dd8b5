// Feature-pack contributions to the navigation, routes, palette and views.
import { invoke } from '../bridge/invoke'

export interface SideNavItem {
  id: string
  labelKey: string
  to: string
  order: number
}
export interface ContributedRoute {
  path: string
  name: string
  entry: BuiltinEntry
}
export interface PaletteCommand {
  id: string
  labelKey: string
  route: string | null
  group: 'View'
  keywords: string[]
}
export interface SearchEntry {
  id: string
  labelKey: string
  keywords: string[]
  route: string
  packId: string
  packName: string
}
export interface ExtensionsSection {
  id: string
  labelKey: string
  entry: BuiltinEntry
  packId: string
  order: number
}
export interface ConfigEntry {
  id: string
  settingKey: string
  packId: string
  order: number
}

export const BUILTIN_ENTRIES = ['builtin:tool-runtime', 'builtin:knowledge'] as const
export type BuiltinEntry = (typeof BUILTIN_ENTRIES)[number]
export const isBuiltinEntry = (v: unknown): v is BuiltinEntry => (BUILTIN_ENTRIES as readonly unknown[]).includes(v)

export const BUILTIN_SIDENAV: readonly Omit<SideNavItem, 'order'>[] = [
  { id: 'navigator', labelKey: 'nav.navigator', to: '/navigator' },
  { id: 'work-groups', labelKey: 'nav.workGroups', to: '/work-groups' },
  { id: 'projects', labelKey: 'nav.projects', to: '/projects' },
  { id: 'ai', labelKey: 'nav.ai', to: '/ai' },
  { id: 'extensions', labelKey: 'nav.extensions', to: '/extensions' },
  { id: 'settings', labelKey: 'nav.settings', to: '/settings' },
]

export const BASE_KNOWN_PATHS: readonly string[] = [
  '/',
  '/health',
  '/navigator',
  '/discovery',
  '/providers',
  '/tools',
  '/work-groups',
  '/projects',
  '/extensions',
  '/settings',
  '/settings/health',
  '/settings/discovery',
  '/settings/shortcuts',
  '/settings/favorites',
  '/settings/open-tools',
  '/settings/extensions',
  '/extensions/installed',
  '/extensions/store',
  '/extensions/providers',
  '/extensions/config',
  '/extensions/tool-runtime',
  '/ai',
]

export interface RawContributions {
  sideNav: unknown[]
  routes: unknown[]
  commands: unknown[]
  sidecars: unknown[]
  config: unknown[]
  search: unknown[]
  extensionsSections: unknown[]
}

const LISTS = ['sideNav', 'routes', 'commands', 'sidecars', 'config', 'search', 'extensionsSections'] as const

export function normalizeContributions(raw: unknown): RawContributions {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>
  const out = {} as RawContributions
  for (const k of LISTS) out[k] = Array.isArray(r[k]) ? (r[k] as unknown[]) : []
  return out
}

export async function fetchContributions(): Promise<RawContributions> {
  try {
    return normalizeContributions(await invoke('extension_host_list_contributions'))
  } catch {
    return normalizeContributions(null)
  }
}

const rec = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {})
const str = (v: unknown): string => (typeof v === 'string' ? v : '')
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null)
const cmpStr = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)

export function contributedRoutes(c: RawContributions): ContributedRoute[] {
  const out: ContributedRoute[] = []
  for (const raw of c.routes) {
    const r = rec(raw)
    const path = str(r.path)
    if (!path || !isBuiltinEntry(r.entry)) continue
    out.push({ path, name: str(r.name) || path, entry: r.entry })
  }
  return out
}

export function knownPaths(c: RawContributions): Set<string> {
  return new Set([...BASE_KNOWN_PATHS, ...contributedRoutes(c).map((r) => r.path)])
}

export function buildSideNav(c: RawContributions): SideNavItem[] {
  const builtinIds = new Set(BUILTIN_SIDENAV.map((x) => x.id))
  const known = knownPaths(c)
  const items: SideNavItem[] = BUILTIN_SIDENAV.map((x, i) => ({ ...x, order: i * 10 }))
  for (const raw of c.sideNav) {
    const r = rec(raw)
    const id = str(r.id)
    const to = str(r.to)
    if (!id || builtinIds.has(id) || !known.has(to)) continue
    items.push({ id, labelKey: str(r.labelKey) || id, to, order: num(r.order) ?? Number.POSITIVE_INFINITY })
  }
  return items.sort((a, b) => (a.order !== b.order ? (a.order < b.order ? -1 : 1) : cmpStr(a.id, b.id)))
}

/** One contributed command as the palette lists it, or null when it is left out (no id, an unknown route). */
export function paletteCommandOf(raw: unknown, known: ReadonlySet<string>): PaletteCommand | null {
  const r = rec(raw)
  const id = str(r.id)
  if (!id) return null
  const hasRoute = typeof r.route === 'string'
  const route = hasRoute ? (r.route as string) : null
  if (route === '') return null
  if (route !== null && !known.has(route)) return null
  return { id, labelKey: str(r.labelKey) || id, route, group: 'View', keywords: [id, ...(route ? [route] : [])] }
}

/** One contributed search entry, or null when it is left out (no id or label, an unknown route). */
export function searchEntryOf(raw: unknown, known: ReadonlySet<string>): SearchEntry | null {
  const r = rec(raw)
  const id = str(r.id)
  const labelKey = str(r.labelKey)
  const route = str(r.route)
  if (!id || !labelKey || !known.has(route)) return null
  const keywords = Array.isArray(r.keywords) ? r.keywords.filter((k): k is string => typeof k === 'string') : []
  return { id, labelKey, keywords, route, packId: str(r.packId), packName: str(r.packName) }
}

export function extensionsSections(c: RawContributions): ExtensionsSection[] {
  const out: ExtensionsSection[] = []
  for (const raw of c.extensionsSections) {
    const r = rec(raw)
    const id = str(r.id)
    const labelKey = str(r.labelKey)
    if (!id || !labelKey || !isBuiltinEntry(r.entry)) continue
    out.push({ id, labelKey, entry: r.entry, packId: str(r.packId), order: num(r.order) ?? 0 })
  }
  return out.sort((a, b) => cmpStr(a.packId, b.packId) || a.order - b.order)
}

export function configEntries(c: RawContributions): ConfigEntry[] {
  const out: ConfigEntry[] = []
  for (const raw of c.config) {
    const r = rec(raw)
    const id = str(r.id)
    const settingKey = str(r.settingKey)
    if (!id || !settingKey) continue
    out.push({ id, settingKey, packId: str(r.packId), order: num(r.order) ?? 0 })
  }
  return out.sort((a, b) => cmpStr(a.packId, b.packId) || a.order - b.order || cmpStr(a.id, b.id))
}

/** Whether a side-navigation item is shown as active at this route path. */
export function isNavActive(target: string, path: string): boolean {
  if (target === '/settings') return path === '/settings' || path.startsWith('/settings/')
  if (target === '/navigator') return path === '/navigator' || path === '/'
  return path === target || path.startsWith(target.endsWith('/') ? target : `${target}/`)
}

export const NAV_ICONS: Record<string, string> = {
  navigator: 'folderOpen',
  discovery: 'search',
  providers: 'cloud',
  'work-groups': 'viewAll',
  projects: 'board',
  ai: 'flash',
  extensions: 'puzzle',
  settings: 'settings',
  health: 'heartPulse',
  help: 'help',
}

export function navIcon(id: string): string {
  return NAV_ICONS[id] ?? 'folder'
}
