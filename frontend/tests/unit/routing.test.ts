import { describe, expect, it } from 'vitest'
import { applyContributedRoutes, createAppRouter, startupTarget } from '../../src/shell/routes'
import { isNavActive, normalizeContributions } from '../../src/shell/contributions'

describe('route table', () => {
  it.each([
    ['/', '/navigator'],
    ['/health', '/settings/health'],
    ['/providers', '/extensions/providers'],
    ['/tools', '/extensions/tool-runtime'],
    ['/extensions/overview', '/extensions'],
    ['/settings/extensions', '/extensions/config'],
  ])('%s redirects to %s', async (from, to) => {
    const router = createAppRouter({ memory: true })
    await router.push(from)
    expect(router.currentRoute.value.path).toBe(to)
  })

  it('carries query and fragment through the discovery redirect', async () => {
    const router = createAppRouter({ memory: true })
    await router.push('/discovery?q=report#top')
    expect(router.currentRoute.value.fullPath).toBe('/settings/discovery?q=report#top')
    expect(router.currentRoute.value.name).toBe('discovery')
  })

  it('names every section route and has no catch-all', () => {
    const router = createAppRouter({ memory: true })
    const names = router.getRoutes().map((r) => r.name).filter(Boolean)
    for (const n of ['navigator', 'help', 'work-groups', 'projects', 'ai', 'extensions', 'extensions-knowledge', 'settings', 'settings-about', 'discovery', 'settings-file-types'])
      expect(names).toContain(n)
    expect(router.resolve('/no/such/place').matched).toHaveLength(0)
    // matched by exact path: a trailing segment is not a prefix match
    expect(router.resolve('/projects/extra').matched).toHaveLength(0)
  })

  it.each([
    ['projects', '/projects'],
    ['discovery', '/settings/discovery'],
    ['navigator', '/navigator'],
    ['Projects', '/navigator'],
    [undefined, '/navigator'],
  ])('start page %s goes to %s', (value, path) => {
    expect(startupTarget(value)).toBe(path)
  })
})

describe('active side-navigation item', () => {
  it.each([
    ['/settings', '/settings', true],
    ['/settings', '/settings/about', true],
    ['/settings', '/settingsx', false],
    ['/navigator', '/', true],
    ['/navigator', '/navigator', true],
    ['/extensions', '/extensions/store', true],
    ['/extensions', '/extensionsfoo', false],
    ['/projects', '/work-groups', false],
  ])('target %s at %s: %s', (target, path, active) => {
    expect(isNavActive(target, path)).toBe(active)
  })
})

describe('contributed routes', () => {
  it('adds routes with a built-in entry, ignores others and removes withdrawn ones', async () => {
    const router = createAppRouter({ memory: true })
    applyContributedRoutes(
      router,
      normalizeContributions({
        routes: [
          { path: '/kb', name: 'pack-kb', entry: 'builtin:knowledge' },
          { path: '/remote', name: 'pack-remote', entry: 'remote:thing' },
          { path: '/settings', name: 'pack-shadow', entry: 'builtin:tool-runtime' },
          { path: '/x', name: 'projects', entry: 'builtin:tool-runtime' },
        ],
      }),
    )
    expect(router.hasRoute('pack-kb')).toBe(true)
    expect(router.hasRoute('pack-remote')).toBe(false)
    expect(router.hasRoute('pack-shadow')).toBe(false) // path already taken
    expect(router.resolve('/x').matched).toHaveLength(0) // name already taken
    await router.push('/kb')
    expect(router.currentRoute.value.name).toBe('pack-kb')

    applyContributedRoutes(router, normalizeContributions({}))
    expect(router.hasRoute('pack-kb')).toBe(false)
  })
})
