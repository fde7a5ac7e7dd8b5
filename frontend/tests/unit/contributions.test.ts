import { describe, expect, it } from 'vitest'
import {
  buildSideNav,
  configEntries,
  extensionsSections,
  knownPaths,
  navIcon,
  normalizeContributions,
  paletteCommandOf,
  searchEntryOf,
  type RawContributions,
} from '../../src/shell/contributions'

// every contributed command or search entry the palette lists, in order, as the palette makes them one by one
const paletteCommands = (c: RawContributions) => c.commands.map((r) => paletteCommandOf(r, knownPaths(c))).filter((x) => x !== null)
const searchEntries = (c: RawContributions) => c.search.map((r) => searchEntryOf(r, knownPaths(c))).filter((x) => x !== null)

const ids = (c: unknown) => buildSideNav(normalizeContributions(c)).map((i) => i.id)

describe('contributions record', () => {
  it('turns missing and non-list members into empty lists', () => {
    const c = normalizeContributions({ sideNav: 'x', routes: null, commands: [{ id: 'a' }] })
    expect(c.sideNav).toEqual([])
    expect(c.routes).toEqual([])
    expect(c.commands).toHaveLength(1)
    expect(Object.keys(normalizeContributions(undefined)).sort()).toEqual(
      ['commands', 'config', 'extensionsSections', 'routes', 'search', 'sidecars', 'sideNav'].sort(),
    )
  })

  it('knows the contributed route paths with a built-in entry only', () => {
    const known = knownPaths(normalizeContributions({ routes: [{ path: '/kb', entry: 'builtin:knowledge' }, { path: '/no', entry: 'x' }] }))
    expect(known.has('/kb')).toBe(true)
    expect(known.has('/no')).toBe(false)
    expect(known.has('/settings/open-tools')).toBe(true)
  })
})

describe('side navigation', () => {
  it('keeps the built-in order without contributions', () => {
    expect(ids({})).toEqual(['navigator', 'work-groups', 'projects', 'ai', 'extensions', 'settings'])
  })

  it('rejects unknown targets and built-in ids, sorts by order then id, puts order-less items last', () => {
    const out = ids({
      sideNav: [
        { id: 'zeta', labelKey: 'x', to: '/projects', order: 10 },
        { id: 'alpha', labelKey: 'x', to: '/ai', order: 10 },
        { id: 'nowhere', labelKey: 'x', to: '/not-a-route', order: 1 },
        { id: 'settings', labelKey: 'x', to: '/projects', order: 1 },
        { id: 'tail', labelKey: 'x', to: '/extensions/store' },
        { id: 'kb', labelKey: 'x', to: '/kb', order: 55 },
        { to: '/projects', order: 1 },
      ],
      routes: [{ path: '/kb', name: 'kb', entry: 'builtin:knowledge' }],
    })
    expect(out).toEqual(['navigator', 'alpha', 'work-groups', 'zeta', 'projects', 'ai', 'extensions', 'settings', 'kb', 'tail'])
  })

  it.each([
    ['navigator', 'folderOpen'],
    ['health', 'heartPulse'],
    ['pack-thing', 'folder'],
  ])('icon of %s is %s', (id, icon) => expect(navIcon(id)).toBe(icon))
})

describe('palette, search, sections and config entries', () => {
  it('keeps commands with a known route or none, drops the empty route', () => {
    const cmds = paletteCommands(
      normalizeContributions({
        commands: [
          { id: 'a', labelKey: 'k.a', route: '/projects' },
          { id: 'b', labelKey: 'k.b', route: '' },
          { id: 'c', labelKey: 'k.c', route: '/unknown' },
          { id: 'd', labelKey: 'k.d' },
        ],
      }),
    )
    expect(cmds.map((c) => [c.id, c.route, c.group])).toEqual([
      ['a', '/projects', 'View'],
      ['d', null, 'View'],
    ])
    expect(cmds[0].keywords).toEqual(['a', '/projects'])
  })

  it('retains search entries with id, label key and a known route', () => {
    const out = searchEntries(
      normalizeContributions({
        search: [
          { id: 's1', labelKey: 'l', route: '/extensions/store', keywords: ['x', 3], packId: 'p', packName: 'P' },
          { id: 's2', labelKey: '', route: '/extensions/store' },
          { id: 's3', labelKey: 'l', route: '/elsewhere' },
        ],
      }),
    )
    expect(out).toEqual([{ id: 's1', labelKey: 'l', keywords: ['x'], route: '/extensions/store', packId: 'p', packName: 'P' }])
  })

  it('sorts extension sections by pack then order, config entries by pack, order and id', () => {
    const c = normalizeContributions({
      extensionsSections: [
        { id: 'b2', labelKey: 'l', entry: 'builtin:knowledge', packId: 'b', order: 2 },
        { id: 'a9', labelKey: 'l', entry: 'builtin:tool-runtime', packId: 'a', order: 9 },
        { id: 'b1', labelKey: 'l', entry: 'builtin:knowledge', packId: 'b', order: 1 },
        { id: 'bad', labelKey: 'l', entry: 'external', packId: 'a', order: 0 },
      ],
      config: [
        { id: 'y', settingKey: 'p.y', packId: 'p', order: 1 },
        { id: 'x', settingKey: 'p.x', packId: 'p', order: 1 },
        { id: 'z', settingKey: '', packId: 'p', order: 0 },
        { id: 'w', settingKey: 'o.w', packId: 'o', order: 5 },
      ],
    })
    expect(extensionsSections(c).map((s) => s.id)).toEqual(['a9', 'b1', 'b2'])
    expect(configEntries(c).map((s) => s.id)).toEqual(['w', 'x', 'y'])
  })
})
