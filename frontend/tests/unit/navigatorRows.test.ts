// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { buildRows, entryAt, iconItems, rowOffsets, rowWindow } from '../../src/navigator/rows'
import type { Entry, Group } from '../../src/navigator/listing'

const file = (name: string): Entry => ({ name, path: `/x/${name}`, kind: 'file', size: 1, modifiedMs: null })
const group = (key: string, names: string[]): Group => ({ key, label: key, order: 0, last: false, entries: names.map(file) })

describe('listing rows', () => {
  it('cuts groups into rows whose start indexes follow the display order, skipping collapsed groups', () => {
    const groups = [group('A', ['a1', 'a2', 'a3']), group('B', ['b1', 'b2']), group('C', ['c1'])]
    const rows = buildRows(groups, 2, true, new Set(['B']))
    expect(rows.slice().map((r) => (r.kind === 'header' ? `h:${r.label}:${r.count}` : `${r.start}:${r.items.map((e) => e.name).join(',')}`))).toEqual([
      'h:A:3',
      '0:a1,a2',
      '2:a3',
      'h:B:2',
      'h:C:1',
      '3:c1',
    ])
    const tops = rowOffsets(rows, 32, 24)
    expect([...tops]).toEqual([0, 24, 56, 88, 112, 136, 168])
  })

  it('makes each row only when asked, the same rows a cut of every group gives, and finds the row of an entry', () => {
    // the rows cut the plain way: every group's header, then its entries `cols` at a time
    const eager = (groups: Group[], cols: number, grouped: boolean, collapsed: Set<string>) => {
      const out: string[] = []
      let index = 0
      for (const g of groups) {
        if (grouped) out.push(`h:${g.key}:${g.entries.length}`)
        if (grouped && collapsed.has(g.key)) continue
        for (let i = 0; i < g.entries.length; i += cols) {
          const items = g.entries.slice(i, i + cols)
          out.push(`${index}:${items[0].path}:${items.map((e) => e.name).join(',')}`)
          index += items.length
        }
      }
      return out
    }
    const names = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `${prefix}${i}`)
    const groups = [group('A', names('a', 7)), group('B', names('b', 1)), group('C', names('c', 12)), group('D', names('d', 4))]
    const cases: [cols: number, grouped: boolean, collapsed: string[]][] = [
      [1, false, []],
      [3, false, []],
      [1, true, []],
      [4, true, []],
      [3, true, ['A']],
      [5, true, ['B', 'C']],
      [2, true, ['A', 'B', 'C', 'D']],
    ]
    for (const [cols, grouped, shut] of cases) {
      const list = grouped ? groups : [group('', groups.flatMap((g) => g.entries.map((e) => e.name)))]
      const rows = buildRows(list, cols, grouped, new Set(shut))
      const drawn = rows
        .slice()
        .map((r) => (r.kind === 'header' ? `h:${r.key.slice(2)}:${r.count}` : `${r.start}:${r.key}:${r.items.map((e) => e.name).join(',')}`))
      const label = `${cols} columns, grouped ${grouped}, collapsed ${shut.join(',')}`
      expect(drawn, label).toEqual(eager(list, cols, grouped, new Set(shut)))
      expect(rows.length, label).toBe(drawn.length)
      // a window in the middle, past the end, and counted from the end, as an array slices
      expect(rows.slice(2, 5), label).toEqual(rows.slice().slice(2, 5))
      expect(rows.slice(rows.length - 2, rows.length + 3), label).toEqual(rows.slice().slice(-2))
      expect(rows.slice(-3), label).toEqual(rows.slice().slice(-3))
      expect(rows.at(rows.length), label).toBeUndefined()
      // each shown entry's row draws it; an entry past the shown ones has none
      const shown = drawn.filter((d) => !d.startsWith('h:')).reduce((n, d) => n + d.split(':')[2].split(',').length, 0)
      for (let i = 0; i < shown; i++) {
        const row = rows.at(rows.rowOfIndex(i))
        expect(row?.kind === 'items' && i >= row.start && i < row.start + row.items.length, `${label}: entry ${i}`).toBe(true)
      }
      expect(rows.rowOfIndex(shown), label).toBe(-1)
    }
    // offsets from the list match those from the rows it makes
    const rows = buildRows(groups, 3, true, new Set(['B']))
    expect([...rowOffsets(rows, 32, 24)]).toEqual([...rowOffsets(rows.slice(), 32, 24)])
  })

  it('draws the rows in view plus 4 above and below, all of them up to 80 rows', () => {
    const many = buildRows([group('', Array.from({ length: 1000 }, (_, i) => `f${i}`))], 1, false, new Set())
    const tops = rowOffsets(many, 32, 32)
    expect(rowWindow(tops, true, 32, 3200, 640)).toEqual([96, 124])
    // grouped lists (uneven heights) find the rows by offset and give the same window here
    expect(rowWindow(tops, false, 32, 3200, 640)).toEqual([96, 125])
    const few = rowOffsets(many.slice(0, 80), 32, 32)
    expect(rowWindow(few, true, 32, 1000, 100)).toEqual([0, 80])
    expect(rowWindow(few, false, 32, 1000, 100)).toEqual([0, 80])
  })

  it('finds the entry under an event by its index, and nothing when the drawn path no longer matches', () => {
    const order = ['a', 'b', 'c'].map(file)
    const list = document.createElement('div')
    list.innerHTML = '<div data-index="1" data-path="/x/b"><span id="in">b</span></div><div data-index="2" data-path="/x/gone"><span id="old">x</span></div><p id="bg"></p>'
    const at = (id: string) => entryAt({ target: list.querySelector(`#${id}`), currentTarget: list } as unknown as Event, order)
    expect(at('in')?.entry.name).toBe('b')
    expect(at('old')).toBeNull()
    expect(at('bg')).toBeNull()
  })
  it('gives the icon loader each drawn entry with the middle of its row, measured from the top of the view', () => {
    const e = (name: string, kind: 'dir' | 'file' = 'file') => ({ name, path: `/f/${name}`, kind }) as Entry
    const rows = buildRows([{ key: '', label: '', order: 0, last: false, entries: [e('a', 'dir'), e('b'), e('c'), e('d')] } as Group], 2, false, new Set())
    const tops = rowOffsets(rows, 40, 40)
    // the window starts at the second row; the view is scrolled by 30 px
    // each with what the entry was as listed, so that a changed one is asked for again
    expect(iconItems(rows.slice(1), tops, 1, 40, 30)).toEqual([
      { path: '/f/c', isDir: false, y: 40 + 20 - 30, stamp: 'file::' },
      { path: '/f/d', isDir: false, y: 40 + 20 - 30, stamp: 'file::' },
    ])
    expect(iconItems(rows.slice(0, 1), tops, 0, 40, 0)[0]).toEqual({ path: '/f/a', isDir: true, y: 20, stamp: 'dir::' })
  })
})

describe('drawn rows', () => {
  // Items are kept per slot: a scroll gives each slot another entry. Its texts are written into
  // the text nodes the slot already has, so the engine lays them out again instead of building
  // their part of the render tree anew.
  it('show the entries of a new window in the same elements and text nodes', async () => {
    const { createApp, h, nextTick, ref, computed } = await import('vue')
    const { catalogueSources, createCatalogueSet } = await import('../../src/services/i18n')
    const { default: ListingRows } = await import('../../src/navigator/ListingRows.vue')
    await catalogueSources()
    const entry = (i: number, kind: 'file' | 'dir' = 'file'): Entry => ({ name: `f${i}${kind === 'file' ? '.txt' : ''}`, path: `/x/f${i}`, kind, size: i, modifiedMs: Date.UTC(2026, 0, 1 + i) })
    const groups: Group[] = [
      { key: 'a', label: 'Alpha', order: 0, last: false, entries: Array.from({ length: 150 }, (_, i) => entry(i)) },
      { key: 'b', label: 'Beta', order: 1, last: true, entries: Array.from({ length: 50 }, (_, i) => entry(150 + i, 'dir')) },
    ]
    const rows = buildRows(groups, 1, true, new Set())
    const tops = rowOffsets(rows, 28, 28)
    const window = ref<[number, number]>([0, 10])
    const app = createApp({
      render: () =>
        h(ListingRows, {
          rows,
          tops,
          win: { range: computed(() => window.value) },
          mode: 'details',
          rowPx: 28,
          headerPx: 28,
          selected: new Set<string>(),
          iconSize: 16,
          iconPx: 16,
          itemTestid: 'nav-item',
          nameTestid: 'item-name',
        }),
    })
    app.use(createCatalogueSet('linux'))
    const root = document.createElement('div')
    app.mount(root)
    const texts = () =>
      [...root.querySelectorAll('.vlr-nav-item, .vlr-nav-group')].map((el) =>
        el.classList.contains('vlr-nav-group') ? `# ${el.textContent}` : [...el.querySelectorAll('.vlr-nav-cell')].map((c) => c.textContent).filter(Boolean).join(' | '),
      )
    // the text nodes of each slot (a row or a group header, in drawing order)
    const textNodes = () => [...root.querySelectorAll('.vlr-nav-row, .vlr-nav-group')].map((slot) => [...slot.querySelectorAll('span')].map((el) => el.firstChild).filter((n) => n?.nodeType === Node.TEXT_NODE))
    expect(texts()[0]).toBe('# Alpha 150')
    expect(texts()[1]).toMatch(/^f0\.txt \| TXT File \| 0 B \| .*2026/)
    const nodes = textNodes()

    // the window crosses into the second group: headers and items trade places in their slots
    window.value = [145, 155]
    await nextTick()
    const shown = texts()
    expect(shown[0]).toMatch(/^f144\.txt \| TXT File \| 144 B \| /)
    expect(shown).toContain('# Beta 50')
    expect(shown.at(-1)).toMatch(/^f152 \| File folder \| — \| /)
    expect(root.querySelector('.vlr-nav-item')?.getAttribute('data-path')).toBe('/x/f144')

    window.value = [20, 30]
    await nextTick()
    expect(texts()).toEqual(Array.from({ length: 10 }, (_, i) => expect.stringMatching(new RegExp(`^f${19 + i}\\.txt \\| TXT File \\| ${19 + i} B \\| `))))
    // the slots that drew items all along (not the first, a header at first, nor the seventh, a
    // header in between) still have their four text nodes, now holding the new texts
    const after = textNodes()
    for (const slot of [1, 2, 3, 4, 5, 7, 8, 9]) {
      expect(after[slot]).toHaveLength(4)
      expect(after[slot].every((n, i) => n === nodes[slot][i])).toBe(true)
    }
    app.unmount()
  })
})
