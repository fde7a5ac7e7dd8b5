import { afterEach, describe, expect, it } from 'vitest'
import { createFakeBridge } from '../../src/bridge/fake'
import { capabilities, settingsSchema } from '../../src/bridge/fixtures'
import { setBridge } from '../../src/bridge/invoke'
import {
  customTools,
  fallbackRows,
  lenientList,
  moveId,
  nextCustomId,
  parseToolExtensions,
  projectTools,
  visibleToolRows,
  type OpenToolRow,
} from '../../src/services/openTools'
import { fieldsOf, groupFields, patchFor, sectionForPath, valueToSave, type SchemaDefinition } from '../../src/views/SettingsView/schema'
import { chordFromEvent, chordReport } from '../../src/views/SettingsView/shortcutRows'
import { parseTypeExtensions, readTypePins, typePinsText, withTypeField } from '../../src/views/SettingsView/fileTypes'
import { categoryExtensions } from '../../src/navigator/listing'
import { PALETTE_SCOPES, readScopes, toggleScope } from '../../src/services/searchPrefs'
import { createHealthLoader, depText, depTitle, showsActions, summaryOf, type DepItem } from '../../src/views/HealthView/health'
import type { PlatformCapabilities } from '../../src/services/platform'
import { localeReady, setLocale } from '../../src/services/i18n'

const defs = settingsSchema().definitions as unknown as SchemaDefinition[]
const caps = (os: string, extra: Record<string, unknown> = {}) => ({ ...capabilities(os), ...extra }) as PlatformCapabilities

describe('settings form', () => {
  it.each([
    ['/settings', 'power', 'power'],
    ['/settings', 'health', 'core'],
    ['/settings/health', 'core', 'health'],
    ['/settings/discovery', 'core', 'search'],
    ['/settings/file-types', 'core', 'fileTypes'],
    ['/settings/shortcuts', 'core', 'shortcuts'],
    ['/settings/favorites', 'core', 'power'],
    ['/settings/open-tools', 'core', 'openTools'],
    ['/settings/about', 'experimental', 'about'],
  ])('route %s while %s shows %s', (path, current, want) => {
    expect(sectionForPath(path, current as never)).toBe(want)
  })

  it('shows each tier its own keys, without excluded, hidden or platform-hidden ones, in group then key order', () => {
    const keys = (tier: 'core' | 'power' | 'experimental', c: PlatformCapabilities) => fieldsOf(defs, tier, c).map((d) => d.key)
    expect(keys('core', caps('linux', { nativeAutostart: true }))).toEqual([
      'core.language',
      'core.listDensity',
      'core.navigatorViewMode',
      'core.theme',
      'core.closeBehavior',
      'core.defaultLocation',
      'core.launchAtStartup',
      'core.launchAtStartupHidden',
      'core.startupPage',
      'core.newFolderDefaultName',
      'core.showHidden',
      'core.projectsRoot',
    ])
    // without an autostart facility (this Linux build) and on macOS the start-at-login pair goes
    for (const c of [caps('linux'), caps('macos')]) expect(keys('core', c)).not.toContain('core.launchAtStartup')
    // no platform record yet: nothing hidden by platform, excluded keys still out
    const bare = keys('core', { os: '', arch: '', primaryModifier: 'ctrl', pathSeparator: '/' })
    expect(bare).toContain('core.launchAtStartupHidden')
    expect(bare).not.toContain('core.everythingPreferred')
    expect(keys('power', caps('linux'))).toEqual(['power.confirmBeforeDelete', 'power.extraRoots', 'power.maxItems'])
    expect(keys('experimental', caps('linux'))).toEqual(['experimental.previewPane'])
    expect(groupFields(fieldsOf(defs, 'power', caps('linux'))).map((g) => g.group)).toEqual(['safety', 'other'])
  })

  it.each([
    ['boolean', 'core.showHidden', true, undefined, true],
    ['enum', 'core.theme', 'dark', undefined, 'dark'],
    ['string', 'core.defaultLocation', ' /srv ', '/home/demo', ' /srv '],
    ['string', 'core.newFolderDefaultName', '  New folder ', 'New folder', ''],
    ['string', 'core.newFolderDefaultName', 'Folder', 'New folder', 'Folder'],
    ['string', 'power.other', 'New folder', 'New folder', 'New folder'],
    ['stringArray', 'power.extraRoots', ' /a \n\n  /b\n ', undefined, ['/a', '/b']],
  ])('a %s control of %s saves its value', (kind, key, raw, localeDefault, want) => {
    expect(valueToSave(kind, key, raw as never, localeDefault)).toEqual(want)
  })

  it('turning start at login off also turns the hidden start off', () => {
    expect(patchFor('core.launchAtStartup', false)).toEqual({ 'core.launchAtStartup': false, 'core.launchAtStartupHidden': false })
    expect(patchFor('core.launchAtStartup', true)).toEqual({ 'core.launchAtStartup': true })
  })
})

describe('open tools', () => {
  const rows = (n: number): OpenToolRow[] => [
    ...fallbackRows({}).slice(0, n),
    { ...fallbackRows({})[0], id: 'custom:tool-1', name: 'Mine', builtin: false, available: true },
  ]

  it('caps unavailable built-in rows at four until expanded; a query lists every match', () => {
    const all = rows(10)
    const capped = visibleToolRows(all, '', false)
    expect(capped.rows.map((r) => r.id)).toEqual(['vscode', 'cursor', 'trae', 'qoder', 'custom:tool-1'])
    expect(capped.hidden).toBe(6)
    expect(visibleToolRows(all, '', true).rows).toHaveLength(11)
    expect(visibleToolRows(all, '  CODE ', false).rows.map((r) => r.id)).toEqual(['vscode'])
    expect(visibleToolRows(rows(3), '', false).hidden).toBe(0)
  })

  it('reads list settings leniently and custom records by their id', () => {
    expect(lenientList(['a'])).toEqual(['a'])
    expect(lenientList('["a","b"]')).toEqual(['a', 'b'])
    for (const bad of ['', '  ', '{"a":1}', 'not json', 5, null]) expect(lenientList(bad)).toEqual([])
    expect(customTools('[{"id":"custom:tool-2","name":"X","projectOpenMode":"contextFile"},{"name":"no id"},7]')).toEqual([
      {
        id: 'custom:tool-2',
        name: 'X',
        path: '',
        enabled: true,
        supportsProject: false,
        foldersOnly: false,
        projectOpenMode: 'contextFile',
        projectArgs: [],
        fileExtensions: [],
      },
    ])
  })

  it('gives custom tools the smallest free id', () => {
    expect(nextCustomId([])).toBe('custom:tool-1')
    expect(nextCustomId([{ id: 'custom:tool-1' }])).toBe('custom:tool-2')
    expect(nextCustomId([{ id: 'custom:tool-2' }])).toBe('custom:tool-1')
  })

  it.each([
    ['*.PNG, .jpg，webp', ['png', 'jpg', 'webp']],
    ['  ', []],
    ['zip 7z,,tar.gz', ['zip', '7z', 'tar.gz']],
  ])('extensions %j are stored as %j', (text, want) => {
    expect(parseToolExtensions(text)).toEqual(want)
  })

  it('moves a dragged id to its target position', () => {
    expect(moveId(['a', 'b', 'c', 'd'], 'a', 'c')).toEqual(['b', 'c', 'a', 'd'])
    expect(moveId(['a', 'b', 'c', 'd'], 'd', 'b')).toEqual(['a', 'd', 'b', 'c'])
    expect(moveId(['a', 'b'], 'a', 'zz')).toEqual(['a', 'b'])
  })

  it('stands in with the built-in table, settings applied, and picks project tools', () => {
    const fb = fallbackRows({ 'core.openTool.cursor.enabled': false, 'core.openTool.vscode.path': '/x/code' })
    expect(fb).toHaveLength(15)
    expect(fb.every((r) => !r.available && r.builtin && r.resolution === 'none')).toBe(true)
    expect(fb.find((r) => r.id === 'cursor')!.enabled).toBe(false)
    expect(fb.find((r) => r.id === 'vscode')!.configuredPath).toBe('/x/code')
    expect(fb.find((r) => r.id === 'vlc')!.fileExtensions).toContain('opus')
    expect(projectTools([{ ...fb[0], available: true }, { ...fb[6], available: true }, { ...fb[1], available: true, enabled: false }]).map((r) => r.id)).toEqual([
      'vscode',
    ])
  })
})

describe('shortcut chords', () => {
  it('reports chords two functions hold and bindings shadowed by an earlier one', () => {
    expect(chordReport({}).conflicts).toEqual([])
    const r = chordReport({ 'navigator.goUp': [{ ctrl: true, shift: true, key: 'p' }] })
    expect(r.conflicts).toEqual(['Ctrl+Shift+P'])
    expect(Object.values(r.blockedBy)).toEqual(['commandPanel.toggle'])
  })

  it.each([
    [{ key: 'Control', code: 'ControlLeft', ctrlKey: true }, 'control', false, null],
    [{ key: 'k', code: 'KeyK', ctrlKey: true, shiftKey: true }, 'k', false, { key: 'k', ctrl: true, shift: true }],
    [{ key: 'k', code: 'KeyK', metaKey: true }, 'k', true, { key: 'k', ctrl: true }],
    [{ key: 'k', code: 'KeyK', ctrlKey: true }, 'k', true, { key: 'k', meta: true }],
  ])('press %j makes the chord', (ev, key, mac, want) => {
    const e = { ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...ev }
    expect(chordFromEvent(e, mac, key)).toEqual(want)
  })
})

describe('file types and palette defaults', () => {
  it('pins typed categories and drops emptied ones', () => {
    expect(parseTypeExtensions(' .PNG, jpg;webp  png')).toEqual(['png', 'jpg', 'webp'])
    let pins = withTypeField({}, 'image', '.PNG, jpg')
    expect(typePinsText(pins)).toBe('{"image":["png","jpg"]}')
    pins = withTypeField(pins, 'image', ' , ')
    expect(typePinsText(pins)).toBe('')
    expect(readTypePins('{"code":["RS"],"bogus":["x"],"video":[]}')).toEqual({ code: ['rs'] })
    for (const bad of ['', '[1]', '{oops', 3]) expect(readTypePins(bad)).toEqual({})
    // a category given as one text pins what the navigator's filter then uses
    const stored = '{"image":".PNG; webp","code":"  "}'
    expect(readTypePins(stored)).toEqual({ image: ['png', 'webp'] })
    expect([...categoryExtensions(stored).image]).toEqual(readTypePins(stored).image)
  })

  it('unticking the only active scope turns every scope on and removes the stored list', () => {
    expect(readScopes(null)).toEqual([...PALETTE_SCOPES])
    expect(readScopes('["files","nope"]')).toEqual(['files'])
    expect(toggleScope(['files'], 'files')).toEqual({ active: [...PALETTE_SCOPES], stored: null })
    expect(toggleScope(['files'], 'commands')).toEqual({ active: ['commands', 'files'], stored: '["commands","files"]' })
    expect(toggleScope([...PALETTE_SCOPES].filter((s) => s !== 'tools'), 'tools').stored).toBeNull()
  })
})

describe('health view', () => {
  afterEach(() => setBridge(null))
  const item = (over: Partial<DepItem>): DepItem => ({ id: 'x', kind: 'optional', status: 'ok', title: 'Own', detail: 'd', fix: 'f', ...over })

  it('finds titles, details and fixes in the catalogue before the item', () => {
    expect(depTitle(item({ id: 'rclone' }))).toBe('rclone CLI')
    expect(depTitle(item({ id: 'not_in_catalogue' }))).toBe('Own')
    expect(depText(item({ id: 'quicklook', status: 'missing' }), 'detail')).toMatch(/^Quick Look is unavailable/)
    expect(depText(item({ id: 'quicklook', status: 'starting' }), 'fix')).toBe('No action needed unless previews fail.')
    expect(depText(item({ id: 'rclone', detail: 'on PATH' }), 'detail')).toBe('on PATH')
    expect(showsActions(item({ actionable: true, unavailableReason: 'both' }))).toBe(false)
    expect(showsActions(item({ actionable: true, unavailableReason: 'configOnly' }))).toBe(true)
    expect(summaryOf({ items: [], requiredOk: false, missingRequired: 1, missingOptional: 3 }).tone).toBe('error')
    expect(summaryOf({ items: [], requiredOk: true, missingRequired: 0, missingOptional: 2 }).tone).toBe('warn')
  })

  // [language, missing required dependencies, the banner's words]
  it.each([
    ['en', 1, '1 required dependency missing — install'],
    ['en', 3, '3 required dependencies missing — install'],
    ['de', 1, '1 erforderliche Abhängigkeit fehlt —'],
    ['de', 3, '3 erforderliche Abhängigkeiten fehlen —'],
    ['fr', 2, '2 dépendances requises manquantes — installez-les'],
    ['ja', 2, '必須の依存関係が 2 件ありません'],
  ])('the banner in %s counts %i missing required dependencies in the right number', async (locale, count, words) => {
    setLocale(locale)
    await localeReady()
    try {
      expect(summaryOf({ items: [], requiredOk: false, missingRequired: count, missingOptional: 0 }).text).toContain(words)
    } finally {
      setLocale('en')
      await localeReady()
    }
  })

  it('drops the answers of an older load', async () => {
    const waiting: ((v: unknown) => void)[] = []
    const call = <T>(name: string) =>
      new Promise<T>((resolve) => waiting.push((v) => resolve((name === 'health_get' ? v : { items: [], requiredOk: true, missingRequired: 0, missingOptional: 0, tag: v }) as T)))
    const loader = createHealthLoader(call)
    const first = loader.load()
    const second = loader.load()
    // the second load answers first, then the first one's late answers arrive
    waiting[2]({ ok: true, version: 'new' })
    waiting[3]('new')
    waiting[0]({ ok: true, version: 'old' })
    waiting[1]('old')
    await Promise.all([first, second])
    expect(loader.state.health?.version).toBe('new')
    expect((loader.state.report as unknown as { tag: string }).tag).toBe('new')
    expect(loader.state.pending).toBe(0)
  })

  it('shows the failure of start and stop and reloads after success', async () => {
    const fake = createFakeBridge({ failing: { managed_dependency_stop: 'Command managed_dependency_stop not found' } })
    fake.setHandler('managed_dependency_ensure', () => null)
    setBridge(fake)
    const loader = createHealthLoader()
    await loader.act('dorq_gateway', 'start')
    expect(fake.callsOf('managed_dependency_ensure')[0].args).toEqual({ id: 'dorq_gateway' })
    expect(fake.callsOf('deps_probe_get')).toHaveLength(1)
    await loader.act('dorq_gateway', 'stop')
    expect(loader.state.itemErrors.dorq_gateway).toBe('Operation failed: Command managed_dependency_stop not found')
    expect(loader.state.busy.dorq_gateway).toBeUndefined()
  })
})
