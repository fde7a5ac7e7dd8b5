// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest'
import { setBridge } from '../../src/bridge/invoke'
import { normalizeContributions } from '../../src/shell/contributions'
import { forgetPaletteConfig, isDestructiveRefusal, paletteConfig, readPaletteConfig, toolRuntimePage } from '../../src/palette/tools'

describe('palette configuration', () => {
  it.each([
    ['not an object', 'broken', { schemaVersion: 1, toolActions: {} }],
    ['empty', {}, { schemaVersion: 1, toolActions: {} }],
    ['version not a number', { schemaVersion: '3', toolActions: [] }, { schemaVersion: 1, toolActions: {} }],
    ['version kept, toolActions an array', { schemaVersion: 3, toolActions: [{ enter: 'callCapability' }] }, { schemaVersion: 3, toolActions: {} }],
    [
      'actions read one by one',
      {
        toolActions: {
          run: { enter: 'callCapability', capabilityId: 'go', arguments: { a: [1] } },
          bareArgs: { enter: 'callCapability', capabilityId: 'go', arguments: [1, 2] },
          noCap: { enter: 'callCapability', capabilityId: null, arguments: { a: 1 } },
          emptyCap: { enter: 'callCapability', capabilityId: '' },
          other: { enter: 'somethingElse', capabilityId: 'go' },
          notRecord: 7,
          plain: {},
        },
      },
      {
        schemaVersion: 1,
        toolActions: {
          run: { enter: 'callCapability', capabilityId: 'go', arguments: { a: [1] } },
          bareArgs: { enter: 'callCapability', capabilityId: 'go', arguments: {} },
          noCap: { enter: 'navigate' },
          emptyCap: { enter: 'navigate' },
          other: { enter: 'navigate' },
          notRecord: { enter: 'navigate' },
          plain: { enter: 'navigate' },
        },
      },
    ],
  ])('%s', (_name, raw, want) => {
    expect(readPaletteConfig(raw)).toEqual(want)
  })

  afterEach(() => {
    setBridge(null)
    forgetPaletteConfig()
  })

  it('is read once and kept; a failed read is the empty configuration and is tried again', async () => {
    let n = 0
    let fail = true
    setBridge({
      os: 'linux',
      listen: () => () => {},
      invoke: async (name) => {
        expect(name).toBe('palette_get_config')
        n++
        if (fail) throw new Error('palette_get_config worker failed: gone')
        return JSON.stringify({ schemaVersion: 2, toolActions: { t: { enter: 'callCapability', capabilityId: 'c' } } })
      },
    })
    expect(await paletteConfig()).toEqual({ schemaVersion: 1, toolActions: {} })
    fail = false
    const [a, b] = await Promise.all([paletteConfig(), paletteConfig()])
    expect(a).toEqual({ schemaVersion: 2, toolActions: { t: { enter: 'callCapability', capabilityId: 'c', arguments: {} } } })
    expect(b).toBe(a)
    await paletteConfig()
    expect(n).toBe(2)
  })
})

describe('destructive refusals', () => {
  it.each([
    [new Error('mcp tool error: destructive_blocked: confirm first'), true],
    [new Error('This capability is destructive'), true],
    [{ errorType: 'destructive_blocked', error: 'confirm first' }, true],
    [new Error('mcp tool error: {"errorType":"destructive_blocked"}'), true],
    [new Error('mcp tool error: permission_denied (destructive)'), false],
    [{ errorType: 'permission_denied', error: 'destructive' }, false],
    [new Error('mcp tool error: {"errorType":"permission_denied","error":"destructive_blocked"}'), false],
    [new Error('mcp tool error: it broke'), false],
    ['timeout', false],
  ])('%s -> %s', (err, want) => {
    expect(isDestructiveRefusal(err)).toBe(want)
  })
})

describe('tool-runtime page', () => {
  it('is the contributed extensions section, else a contributed route, else none', () => {
    expect(toolRuntimePage(normalizeContributions({}))).toBeNull()
    expect(toolRuntimePage(normalizeContributions({ extensionsSections: [{ id: 'knowledge', entry: 'builtin:knowledge' }] }))).toBeNull()
    expect(toolRuntimePage(normalizeContributions({ routes: [{ path: '/tools-x', entry: 'builtin:tool-runtime' }] }))).toBe('/tools-x')
    expect(
      toolRuntimePage(normalizeContributions({ routes: [{ path: '/tools-x', entry: 'builtin:tool-runtime' }], extensionsSections: [{ id: 'gw', entry: 'builtin:tool-runtime' }] })),
    ).toBe('/extensions/gw')
  })
})

describe('ranking with a limit', () => {
  it('keeps the same best items, in the same order, as a full ranking', async () => {
    const { rank } = await import('../../src/palette/score')
    const collator = new Intl.Collator('en')
    // many equal scores and equal titles: ties by title, then by position
    const items = Array.from({ length: 2000 }, (_, i) => ({ i, t: `item ${(i * 7919) % 97} of ${i % 3 === 0 ? 'go up' : 'group'}` }))
    for (const [q, fuzzy] of [['gup', true], ['go', false], ['9 of', true], ['zzz', true]] as const) {
      const full = rank(items, q, fuzzy, (x) => [x.t], (x) => x.t, collator)
      expect(rank(items, q, fuzzy, (x) => [x.t], (x) => x.t, collator, 8)).toEqual(full.slice(0, 8))
    }
  })
})

describe('contributed labels', () => {
  it('read as the catalogue translation reads them, in the current language', async () => {
    const { labelText, paletteText } = await import('../../src/palette/labels')
    const { localeReady, setLocale, t } = await import('../../src/services/i18n')
    for (const locale of ['en', 'de']) {
      setLocale(locale)
      await localeReady()
      for (const key of ['paletteTools.executed', 'palette.members', 'extensions.cap.toolRuntime.name', 'Bench command 1', 'palette']) {
        expect(labelText(key), `${locale} ${key}`).toBe(t(key))
      }
      expect(paletteText('palette.unavailable.tools')).toBe(t('palette.unavailable.tools'))
    }
    setLocale('en')
  })
})

describe('contributed palette entries', () => {
  it('are built once per set of contributions, titled in the current language, and run their route', async () => {
    const { createAppRouter } = await import('../../src/shell/routes')
    const { applyContributions, shellCommandItems, shellCommands, shellState } = await import('../../src/shell/shell')
    const { extensionEntries, extensionItems } = await import('../../src/palette/labels')
    const { localeReady, setLocale, t } = await import('../../src/services/i18n')
    const router = createAppRouter({ memory: true })
    await router.push('/navigator')
    const c = normalizeContributions({
      commands: [
        { id: 'pack.open', labelKey: 'commands.settings', route: '/settings' },
        { id: 'pack.noop', labelKey: 'commands.health' },
        { id: 'pack.gone', labelKey: 'commands.ai', route: '/nowhere' },
      ],
      search: [{ id: 'pack.page', labelKey: 'commands.projects', keywords: ['board', 7], route: '/projects' }],
    })
    applyContributions(router, c)
    const heads = Array.from({ length: 24 }, (_, n) => shellCommandItems(router).head(n))
    const contributed = () => shellCommands(router).filter((x) => x.id.startsWith('pack.'))
    expect(contributed().map((x) => x.id)).toEqual(['pack.open', 'pack.noop'])
    expect(shellCommands(router)).toBe(shellCommands(router))
    const [open, noop] = contributed()
    expect(open.group).toBe('View')
    expect(open.keywords).toEqual(['pack.open', '/settings'])
    // made as far as asked, before the whole list is: the first commands, across the shell's own and a pack's, are the list's
    const all = shellCommands(router)
    for (const [n, head] of heads.entries()) expect(head, `head(${n})`).toEqual(all.slice(0, n))
    expect(shellCommandItems(router).all()).toBe(all)
    const [page] = extensionEntries(shellState.contributions)
    expect(extensionEntries(shellState.contributions)).toBe(extensionEntries(c))
    expect(extensionItems(c).head(1)[0]).toBe(page)
    expect(page).toMatchObject({ id: 'pack.page', keywords: ['board'], route: '/projects' })
    const titles: string[] = []
    for (const locale of ['de', 'en']) {
      setLocale(locale)
      await localeReady()
      expect(open.title, locale).toBe(t('commands.settings'))
      // the shell's own commands too, made again for the language
      expect(shellCommandItems(router).head(1)[0].title, locale).toBe(t('commands.goUp'))
      expect(shellCommands(router).find((x) => x.id === 'action.lock-vault-window')?.title, locale).toBe(t('commands.lockVault'))
      expect(page.label, locale).toBe(t('commands.projects'))
      titles.push(open.title)
    }
    expect(titles[0]).not.toBe(titles[1])
    await noop.run()
    expect(router.currentRoute.value.path).toBe('/navigator')
    await open.run()
    expect(router.currentRoute.value.path).toBe('/settings')
  })
})
