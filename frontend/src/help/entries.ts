export interface TourStep {
  anchor: string
  titleKey: string
  bodyKey: string
  click?: boolean
}
export interface Tour {
  id: string
  steps: TourStep[]
  enabled: boolean
}
export interface HelpEntry {
  id: string
  titleKey: string
  category: 'browse' | 'organize' | 'connect' | 'ai'
  route: string
  article: string
  tipKey: string
  tour: string
  routes: string[]
  tipEnabled: boolean
  tourEnabled: boolean
  platform?: 'macos' | 'windows'
}

const step = (tour: string, key: string, anchor: string, click = false): TourStep => ({
  anchor,
  titleKey: `tour.${tour}.${key}.title`,
  bodyKey: `tour.${tour}.${key}.body`,
  ...(click ? { click: true } : {}),
})

export const TOURS: Record<string, Tour> = {
  quickstart: { id: 'quickstart', enabled: true, steps: [step('quickstart', 'list', 'tour-navigator-list'), step('quickstart', 'search', 'tour-global-search')] },
  navigator: {
    id: 'navigator',
    enabled: true,
    steps: [step('navigator', 'list', 'tour-navigator-list'), step('navigator', 'path', 'tour-navigator-path'), step('navigator', 'help', 'tour-navigator-help', true)],
  },
  search: {
    id: 'search',
    enabled: true,
    steps: [step('search', 'global', 'tour-global-search'), step('search', 'input', 'tour-search-input', true), step('search', 'scopes', 'tour-search-scopes')],
  },
  'work-groups': {
    id: 'work-groups',
    enabled: true,
    steps: [
      step('workGroups', 'list', 'tour-workgroups-list'),
      step('workGroups', 'create', 'tour-workgroups-create'),
      step('workGroups', 'group', 'tour-workgroups-group', true),
      step('workGroups', 'rename', 'tour-workgroups-rename'),
    ],
  },
  projects: {
    id: 'projects',
    enabled: true,
    steps: [
      step('projects', 'list', 'tour-projects-list'),
      step('projects', 'create', 'tour-projects-create'),
      step('projects', 'group', 'tour-projects-group', true),
      step('projects', 'rename', 'tour-projects-rename'),
    ],
  },
  providers: {
    id: 'providers',
    enabled: true,
    steps: [step('providers', 'gateway', 'tour-providers-gateway'), step('providers', 'backends', 'tour-providers-backends'), step('providers', 'refresh', 'tour-providers-refresh', true)],
  },
  ai: { id: 'ai', enabled: true, steps: [step('ai', 'nav', 'tour-ai-nav'), step('ai', 'panel', 'tour-ai-panel')] },
}

const entry = (e: Omit<HelpEntry, 'tipEnabled' | 'tourEnabled'>): HelpEntry => ({ ...e, tipEnabled: true, tourEnabled: true })

export const HELP_ENTRIES: HelpEntry[] = [
  entry({ id: 'navigator', titleKey: 'help.entries.navigator.title', category: 'browse', route: '/navigator', article: 'navigator', tipKey: 'help.entries.navigator.hint', tour: 'navigator', routes: ['/navigator', '/'] }),
  entry({ id: 'search', titleKey: 'help.entries.search.title', category: 'browse', route: '/settings/discovery', article: 'search', tipKey: 'help.entries.search.hint', tour: 'search', routes: ['/settings/discovery', '/navigator'] }),
  entry({ id: 'work-groups', titleKey: 'help.entries.workGroups.title', category: 'organize', route: '/work-groups', article: 'work-groups', tipKey: 'concepts.workGroups', tour: 'work-groups', routes: ['/work-groups'] }),
  entry({ id: 'projects', titleKey: 'help.entries.projects.title', category: 'organize', route: '/projects', article: 'projects', tipKey: 'concepts.projects', tour: 'projects', routes: ['/projects'] }),
  entry({ id: 'providers', titleKey: 'help.entries.providers.title', category: 'connect', route: '/extensions/providers', article: 'providers', tipKey: 'help.entries.providers.hint', tour: 'providers', routes: ['/extensions/providers', '/providers'] }),
  entry({ id: 'ai', titleKey: 'help.entries.ai.title', category: 'ai', route: '/ai', article: 'ai', tipKey: 'concepts.ai', tour: 'ai', routes: ['/ai'] }),
]

export function entriesFor(mac: boolean): HelpEntry[] {
  return HELP_ENTRIES.filter((e) => !e.platform || e.platform === (mac ? 'macos' : 'windows'))
}

/** Whether an entry applies at a path (the path equals one of its routes or lies below one). */
export function entryApplies(e: HelpEntry, path: string, forHelpList = false): boolean {
  if (forHelpList && (path === '/help' || path.startsWith('/help/'))) return true
  const routes = e.routes.length ? e.routes : [e.route]
  return routes.some((r) => path === r || (r !== '/' && path.startsWith(`${r}/`)))
}
