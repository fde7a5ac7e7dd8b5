import { describe, expect, it } from 'vitest'
import { normalizeContributions } from '../../src/shell/contributions'
import { createAppRouter } from '../../src/shell/routes'
import {
  activeSectionId,
  capabilityStatus,
  configGroups,
  formValue,
  isEmptyValue,
  normalizedValue,
  sectionsOf,
  type PackStatus,
  type ServiceRecord,
} from '../../src/views/ExtensionsView/model'

const pack = (id: string, state: string): PackStatus => ({ id, name: id, version: '1', state, installPath: '/p', lastError: null })
const record = (packId: string, mode: string, health: string): ServiceRecord => ({ id: packId, packId, mode, health })

describe('extensions sections', () => {
  const c = normalizeContributions({
    extensionsSections: [
      { id: 'knowledge', labelKey: 'kb', entry: 'builtin:knowledge', packId: 'b', order: 0 },
      { id: 'tool-runtime', labelKey: 'tr', entry: 'builtin:tool-runtime', packId: 'a', order: 0 },
      { id: 'installed', labelKey: 'x', entry: 'builtin:knowledge', packId: 'a', order: 1 },
      { id: 'odd', labelKey: 'x', entry: 'builtin:unknown', packId: 'a' },
    ],
  })

  it('lists the built-in sections, then the contributed ones with their icons', () => {
    expect(sectionsOf(c).map((s) => [s.id, s.icon, s.route])).toEqual([
      ['overview', 'viewAll', '/extensions'],
      ['installed', 'library', '/extensions/installed'],
      ['store', 'cloud', '/extensions/store'],
      ['config', 'bookOpen', '/extensions/config'],
      ['providers', 'provider', '/extensions/providers'],
      ['tool-runtime', 'terminal', '/extensions/tool-runtime'],
      ['knowledge', 'puzzle', '/extensions/knowledge'],
    ])
  })

  it('routes any section name to the extensions view', () => {
    const router = createAppRouter({ memory: true })
    expect(router.resolve('/extensions/from-a-pack').name).toBe('extensions-section')
    expect(router.resolve('/extensions/store').name).toBe('extensions-store')
  })

  it.each([
    ['/extensions', 'overview'],
    ['/extensions/', 'overview'],
    ['/extensions/overview', 'overview'],
    ['/extensions/store', 'store'],
    ['/extensions/knowledge', 'knowledge'],
    ['/extensions/nothing-here', 'overview'],
  ])('route %s selects %s', (path, id) => {
    expect(activeSectionId(path, sectionsOf(c))).toBe(id)
  })
})

describe('capability status', () => {
  it.each([
    [[], [], 'absent', 'unknown'],
    [[record('k', 'managed', 'healthy')], [], 'managed', 'online'],
    [[record('k', 'managed', 'online')], [pack('k', 'enabled')], 'managed', 'online'],
    [[record('k', 'managed', 'starting')], [], 'managed', 'offline'],
    [[record('k', 'config', 'healthy')], [pack('k', 'enabled')], 'config', 'unknown'],
    [[record('k', 'config', 'healthy')], [pack('k', 'disabled')], 'config', 'online'],
    [[record('k', 'config', 'online')], [], 'config', 'offline'],
    [[record('other', 'managed', 'healthy')], [pack('k', 'installed')], 'absent', 'unknown'],
  ])('%j with packs %j is %s / %s', (records, packs, mode, health) => {
    expect(capabilityStatus('k', records as ServiceRecord[], packs as PackStatus[])).toEqual({ mode, health })
  })
})

describe('pack configuration values', () => {
  it('groups items by pack in order and leaves out items without a setting key', () => {
    const groups = configGroups(
      normalizeContributions({
        config: [
          { id: 'a', settingKey: 'ext.p.a', packId: 'p', packName: 'P', kind: 'secret' },
          { id: 'b', packId: 'p' },
          { id: 'c', settingKey: 'ext.q.c', packId: 'q', packName: 'Q', kind: 'weird' },
          { id: 'd', settingKey: 'ext.p.d', packId: 'p', packName: 'P', kind: 'enum', enumValues: ['x', 1, 'y'] },
        ],
      }),
    )
    expect(groups.map((g) => [g.packId, g.items.map((i) => `${i.id}:${i.kind}`)])).toEqual([
      ['p', ['a:secret', 'd:enum']],
      ['q', ['c:string']],
    ])
    expect(groups[0].items[1].enumValues).toEqual(['x', 'y'])
  })

  it.each([
    ['boolean', true, true],
    ['boolean', 'true', false],
    ['number', 8080, 8080],
    ['number', ' 42 ', 42],
    ['number', 'abc', 0],
    ['number', '', 0],
    ['string', null, ''],
    ['string', 5, '5'],
    ['secret', 'tok', 'tok'],
  ] as const)('a stored %s %j shows as %j', (kind, stored, shown) => {
    expect(formValue(kind, stored)).toEqual(shown)
  })

  it.each([
    ['string', 'power.dorqGatewayUrl', ' http://127.0.0.1:1/// ', 'http://127.0.0.1:1'],
    ['string', 'power.someURL', 'http://x/', 'http://x'],
    ['string', 'ext.p.path', ' /data/ ', '/data/'],
    ['number', 'ext.p.n', '12.5', 12.5],
    ['number', 'ext.p.n', 'x', 0],
    ['boolean', 'ext.p.b', true, true],
  ] as const)('%s %s: %j is saved as %j', (kind, key, value, saved) => {
    expect(normalizedValue(kind, key, value)).toEqual(saved)
  })

  it('treats a trailing slash typed after a saved address as no change', () => {
    const key = 'power.dorqGatewayUrl'
    expect(normalizedValue('string', key, 'http://h:1/')).toEqual(normalizedValue('string', key, 'http://h:1'))
  })

  it.each([
    ['string', '  ', true],
    ['number', '', true],
    ['number', 0, false],
    ['boolean', false, false],
  ] as const)('%s %j counts as empty: %s', (kind, v, empty) => {
    expect(isEmptyValue(kind, v)).toBe(empty)
  })
})
