import { describe, expect, it } from 'vitest'
import { detailTexts } from '../../src/navigator/format'
import { showEntryTitle } from '../../src/navigator/rows'
import {
  categoryExtensions,
  dateGroup,
  gridColumns,
  groupEntries,
  makeCollator,
  nameInitial,
  passesTypeFilter,
  rangeSelection,
  selectedBytes,
  sizeGroup,
  sortEntries,
  toListing,
  toggleCategory,
  toggleExtension,
  typeAhead,
  typeFacets,
  visibleRange,
  type Entry,
  type TypeFilter,
} from '../../src/navigator/listing'

const coll = makeCollator('en')
const file = (name: string, size = 10, modifiedMs: number | null = 1000): Entry => ({ name, path: `/d/${name}`, kind: 'file', size, modifiedMs })
const dir = (name: string): Entry => ({ name, path: `/d/${name}`, kind: 'dir', size: 0, modifiedMs: 500 })
const names = (es: Entry[]) => es.map((e) => e.name)
const label = (_by: string, key: string) => key

describe('reading a listing answer', () => {
  it.each([
    // folder, the path the first entry gets
    ['/d', '/d/a.txt'],
    ['/d/', '/d/a.txt'],
    ['/', '/a.txt'],
    ['', 'a.txt'],
  ])('in %j: joins paths, keeps given ones, tidies odd fields and counts folders and files', (folder, joined) => {
    const answer = {
      path: folder,
      entries: [
        { name: 'a.txt', kind: 'file', size: 5, modifiedMs: 7 },
        { name: 'sub', kind: 'dir', size: 0, modifiedMs: null },
        { name: 'hit', path: '/elsewhere/hit', kind: 'file', size: 1, modifiedMs: 2, relativePath: 'x/hit' },
        { name: 'l', kind: 'file', isLink: true, linkTarget: '/t', size: 0, modifiedMs: 1 },
        { name: 7, kind: 'fifo', size: '3', modifiedMs: 'never', isLink: 'yes' },
      ] as unknown as Partial<Entry>[],
    }
    const l = toListing(answer)
    expect(l.entries.map((e) => [e.name, e.path, e.kind, e.size, e.modifiedMs, e.isLink ?? null, e.linkTarget ?? null, e.relativePath ?? null])).toEqual([
      ['a.txt', joined, 'file', 5, 7, null, null, null],
      ['sub', joined.replace('a.txt', 'sub'), 'dir', 0, null, null, null, null],
      ['hit', '/elsewhere/hit', 'file', 1, 2, null, null, 'x/hit'],
      ['l', joined.replace('a.txt', 'l'), 'file', 0, 1, true, '/t', null],
      ['7', joined.replace('a.txt', '7'), 'file', 0, null, false, null, null],
    ])
    expect([l.path, l.dirCount, l.fileCount]).toEqual([folder, 1, 4])
    // the native counts win when the answer has them
    expect(toListing({ ...answer, dirCount: 3, fileCount: 9 })).toMatchObject({ dirCount: 3, fileCount: 9 })
    expect(toListing({ path: folder })).toEqual({ path: folder, entries: [], dirCount: 0, fileCount: 0 })
  })
})

describe('sorting', () => {
  const entries = [file('b.txt', 300, 3), dir('Zdir'), file('A.md', 100, null), dir('adir'), file('c.png', 200, 2)]
  it.each([
    ['name', 'asc', ['adir', 'Zdir', 'A.md', 'b.txt', 'c.png']],
    ['name', 'desc', ['Zdir', 'adir', 'c.png', 'b.txt', 'A.md']],
    ['size', 'asc', ['adir', 'Zdir', 'A.md', 'c.png', 'b.txt']],
    ['size', 'desc', ['Zdir', 'adir', 'b.txt', 'c.png', 'A.md']],
    // a missing time counts as 0
    ['modified', 'asc', ['adir', 'Zdir', 'A.md', 'c.png', 'b.txt']],
    ['type', 'asc', ['adir', 'Zdir', 'A.md', 'c.png', 'b.txt']],
  ] as const)('%s %s keeps folders first', (col, dirn, want) => {
    expect(names(sortEntries(entries, col, dirn, coll))).toEqual(want)
  })
  it('compares names ignoring letter case and accents, numbers by value', () => {
    expect(names(sortEntries([file('é2.txt'), file('E10.txt'), file('e1.txt')], 'name', 'asc', coll))).toEqual(['e1.txt', 'é2.txt', 'E10.txt'])
  })
})

describe('links count with the size their row shows', () => {
  // a link's own size is 0: a link to a file counts its target's, one to a folder or nowhere none
  const toFile = (name: string, target: number): Entry => ({ ...file(name, 0), isLink: true, linkTargetSize: target })
  const toDir = (name: string): Entry => ({ ...file(name, 0), isLink: true, linkToDir: true })
  const broken = (name: string): Entry => ({ ...file(name, 0), isLink: true, linkTargetMissing: true })
  const entries = [file('mid', 5000), toFile('big-link', 2 ** 20), broken('gone'), toDir('to-dir'), file('small', 10), toFile('tiny-link', 100)]
  it.each([
    ['asc', ['gone', 'to-dir', 'small', 'tiny-link', 'mid', 'big-link']],
    ['desc', ['big-link', 'mid', 'tiny-link', 'small', 'to-dir', 'gone']],
  ] as const)('sorting by size %s', (dirn, want) => {
    expect(names(sortEntries(entries, 'size', dirn, coll))).toEqual(want)
  })
  it('grouping by size: a link to a file in its target\'s group, one to a folder Unspecified, a broken one Empty', () => {
    const groups = groupEntries(sortEntries(entries, 'name', 'asc', coll), 'size', 'asc', coll, label)
    expect(groups.map((g) => [g.key, names(g.entries)])).toEqual([
      ['empty', ['gone']],
      ['tiny', ['mid', 'small', 'tiny-link']],
      ['medium', ['big-link']],
      ['unspecified', ['to-dir']],
    ])
  })
  it.each([
    [['big-link'], 2 ** 20],
    [['big-link', 'small', 'mid'], 2 ** 20 + 5010],
    [['gone', 'to-dir'], 0],
    [['tiny-link', 'gone', 'to-dir', 'small'], 110],
  ])('the selected total of %j is %i bytes', (picked, want) => {
    expect(selectedBytes(entries, new Set(picked.map((n) => `/d/${n}`)))).toBe(want)
  })
  // names of one file (the same device and inode) count its bytes once, as a folder's total does
  const GB = 2 ** 30
  const named = (name: string, fileId: string): Entry => ({ ...file(name, GB), fileId })
  const linked = [...entries, named('one-name', '8:1'), named('other-name', '8:1'), named('same-inode-elsewhere', '9:1')]
  it.each([
    [['one-name', 'other-name'], GB],
    [['one-name', 'other-name', 'same-inode-elsewhere'], 2 * GB],
    [['one-name', 'small', 'other-name'], GB + 10],
  ])('the selected total of hard-linked names %j is %i bytes', (picked, want) => {
    expect(selectedBytes(linked, new Set(picked.map((n) => `/d/${n}`)))).toBe(want)
  })
})

describe('grouping', () => {
  const sorted = (es: Entry[]) => sortEntries(es, 'name', 'asc', coll)
  it('by name: Z, a and # go to Z, A and "#", which stays last both ways', () => {
    const es = sorted([file('Zebra'), file('apple'), file('#x'), file('1.txt')])
    const asc = groupEntries(es, 'name', 'asc', coll, label)
    const desc = groupEntries(es, 'name', 'desc', coll, label)
    expect(asc.map((g) => g.key)).toEqual(['A', 'Z', '#'])
    expect(desc.map((g) => g.key)).toEqual(['Z', 'A', '#'])
    expect(asc[2].entries.map((e) => e.name)).toEqual(['#x', '1.txt'])
  })
  it.each([
    ['张', 'Z'],
    ['阿', 'A'],
    ['北', 'B'],
    ['世', 'S'],
    ['ä', '#'],
    ['  q', 'Q'],
  ])('name initial of %s is %s', (name, want) => expect(nameInitial(name)).toBe(want))

  it('by size: folders are Unspecified (last ascending, first descending); 0 B Empty, 16384 B Small', () => {
    const es = sorted([dir('d'), file('zero', 0), file('tiny', 16383), file('small', 16384), file('huge', 2 ** 30)])
    const asc = groupEntries(es, 'size', 'asc', coll, label)
    expect(asc.map((g) => g.key)).toEqual(['empty', 'tiny', 'small', 'huge', 'unspecified'])
    expect(asc.find((g) => g.key === 'small')!.entries.map((e) => e.name)).toEqual(['small'])
    expect(groupEntries(es, 'size', 'desc', coll, label)[0].key).toBe('unspecified')
  })
  it('by date: buckets from midnight and Monday; unknown time last', () => {
    const now = new Date(2026, 11, 17, 15, 0) // a Thursday
    const at = (y: number, m: number, d: number, h = 12) => new Date(y, m, d, h).getTime()
    const table: [number | null, string][] = [
      [at(2026, 11, 17, 0), 'today'],
      [at(2026, 11, 16, 23), 'yesterday'],
      [at(2026, 11, 14, 0), 'thisWeek'],
      [at(2026, 11, 13, 23), 'lastWeek'],
      [at(2026, 11, 7, 0), 'lastWeek'],
      [at(2026, 11, 6, 23), 'earlier'],
      [null, 'unspecified'],
    ]
    for (const [ms, want] of table) expect(dateGroup(ms, now), String(ms)).toBe(want)
    const es = [file('old', 1, at(2020, 0, 1)), file('none', 1, null), file('new', 1, at(2026, 11, 17))]
    expect(groupEntries(es, 'modified', 'desc', coll, label, now).map((g) => g.key)).toEqual(['today', 'earlier', 'unspecified'])
  })
  it('by type orders by label and keeps the sorted order inside a group', () => {
    const es = sorted([file('b.txt'), file('a.txt'), dir('f'), file('x.lnk')])
    const gs = groupEntries(es, 'type', 'asc', coll, (_b, k) => ({ folder: 'File folder', shortcut: 'Shortcut' })[k] ?? `${k.slice(5).toUpperCase()} File`)
    expect(gs.map((g) => g.key)).toEqual(['folder', 'shortcut', 'file:txt'])
    expect(gs[2].entries.map((e) => e.name)).toEqual(['a.txt', 'b.txt'])
  })
  // a pipe, socket or device goes by the kind its row names, never by the ending of its name
  const special = (name: string, kind: Entry['special']): Entry => ({ ...file(name, 0), special: kind })
  const odd = sorted([file('b.txt'), special('x.txt', 'pipe'), file('a.txt'), special('y.txt', 'pipe'), special('s.txt', 'socket'), file('c.md')])
  it.each([
    ['grouping', () => groupEntries(odd, 'type', 'asc', coll, (_b, k) => k).map((g) => `${g.key}=${g.entries.map((e) => e.name)}`),
      ['file:md=c.md', 'file:txt=a.txt,b.txt', 'special:pipe=x.txt,y.txt', 'special:socket=s.txt']],
    ['sorting', () => names(sortEntries(odd, 'type', 'asc', coll)), ['c.md', 'a.txt', 'b.txt', 'x.txt', 'y.txt', 's.txt']],
  ] as const)('%s by type puts a named pipe called x.txt with the pipes, apart from the TXT files', (_what, run, want) => {
    expect(run()).toEqual(want)
  })
})

describe('type filter', () => {
  const sets = categoryExtensions(undefined)
  const es = [file('a.png'), file('b.jpg'), file('c.pdf'), file('d.txt'), dir('dir'), file('e.weird')]
  const shown = (f: TypeFilter) => names(es.filter((e) => passesTypeFilter(e, f, sets)))
  it('image plus png shows png files only; adding document shows all documents too', () => {
    let f: TypeFilter = { categories: [], extensions: [] }
    expect(shown(f)).toEqual(names(es))
    f = toggleExtension(f, 'png', sets)
    expect(f.categories).toEqual(['image'])
    expect(shown(f)).toEqual(['a.png'])
    f = toggleCategory(f, 'document', sets)
    expect(shown(f)).toEqual(['a.png', 'c.pdf', 'd.txt'])
    f = toggleCategory(f, 'image', sets)
    expect(f).toEqual({ categories: ['document'], extensions: [] })
    expect(shown(toggleCategory(f, 'folder', sets))).toEqual(['c.pdf', 'd.txt', 'dir'])
    expect(shown(toggleCategory({ categories: [], extensions: [] }, 'other', sets))).toEqual(['e.weird'])
  })
  it('a custom extension list replaces a category set; an empty one keeps the default', () => {
    const custom = categoryExtensions(JSON.stringify({ image: '.PNG; webp', code: [] }))
    expect([...custom.image]).toEqual(['png', 'webp'])
    expect(custom.code.has('vue')).toBe(true)
    expect(categoryExtensions('not json').image.has('jpg')).toBe(true)
  })
  it('facets count categories in order and extensions by count, then name', () => {
    const f = typeFacets([file('a.txt'), file('b.pdf'), file('c.pdf'), file('x.png'), dir('d')], sets)
    expect(f.map((x) => [x.category, x.count])).toEqual([
      ['folder', 1],
      ['image', 1],
      ['document', 3],
    ])
    expect(f[2].extensions).toEqual([
      { ext: 'pdf', count: 2 },
      { ext: 'txt', count: 1 },
    ])
  })
})

describe('selection and type-ahead', () => {
  const order = ['/a', '/b', '/c', '/d']
  it.each([
    ['/b', '/d', ['/b', '/c', '/d']],
    ['/d', '/b', ['/d', '/c', '/b']],
    [null, '/c', ['/c']],
    ['/gone', '/c', ['/c']],
    ['/a', '/missing', []],
  ] as const)('range from %s to %s', (anchor, target, want) => expect(rangeSelection(order, anchor, target)).toEqual(want))

  const list = ['alpha', 'beta', 'red', 'Reef', 'rest', 'zeta']
  const run = (keys: [string, number][]) => {
    let st = { prefix: '', at: 0, lastMatch: null as string | null }
    const hits: number[] = []
    for (const [k, at] of keys) {
      const r = typeAhead(st, k, at, list, coll)
      st = r.state
      hits.push(r.index)
    }
    return hits
  }
  it.each([
    ['r then e quickly selects the first name starting with "re"', [['r', 10_000], ['e', 10_500]], [2, 2]],
    ['r, e, s extends the prefix', [['r', 10_000], ['e', 10_100], ['s', 10_200]], [2, 2, 4]],
    ['r twice moves on to the next r-name', [['r', 10_000], ['r', 10_300], ['r', 10_600], ['r', 10_900]], [2, 3, 4, 2]],
    ['a pause of more than 1200 ms starts again', [['r', 10_000], ['z', 11_300]], [2, 5]],
    ['no match answers -1', [['q', 10_000]], [-1]],
  ] as const)('%s', (_n, keys, want) => expect(run(keys as unknown as [string, number][])).toEqual(want))
})

describe('virtual rows and grid', () => {
  it.each([
    [80, 0, [0, 80]],
    [100_000, 0, [0, 24]],
    [100_000, 32_000, [996, 1024]],
    [100_000, 32 * 99_990, [99_986, 100_000]],
  ] as const)('%i rows at %i px render %j', (total, top, want) => expect(visibleRange(total, 32, top, 640)).toEqual(want))
  it.each([
    ['details', 900, 1],
    ['iconsMedium', 900, 8],
    ['iconsExtraLarge', 200, 1],
    ['tiles', 1000, 4],
  ] as const)('%s in %i px has %i columns', (mode, w, want) => expect(gridColumns(mode, w)).toBe(want))
})

describe('per-folder view records', async () => {
  const { validateFolderView } = await import('../../src/navigator/folderView')
  it('keeps known values only, tidies filters, clamps sizes and drops column sets without name', () => {
    expect(
      validateFolderView({
        viewMode: 'tiles',
        sortColumn: 'colour',
        sortDirection: 'desc',
        groupBy: 'size',
        filterCategories: ['code', 'bogus', 'image'],
        filterExtensions: [' .PNG', 'png', '', 7, '..Jpg'],
        iconSize: 600,
        columns: ['size', 'name', 'x'],
        columnWidths: { name: 300.4, size: 10, type: 'wide', modified: 2000 },
        extra: true,
      }),
    ).toEqual({
      viewMode: 'tiles',
      sortDirection: 'desc',
      groupBy: 'size',
      filterCategories: ['image', 'code'],
      filterExtensions: ['png', 'jpg'],
      columns: ['name', 'size'],
      columnWidths: { name: 300, modified: 2000 },
    })
    expect(validateFolderView({ iconSize: 15.6, columns: ['size'] })).toEqual({ iconSize: 16 })
    expect(validateFolderView(null)).toBeNull()
    expect(validateFolderView([])).toBeNull()
  })
})

describe('a pipe, a socket or a device is named as what it is, never as an empty file', () => {
  const words: Record<string, string> = {
    'navigator.typePipe': 'Named pipe',
    'navigator.typeSocket': 'Socket',
    'navigator.typeCharDevice': 'Character device',
    'navigator.typeBlockDevice': 'Block device',
    'navigator.typeFileExt': '{ext} File',
    'navigator.typeFile': 'File',
    'navigator.typeLinkToFile': 'Link to file',
    'navigator.colSize': 'Size',
    'navigator.targetSize': 'Size of target',
  }
  const t = (key: string, params?: Record<string, unknown>) => (words[key] ?? key).replace('{ext}', String(params?.ext ?? ''))
  const special = (name: string, kind: Entry['special']): Entry => ({ ...file(name, 0), special: kind })
  it.each([
    [special('data.txt', 'pipe'), 'Named pipe', '—', 'unspecified'],
    [special('ctl', 'socket'), 'Socket', '—', 'unspecified'],
    [special('null.dev', 'charDevice'), 'Character device', '—', 'unspecified'],
    [special('disk.img', 'blockDevice'), 'Block device', '—', 'unspecified'],
    // a file of 0 bytes is one, and says so
    [file('empty.txt', 0), 'TXT File', '0 B', 'empty'],
    // a link to a pipe is a link first
    [{ ...file('to-pipe', 0), isLink: true, linkTarget: '/d/data.txt', special: undefined }, 'Link to file', '0 B', 'empty'],
  ] as const)('%j reads as %s, size %s, in the size group %s', (e, type, size, group) => {
    const d = detailTexts({ ...e }, 'en', t)
    expect([d.type, d.size]).toEqual([type, size])
    expect(sizeGroup(e)).toBe(group)
    const el = { dataset: {} as Record<string, string>, title: '' } as unknown as HTMLElement
    showEntryTitle(el, e, 'en', t)
    const lines = el.title.split('\n')
    expect(lines[1]).toBe(e.special ? type : lines[1])
    if (e.special) expect(el.title).not.toMatch(/Size/)
  })
})
