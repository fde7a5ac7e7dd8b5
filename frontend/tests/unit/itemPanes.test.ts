import { describe, expect, it } from 'vitest'
import type { Entry } from '../../src/navigator/listing'
import { providerKindOf } from '../../src/navigator/store'
import { RESET_RECORD, effectiveView, recordOf } from '../../src/panes/folderViewPanel'
import { MAX_QUERY_ROWS, virtualDetails } from '../../src/panes/virtualDetails'

const entry = (e: Partial<Entry>): Entry => ({ name: 'x', path: 'dorq://x', kind: 'file', size: 0, modifiedMs: null, ...e })

describe('virtual details', () => {
  it.each([
    ['vlr://guide', null, false, 'guide', 'local', ''],
    ['vlr://recycle-bin', null, false, 'trash', 'local', ''],
    ['dorq://root', null, false, 'services', 'remote', ''],
    ['dorq://WebDav', null, false, 'connection', 'remote', 'webdav'],
    ['dorq://webdav/', null, false, 'connection', 'remote', 'webdav'],
    ['dorq://webdav/docs', entry({ kind: 'dir', name: 'docs' }), false, 'folder', 'remote', 'webdav'],
    ['dorq://webdav/docs/a.pdf', entry({ kind: 'file', size: 2048, name: 'a.pdf' }), false, 'file', 'remote', 'webdav'],
    ['dorq://browser/bar/1', entry({ kind: 'file', providerKind: 'bookmark' }), false, 'bookmark', 'remote', 'browser'],
    // a backend's own entry that is a bookmark is still named a bookmark
    ['dorq://browser', entry({ kind: 'dir', providerKind: 'bookmark' }), false, 'bookmark', 'remote', 'browser'],
    ['dorq://webdav/docs', null, false, 'item', 'remote', 'webdav'],
    ['dorq://webdav/docs', null, true, 'folder', 'remote', 'webdav'],
  ] as const)('%s is a %s', (path, e, listed, kind, hint, backend) => {
    const d = virtualDetails(path, e, listed)!
    expect(d.kind).toBe(kind)
    expect(d.hint).toBe(hint)
    expect(d.backend).toBe(backend)
    expect(d.path).toBe(path)
  })

  it('gives sizes for files only, names from the listing or the URI, and nothing for local paths', () => {
    expect(virtualDetails('dorq://s3/b/a.pdf', entry({ size: 2048, modifiedMs: 5, name: 'Report' }))).toMatchObject({ size: 2048, modifiedMs: 5, name: 'Report' })
    expect(virtualDetails('dorq://s3/b', entry({ kind: 'dir', size: 99 }))!.size).toBeNull()
    expect(virtualDetails('dorq://s3/b/my%20file.txt')!.name).toBe('my file.txt')
    expect(virtualDetails('/home/demo')).toBeNull()
  })

  it('lists at most 8 query parameters, decoded, and offers a non-empty magnet link for copying', () => {
    const qs = Array.from({ length: 10 }, (_, i) => `k${i}=v%20${i}`).join('&')
    const d = virtualDetails(`dorq://t/x?${qs}`)!
    expect(d.query).toHaveLength(MAX_QUERY_ROWS)
    expect(d.query[0]).toEqual({ key: 'k0', value: 'v 0' })
    expect(virtualDetails('dorq://t/x?magnet=magnet%3A%3Fxt%3Durn%3Abtih%3Aabc&dn=a')!.magnet).toBe('magnet:?xt=urn:btih:abc')
    expect(virtualDetails('dorq://t/x?magnet=')!.magnet).toBe('')
    // a value holding "?" stays whole
    expect(virtualDetails('dorq://t/x?u=a?b')!.query).toEqual([{ key: 'u', value: 'a?b' }])
  })

  it.each([
    [{ kind: 'Bookmark', url: 'https://a' }, 'bookmark'],
    [{ url: 'https://a' }, 'bookmark'],
    [{ virtual: true }, 'virtual'],
    [{ virtual: false }, undefined],
    [null, undefined],
  ])('a provider entry with extra %j has the kind %j', (extra, want) => expect(providerKindOf(extra)).toBe(want))
})

describe('folder view section', () => {
  const global = { viewMode: 'details', sortColumn: 'name', sortDirection: 'asc', groupBy: 'none', groupDirection: 'asc' } as const

  it('takes each field of the record and the global setting for the rest; no record means no filter and default extras', () => {
    const v = effectiveView({ sortColumn: 'size', iconSize: 96, filterCategories: ['image'], filterExtensions: ['png'] }, global)
    expect(v).toMatchObject({ viewMode: 'details', sortColumn: 'size', iconSize: 96, filterCategories: ['image'], filterExtensions: ['png'], columns: null, columnWidths: null })
    expect(effectiveView(null, global)).toMatchObject({ ...global, iconSize: null, filterCategories: [], filterExtensions: [] })
  })

  it('for the folder on screen shows the live view, keeping the record\'s icon size, columns and widths', () => {
    const live = { ...global, viewMode: 'tiles' as const, typeFilter: { categories: ['code' as const], extensions: [] } }
    const v = effectiveView({ viewMode: 'list', columns: ['name', 'size'], columnWidths: { name: 300 } }, global, live)
    expect(v).toMatchObject({ viewMode: 'tiles', filterCategories: ['code'], columns: ['name', 'size'], columnWidths: { name: 300 } })
  })

  it('saves every field, the extras only when set; reset keeps only no grouping, ascending and empty filters', () => {
    const rec = recordOf(effectiveView(null, global))
    expect(Object.keys(rec).sort()).toEqual(['filterCategories', 'filterExtensions', 'groupBy', 'groupDirection', 'sortColumn', 'sortDirection', 'viewMode'])
    expect(recordOf(effectiveView({ iconSize: 64 }, global)).iconSize).toBe(64)
    expect(RESET_RECORD).toEqual({ groupBy: 'none', groupDirection: 'asc', filterCategories: [], filterExtensions: [] })
  })
})
