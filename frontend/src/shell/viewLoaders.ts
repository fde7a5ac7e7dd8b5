// The one place that loads the views: each lazily, one chunk each (with its own style sheet),
// for the route table and for the routes feature packs contribute. The views import the shell;
// the shell reaches them only through these loaders.
import type { Router } from 'vue-router'
import { contributedRoutes, type BuiltinEntry, type RawContributions } from './contributions'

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

