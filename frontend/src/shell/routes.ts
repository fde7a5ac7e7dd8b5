import { createRouter, createWebHistory, createMemoryHistory, type RouteRecordRaw, type Router } from 'vue-router'
import NavigatorView from '../navigator/NavigatorView.vue'
import { contributedRoutes, type BuiltinEntry, type RawContributions } from './contributions'

// Lazily loaded views, one chunk each (with its own style sheet).
export const lazyViews = {
  HelpView: () => import('../views/HelpView/HelpView.vue'),
  WorkGroupsView: () => import('../views/WorkGroupsView/WorkGroupsView.vue'),
  ProjectsView: () => import('../views/ProjectsView/ProjectsView.vue'),
  AiView: () => import('../views/AiView/AiView.vue'),
  ExtensionsView: () => import('../views/ExtensionsView/ExtensionsView.vue'),
  SettingsView: () => import('../views/SettingsView/SettingsView.vue'),
  ToolRuntimeView: () => import('../views/ToolRuntimeView/ToolRuntimeView.vue'),
  KnowledgeView: () => import('../views/KnowledgeView/KnowledgeView.vue'),
}

export const ENTRY_VIEWS: Record<BuiltinEntry, () => Promise<unknown>> = {
  'builtin:tool-runtime': lazyViews.ToolRuntimeView,
  'builtin:knowledge': lazyViews.KnowledgeView,
}

const EXTENSION_SECTIONS = ['installed', 'store', 'providers', 'config', 'tool-runtime', 'knowledge']
const SETTINGS_SECTIONS: [string, string][] = [
  ['health', 'settings-health'],
  ['discovery', 'discovery'],
  ['file-types', 'settings-file-types'],
  ['shortcuts', 'settings-shortcuts'],
  ['favorites', 'settings-favorites'],
  ['open-tools', 'settings-open-tools'],
  ['about', 'settings-about'],
]

export function routeTable(): RouteRecordRaw[] {
  return [
    { path: '/', redirect: '/navigator' },
    { path: '/health', redirect: '/settings/health' },
    { path: '/discovery', redirect: (to) => ({ path: '/settings/discovery', query: to.query, hash: to.hash }) },
    { path: '/navigator', name: 'navigator', component: NavigatorView },
    { path: '/help', name: 'help', component: lazyViews.HelpView },
    { path: '/providers', redirect: '/extensions/providers' },
    { path: '/tools', redirect: '/extensions/tool-runtime' },
    { path: '/work-groups', name: 'work-groups', component: lazyViews.WorkGroupsView },
    { path: '/projects', name: 'projects', component: lazyViews.ProjectsView },
    { path: '/ai', name: 'ai', component: lazyViews.AiView },
    { path: '/extensions', name: 'extensions', component: lazyViews.ExtensionsView },
    { path: '/extensions/overview', redirect: '/extensions' },
    ...EXTENSION_SECTIONS.map((s) => ({
      path: `/extensions/${s}`,
      name: `extensions-${s}`,
      component: lazyViews.ExtensionsView,
    })),
    // Sections that enabled packs contribute; a name no section bears shows the overview.
    { path: '/extensions/:section', name: 'extensions-section', component: lazyViews.ExtensionsView },
    { path: '/settings', name: 'settings', component: lazyViews.SettingsView },
    ...SETTINGS_SECTIONS.map(([s, name]) => ({ path: `/settings/${s}`, name, component: lazyViews.SettingsView })),
    { path: '/settings/extensions', redirect: '/extensions/config' },
  ]
}

export function createAppRouter(opts: { memory?: boolean } = {}): Router {
  return createRouter({
    history: opts.memory ? createMemoryHistory('/') : createWebHistory('/'),
    routes: routeTable(),
    strict: true,
  })
}

const addedByName = new Map<string, string>()

/** Registers the contributed routes with a built-in entry; drops those no longer contributed. */
export function applyContributedRoutes(router: Router, contributions: RawContributions): void {
  const wanted = contributedRoutes(contributions)
  const wantedNames = new Set(wanted.map((r) => r.name))
  for (const [name] of addedByName) {
    if (!wantedNames.has(name) && router.hasRoute(name)) router.removeRoute(name)
    if (!wantedNames.has(name)) addedByName.delete(name)
  }
  for (const r of wanted) {
    if (addedByName.has(r.name)) continue
    if (router.hasRoute(r.name)) continue
    if (router.getRoutes().some((x) => x.path === r.path)) continue
    router.addRoute({ path: r.path, name: r.name, component: ENTRY_VIEWS[r.entry] })
    addedByName.set(r.name, r.path)
  }
}

export function startupTarget(page: unknown): string {
  if (page === 'projects') return '/projects'
  if (page === 'discovery') return '/settings/discovery'
  return '/navigator'
}
