import { describe, expect, it } from 'vitest'
import {
  enumValue,
  formFields,
  initialArguments,
  isDestructive,
  isDestructiveBlocked,
  numberFieldValue,
  readCapabilities,
  readConfig,
  readManaged,
  readTools,
  shownGatewayUrl,
  toolMatches,
  usesJsonMode,
  withDefaults,
} from '../../src/api/toolRuntime'
import { findMarkers, knowledgeErrorText, readSearch } from '../../src/api/knowledge'
import { knowledgeFailureText } from '../../src/views/KnowledgeView/failure'

describe('tool runtime records', () => {
  it('reads tools and capabilities leniently, dropping those without an id', () => {
    expect(readTools({ tools: [{ id: 't' }, { name: 'no id' }, { id: 5 }, { id: 'u', name: 'U', kind: 'fs', description: 'd' }] })).toEqual([
      { id: 't', name: 't', kind: 'unknown', description: '', status: '' },
      { id: 'u', name: 'U', kind: 'fs', description: 'd', status: '' },
    ])
    expect(readTools('nope')).toEqual([])
    const caps = readCapabilities({
      capabilities: [{ name: 'by-name', inputSchema: [] }, { capabilityId: 'x', risk: 7 }, { description: 'neither' }, { capabilityId: 'd', risk: 'destructive', inputSchema: { type: 'object' } }],
    })
    expect(caps.map((c) => [c.capabilityId, c.name, c.risk, c.inputSchema])).toEqual([
      ['by-name', 'by-name', 'write', null],
      ['x', 'x', 'write', null],
      ['d', 'd', 'destructive', { type: 'object' }],
    ])
  })

  it('takes the managed address over the configured one', () => {
    const cfg = readConfig({ baseUrl: 'http://h:1', preferAttach: 'x' })
    expect(cfg).toEqual({ baseUrl: 'http://h:1', preferAttach: true, autoStartSidecar: false })
    const managed = readManaged([{ id: 'other', mode: 'managed' }, { id: 'x', packId: 'dorq.tool-runtime', mode: 'managed', baseUrl: 'http://m:2' }])
    expect(shownGatewayUrl(managed, cfg)).toBe('http://m:2')
    expect(shownGatewayUrl(readManaged([{ id: 'dorq.tool-runtime', mode: 'config', baseUrl: 'http://m:2' }]), cfg)).toBe('http://h:1')
    expect(shownGatewayUrl(readManaged('broken'), null)).toBe('http://127.0.0.1:18778')
  })

  it('filters tools over name, id, kind and description ignoring case', () => {
    const tool = { id: 'files', name: 'File tools', kind: 'fs', description: 'Look at things', status: '' }
    for (const [f, hit] of [['FILES', true], ['  fs ', true], ['things', true], ['tools files', true], ['things files', false], ['zzz', false]] as const) {
      expect(toolMatches(tool, f)).toBe(hit)
    }
  })
})

describe('capability form', () => {
  it('switches to JSON for schemas it cannot show as fields', () => {
    const cases: [unknown, boolean][] = [
      [{ type: 'object' }, true],
      [{ properties: { a: { type: 'string' }, b: { type: 'object' } } }, true],
      [{ properties: { a: { type: ['integer', 'null'] }, b: { enum: [1, 'x'] }, c: { type: 'boolean' } } }, false],
      [{ properties: { a: { enum: [] } } }, true],
      [{ properties: {} }, false],
    ]
    for (const [schema, json] of cases) expect(usesJsonMode(schema as Record<string, unknown>)).toBe(json)
  })

  it('labels fields and picks their control', () => {
    const fields = formFields({
      properties: { n: { type: ['integer', 'null'], title: 'Count' }, e: { enum: ['a', 3] }, s: { description: 'Text here' }, f: { type: 'number' } },
      required: ['e'],
    })
    expect(fields.map((f) => [f.name, f.label, f.kind, f.tooltip])).toEqual([
      ['n', 'Count', 'integer', 'Count'],
      ['e', 'e*', 'enum', 'e*'],
      ['s', 's', 'string', 'Text here'],
      ['f', 'f', 'number', 'f'],
    ])
    expect(enumValue(['a', 3], '3')).toBe(3)
  })

  it('starts arguments from the selection and the defaults', () => {
    const schema = { properties: { path: { type: 'string' }, paths: { type: 'array' }, mode: { type: 'string', default: 'fast' }, dry: { type: 'boolean' } } }
    expect(initialArguments(schema, ['/a', '/b'])).toEqual({ path: '/a', paths: ['/a', '/b'], mode: 'fast' })
    expect(initialArguments(schema, [])).toEqual({ mode: 'fast' })
    expect(withDefaults(schema, { mode: 'slow' })).toEqual({ mode: 'slow', dry: false })
  })

  it('reads number fields as numbers, keeps other text and removes cleared ones', () => {
    const cases: [string, boolean, unknown][] = [
      ['', true, 'remove'],
      ['  ', false, 'remove'],
      ['42', true, 42],
      ['-3', true, -3],
      ['4.5', true, '4.5'],
      ['4.5', false, 4.5],
      ['1e3', false, 1000],
      ['abc', false, 'abc'],
    ]
    for (const [input, integer, expected] of cases) {
      const r = numberFieldValue(input, integer)
      expect('remove' in r ? 'remove' : r.value).toEqual(expected)
    }
  })
})

describe('destructive calls', () => {
  it('recognises a blocked destructive call', () => {
    const cases: [string, boolean][] = [
      ['mcp tool error: destructive_blocked: confirm first', true],
      ['mcp tool error: {"errorType":"destructive_blocked","x":1} trailing', true],
      ['mcp tool error: {"errorType":"permission_denied"} destructive', false],
      ['permission_denied: destructive_blocked', false],
      ['this is destructive', true],
      ['需要确认破坏性操作', true],
      ['mcp tool error: something else', false],
    ]
    for (const [text, blocked] of cases) expect(isDestructiveBlocked(text), text).toBe(blocked)
  })

  it('treats a write capability whose preview says destructive as destructive', () => {
    const cap = { capabilityId: 'c', name: 'c', description: '', risk: 'write', inputSchema: null }
    expect(isDestructive(cap, { risk: 'destructive' })).toBe(true)
    expect(isDestructive(cap, { risk: 'write' })).toBe(false)
    expect(isDestructive({ ...cap, risk: 'destructive' }, null)).toBe(true)
  })
})

describe('knowledge records', () => {
  it('reads hits, error records and the masking markers of a document', () => {
    expect(readSearch({ hits: [{ path: 'a.md', line: 2, snippet: 's' }, { title: 'no path' }], total: 9, index: { root: '/r' } })).toEqual({
      hits: [{ path: 'a.md', title: 'a.md', line: 2, snippet: 's' }],
      total: 9,
      root: '/r',
    })
    expect(knowledgeErrorText({ code: 'offline', reason: 'down', status: 0 })).toBe('offline: down')
    expect(knowledgeErrorText(new Error('plain'))).toBe('plain')
    // a request refused because another program holds the port is said in the page's words, by record or by text
    const refused = 'knowledge service request not sent (http://127.0.0.1:18790/search): port 18790 is held by another program; the service launched for it (pid 7) does not listen there (refused: port_taken)'
    const portTaken = 'Nothing was sent: another program holds the port of the service this app started.'
    expect(knowledgeFailureText({ code: 'offline', reason: refused, status: 0 })).toBe(portTaken)
    expect(knowledgeFailureText(new Error(refused))).toBe(portTaken)
    // a cause the app has no words for keeps the view's code and reason
    expect(knowledgeFailureText({ code: 'offline', reason: 'down', status: 0 })).toBe('offline: down')
    expect(knowledgeFailureText({ code: 'bad_response' })).toBe('bad_response')
    expect(knowledgeFailureText(new Error('plain'))).toBe('plain')
    // the app's own refusals of an argument are said in the page's words, not in the native half's Chinese
    for (const [code, reason, said] of [
      ['invalid_entry', 'entry 必须形如 [REDACTED:<label>:<hash8>]', 'Not a masked secret: it must read [REDACTED:label:hash8]'],
      ['invalid_path', 'path 必须是索引根内的相对路径（不含 .. / 盘符 / 绝对路径）', 'Invalid document path: it must be a relative path inside the index root'],
      ['confirm_required', 'unlock 必须经用户确认（confirm=true）', 'Unlocking the vault needs your confirmation'],
    ]) expect(knowledgeFailureText({ code, reason, status: 400 })).toBe(said)
    expect(findMarkers('a [REDACTED:k:0123abcd] b [REDACTED:k:0123ABCD] [REDACTED:k:0123abcd] [REDACTED:x-y:ffffffff]')).toEqual([
      '[REDACTED:k:0123abcd]',
      '[REDACTED:x-y:ffffffff]',
    ])
  })
})
