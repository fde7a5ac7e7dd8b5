// @vitest-environment jsdom
import { beforeAll, describe, expect, it } from 'vitest'
import { LazyItems } from '../../src/palette/items'
import { fuzzyScore, rank, RankCache, wildcardQuery } from '../../src/palette/score'
import { searchCommands, type CommandLike } from '../../src/palette/sources'
import { loadNoteRenderer, renderNote, secretChips } from '../../src/palette/knowledgeDoc'

beforeAll(async () => {
  await loadNoteRenderer()
})

const collator = new Intl.Collator('en')
const ctx = (query: string, fuzzy = true) => ({ query, fuzzy, collator, stale: () => false, delay: async () => undefined })

describe('fuzzy score', () => {
  it.each([
    // q, t, score worked by hand: per char 2 or 8+2·run, plus max(0, 24−pos); +40 prefix, +20 contains; −first position
    ['go', 'go up', 2 + 24 + (8 + 2) + 23 + 40 + 20 - 0],
    ['up', 'go up', 2 + 21 + (8 + 2) + 20 + 20 - 3],
    ['gup', 'go up one folder', 2 + 24 + 2 + 21 + (8 + 2) + 20 - 0],
    ['xyz', 'go up', null],
    ['ba', 'ab', null],
  ])('%s in %s scores %s', (q, t, want) => {
    expect(fuzzyScore(q, t)).toBe(want)
  })

  it('ranks prefixes and runs first, ties by title in the locale', () => {
    const titles = ['Open folder', 'Go up one folder', 'Gup', 'Refresh health', 'Group']
    // "Group" and "Go up one folder" both score 79: the title decides
    expect(rank(titles, 'gup', true, (x) => [x], (x) => x, collator)).toEqual(['Gup', 'Go up one folder', 'Group'])
    expect(rank(['b-x', 'a-x'], 'x', true, (x) => [x], (x) => x, collator)).toEqual(['a-x', 'b-x'])
    // plain matching is a substring test
    expect(rank(titles, 'up', false, (x) => [x], (x) => x, collator)).toEqual(['Go up one folder', 'Group', 'Gup'])
  })

  it('builds the wildcard query of a fuzzy file search', () => {
    expect([wildcardQuery('rep pdf'), wildcardQuery('--'), wildcardQuery('写真1')]).toEqual(['*r*e*p*p*d*f*', '--', '*写*真*1*'])
  })
})

describe('kept texts between queries', () => {
  // the order a full stable sort gives: best score over the item's texts, then the title in the locale's order
  function reference(items: { title: string; extra: string }[], query: string, fuzzy: boolean, limit: number) {
    const q = query.trim().toLowerCase()
    return items
      .map((item) => {
        const scores = [item.title, `${item.title} ${item.extra}`].map((s) => (fuzzy ? fuzzyScore(q, s) : s.toLowerCase().includes(q) ? 0 : null))
        const ok = scores.filter((v): v is number => v !== null)
        return { item, score: ok.length ? Math.max(...ok) : null }
      })
      .filter((r) => r.score !== null)
      .sort((a, b) => b.score! - a.score! || collator.compare(a.item.title, b.item.title))
      .slice(0, limit)
      .map((r) => r.item)
  }
  const words = ['Open', 'open', 'Folder', 'Go up', 'Groups', 'Ärger', 'ärger', 'Settings', 'Zip', 'zap', 'Új', 'GUP']
  const items = Array.from({ length: 600 }, (_, i) => ({ title: `${words[i % 12]} ${words[(i * 7) % 12]} ${i % 50}`, extra: words[(i * 5) % 12] }))

  it('ranks growing, shrinking and changed queries exactly as a full sort does', () => {
    const cache = new RankCache<(typeof items)[number]>((x) => [x.title, `${x.title} ${x.extra}`], (x) => x.title)
    const steps: [string, boolean][] = [
      ['g', true], ['gu', true], ['gup', true], ['gup 1', true], ['gu', true], ['GUP', true], ['o', false], ['op', false], ['open f', false],
      ['open f', true], ['är', true], ['ärg', true], ['z', true], ['zi', true], ['  zip ', true], ['', true], ['1', true], ['12', true], ['x', true], ['xy', true],
    ]
    for (const [q, fuzzy] of steps) {
      for (const limit of [8, Number.POSITIVE_INFINITY]) {
        expect(cache.rank(items, q, fuzzy, collator, limit), `${q} ${fuzzy} ${limit}`).toEqual(reference(items, q, fuzzy, limit))
      }
    }
  })

  it('reads the texts again for another list or another text key', () => {
    const cache = new RankCache<{ title: string }>((x) => [x.title], (x) => x.title)
    const a = { title: 'Alpha' }
    const b = { title: 'Beta' }
    expect(cache.rank([a, b], 'al', true, collator)).toEqual([a])
    expect(cache.rank([a, b], 'alp', true, collator)).toEqual([a])
    // the same entries, renamed (another language): the key says the texts changed
    a.title = 'Gamma'
    b.title = 'Alpine'
    expect(cache.rank([a, b], 'alpi', true, collator, 8, 'de')).toEqual([b])
    // a new list with the same length
    const c = { title: 'Alpaca' }
    expect(cache.rank([c, b], 'alp', true, collator, 8, 'de')).toEqual([c, b])
  })
})

describe('palette commands', () => {
  const cmd = (id: string, title: string, keywords: string[] = []): CommandLike => ({ id, title, group: 'View', keywords, run: () => undefined })
  const list = [cmd('view.settings', 'Open Settings'), cmd('nav.go-up', 'Go up one folder', ['parent', '向上']), cmd('view.ai', 'Open AI')]

  it('lists every command without a query and finds "Go up one folder" from g, u, p', () => {
    expect(searchCommands(list, ctx(''), (g) => g).rows.map((r) => r.key)).toEqual(['cmd:view.settings', 'cmd:nav.go-up', 'cmd:view.ai'])
    expect(searchCommands(list, ctx('gup'), (g) => g).rows.map((r) => r.title)).toEqual(['Go up one folder'])
    // keywords only widen matching
    expect(searchCommands(list, ctx('向上'), (g) => g).rows.map((r) => r.title)).toEqual(['Go up one folder'])
  })

  it('keeps at most eight rows per source and ranks 10 000 entries', () => {
    const many = Array.from({ length: 10_000 }, (_, i) => cmd(`c${i}`, `Command number ${i}`))
    const rows = searchCommands(many, ctx('cn99'), (g) => g).rows
    expect(rows.length).toBe(8)
    expect(rows.slice(0, 3).map((r) => r.title)).toEqual(['Command number 99', 'Command number 990', 'Command number 9900'])
  })
})

describe('items made as far as a search needs them', () => {
  // a pack's raw records, every third one left out (no id), as a contribution without a route may be
  const raw = Array.from({ length: 3000 }, (_, i) => (i % 3 === 2 ? { title: `Dropped ${i}` } : { id: `c${i}`, title: `Command number ${i}` }))
  const lazy = () => {
    let made = 0
    const items = new LazyItems<CommandLike>(raw, (r) => {
      const x = r as { id?: string; title: string }
      if (!x.id) return null
      made++
      return { id: x.id, title: x.title, group: 'View', keywords: [], run: () => undefined }
    })
    return { items, made: () => made }
  }
  const whole = lazy().items.all()

  it.each([
    // query, fuzzy, how many records the search may make
    ['', true, 8],
    ['cn99', true, 2000],
    ['number 2', false, 2000],
    ['dropped', true, 2000],
  ])('%j (fuzzy %s) answers the rows of the whole list, making at most %i items', (q, fuzzy, most) => {
    const { items, made } = lazy()
    const rows = searchCommands(items, ctx(q, fuzzy), (g) => g).rows.map((r) => r.key)
    expect(rows).toEqual(searchCommands(whole, ctx(q, fuzzy), (g) => g).rows.map((r) => r.key))
    expect(made()).toBeLessThanOrEqual(most)
  })

  it('gives the same items from its head and its whole list, and the same list each time', () => {
    const { items, made } = lazy()
    const head = items.head(5)
    expect(head.map((c) => c.id)).toEqual(['c0', 'c1', 'c3', 'c4', 'c6'])
    expect(made()).toBe(5)
    // the head's items are the list's own, not copies
    expect(items.head(3)).toEqual(head.slice(0, 3))
    const all = items.all()
    expect(all.length).toBe(2000)
    expect(all.slice(0, 5)).toEqual(head)
    expect(all[0]).toBe(head[0])
    expect(items.all()).toBe(all)
    expect(made()).toBe(2000)
    expect(items.head(10_000)).toEqual(all)
  })
})

describe('knowledge note rendering', () => {
  const chip = (key: string) => `<span class="chip">${key}</span>`

  it.each([
    ['details with a toggle handler', '<details open ontoggle="alert(1)"><summary>x</summary></details>', /ontoggle/],
    ['javascript link', '[go](javascript:alert(1))', /javascript:/i],
    ['svg handler', '<svg><a><animate onbegin="alert(1)"/></a><rect onload="alert(1)"/></svg>', /onbegin|onload/],
    ['iframe srcdoc', '<iframe srcdoc="<script>alert(1)</script>"></iframe>', /iframe|srcdoc|<script/],
    ['image error handler', '<img src=x onerror="alert(1)">', /onerror/],
    ['style and forms', '<style>body{}</style><form action="/x"><button formaction="/y">b</button></form><p style="color:red">p</p>', /<style|<form|formaction|style=/],
    ['text input', '<input type="text" value="x"><input type="checkbox" checked>', /<input/],
  ])('drops what runs or restyles: %s', (_, md, bad) => {
    expect(renderNote(md, chip)).not.toMatch(bad)
  })

  it('keeps ordinary Markdown, disabled task boxes and single line breaks', () => {
    const html = renderNote('# Title\nline one\nline two\n\n- [x] done\n\n[site](https://example.org)', chip)
    expect(html).toContain('<h1>Title</h1>')
    expect(html).toMatch(/line one<br\s*\/?>\s*line two/)
    expect(html).toMatch(/<input[^>]*type="checkbox"/)
    expect(html).toContain('href="https://example.org"')
  })

  it('turns each distinct secret placeholder into one chip keyed by its REDACTED form', () => {
    const text = 'a [REDACTED:api_key:0123abcd] b [vault:api_key:0123abcd] c [REDACTED:pw-2:deadbeef] d [REDACTED:x:XYZ12345]'
    expect(secretChips(text)).toEqual(['[REDACTED:api_key:0123abcd]', '[REDACTED:pw-2:deadbeef]'])
    const html = renderNote(text, (key, i) => `<b data-i="${i}">${key}</b>`)
    expect(html.match(/data-i="0"/g)?.length).toBe(2)
    expect(html).toContain('data-i="1"')
    expect(html).toContain('[REDACTED:x:XYZ12345]')
  })

  // A chip is markup of its own: it may only stand where text stands, never inside an
  // attribute, where its quotes would end the attribute and let the rest of the note out.
  it.each([
    ['a link title', '[REDACTED:a:0123abcd] [go](https://example.org "see [REDACTED:a:0123abcd]")', 'a', 'title', 'see [REDACTED:a:0123abcd]'],
    ['an image caption', '[REDACTED:a:0123abcd] ![shot [vault:a:0123abcd]](p.png)', 'img', 'alt', 'shot [REDACTED:a:0123abcd]'],
    ['an attribute written by hand', '[REDACTED:a:0123abcd] <abbr title="[REDACTED:a:0123abcd] &lt;b&gt;x">k</abbr>', 'abbr', 'title', '[REDACTED:a:0123abcd] <b>x'],
    ['the inner token written out', '[REDACTED:a:0123abcd] <abbr title="VLRSECRETCHIPTOKEN0X">k</abbr>', 'abbr', 'title', '[REDACTED:a:0123abcd]'],
    ['a token of no chip', '<abbr title="VLRSECRETCHIPTOKEN7X">VLRSECRETCHIPTOKEN7X</abbr>', 'abbr', 'title', 'VLRSECRETCHIPTOKEN7X'],
  ])('keeps a placeholder in %s as the text of that attribute', (_, md, tag, attr, value) => {
    const box = document.createElement('div')
    box.innerHTML = renderNote(md, (key, i) => `<span class="chip" data-chip="${i}"><button type="button">${key}</button></span>`)
    const el = box.querySelector(tag)
    expect(el?.getAttribute(attr)).toBe(value)
    expect(el?.querySelector('.chip')).toBeNull()
    // the chip of the placeholder in the note's own text, and no other
    expect(box.querySelectorAll('.chip').length).toBe(md.startsWith('[') ? 1 : 0)
    expect(box.textContent).not.toMatch(/">/)
  })
})
