import { createRouter, createWebHistory, createMemoryHistory, type RouteRecordRaw, type Router } from 'vue-router'
import NavigatorView from '../navigator/NavigatorView.vue'
import { lazyViews } from './viewLoaders'

export { applyContributedRoutes, ENTRY_VIEWS, lazyViews } from './viewLoaders'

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

export function startupTarget(page: unknown): string {
  if (page === 'projects') return '/projects'
  if (page === 'discovery') return '/settings/discovery'
  return '/navigator'
}
