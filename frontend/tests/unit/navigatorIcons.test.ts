import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { appPictureName, createIconLoader, extensionOf, iconStamp, mediaKind, type IconItem, type IconView } from '../../src/navigator/icons'

type Answer = { path: string; dataUrl: string | null; kind: string; thumbMiss: string | null }
type Sent = { paths: string[]; size: number; thumb: boolean }

/** A loader on fake timers: frames every 16 ms, a view the test changes, and the batches it sent. */
function setup(answer: (path: string, thumb: boolean) => Partial<Answer> = (p) => ({ dataUrl: `data:${p}` })) {
  const sent: Sent[] = []
  let fail = false
  let gate: Promise<void> | null = null
  const loader = createIconLoader({
    call: async (paths, size, thumb) => {
      sent.push({ paths, size, thumb })
      if (gate) await gate
      if (fail) throw new Error('worker failed')
      return paths.map((p) => ({ path: p, dataUrl: null, kind: thumb ? 'thumbnail' : 'icon', thumbMiss: null, ...answer(p, thumb) }))
    },
    frame: (cb) => setTimeout(cb, 16),
    now: () => Date.now(),
  })
  const view: IconView = { size: 16, thumbnails: false, items: [], top: 0, height: 600 }
  loader.setSource(() => view)
  return {
    loader,
    view,
    sent,
    failNext: (on: boolean) => (fail = on),
    /** holds the answers back until the function it gives is called */
    hold() {
      let open = () => {}
      gate = new Promise<void>((r) => (open = r))
      return () => {
        gate = null
        open()
      }
    },
    show(names: string[], opts: Partial<IconView> = {}, rowPx = 10) {
      Object.assign(view, opts)
      view.items = names.map((n, i): IconItem => ({ path: `/d/${n}`, isDir: !n.includes('.'), y: i * rowPx + rowPx / 2 }))
      loader.schedule()
    },
    /** two frames, the gathering time and every batch after it */
    settle: () => vi.advanceTimersByTimeAsync(1000),
  }
}

const files = (n: number, ext: string) => Array.from({ length: n }, (_, i) => `f${String(i).padStart(3, '0')}.${ext}`)

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('icon batches', () => {
  it.each([
    ['plain icons in the list modes, 40 at a time', files(100, 'txt'), false, [[40, false], [40, false], [20, false]]],
    ['images in a list mode still ask for plain icons', files(10, 'png'), false, [[10, false]]],
    ['icon modes: plain icons first, then thumbnails 8 at a time', [...files(5, 'txt'), ...files(10, 'png')], true, [[5, false], [8, true], [2, true]]],
    ['icon modes: videos ask for thumbnails, folders never do', ['clip.mkv', 'film.MP4', 'Photos', 'notes.md'], true, [[2, false], [2, true]]],
  ] as const)('%s', async (_name, names, thumbnails, want) => {
    const t = setup()
    t.show([...names], { thumbnails, size: thumbnails ? 64 : 16, height: 10_000 })
    await t.settle()
    expect(t.sent.map((b) => [b.paths.length, b.thumb])).toEqual(want)
    expect(t.sent.every((b) => b.size === (thumbnails ? 64 : 16))).toBe(true)
    const asked = t.sent.flatMap((b) => b.paths)
    expect(new Set(asked).size).toBe(names.length)
    expect(t.loader.cache.size).toBe(names.length)
  })

  it('asks only for entries in or near the view, nearest to its middle first', async () => {
    const t = setup()
    // rows of 10 px, a 100 px view at 500: the middle is 550, half a view above and below counts as near
    t.show(files(200, 'txt'), { top: 500, height: 100 })
    await t.settle()
    const asked = t.sent.flatMap((b) => b.paths)
    expect(asked.slice(0, 2)).toEqual(['/d/f054.txt', '/d/f055.txt'])
    const rows = asked.map((p) => Number(p.slice(4, 7))).sort((a, b) => a - b)
    expect(rows[0]).toBe(45)
    expect(rows[rows.length - 1]).toBe(64)
    expect(rows).toHaveLength(20)
  })

  it('waits two frames for the list to be on screen and the gathering time; a navigation drops what was pending', async () => {
    const t = setup()
    t.show(['a.txt'])
    await vi.advanceTimersByTimeAsync(16 + 16 + 39)
    expect(t.sent).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(t.sent).toHaveLength(1)

    // the folder changes while the old one's request is pending: only the new folder is asked for
    t.show(['b.txt'])
    t.loader.clearPending()
    t.show(['c.txt'])
    await t.settle()
    expect(t.sent.map((b) => b.paths)).toEqual([['/d/a.txt'], ['/d/c.txt']])
  })

  it('drops the answer of a batch in flight at a navigation and asks again afterwards', async () => {
    const t = setup()
    const release = t.hold()
    t.show(['a.txt'])
    await vi.advanceTimersByTimeAsync(72)
    expect(t.sent).toHaveLength(1)
    t.loader.clearPending() // before the answer is taken
    release()
    await t.settle()
    expect(t.sent.map((b) => b.paths)).toEqual([['/d/a.txt'], ['/d/a.txt']])
    expect(t.loader.cache.get('16|/d/a.txt')).toBe('data:/d/a.txt')
  })

  it('a failed request keeps the placeholders and is not repeated until the next navigation', async () => {
    const t = setup()
    t.failNext(true)
    t.show(['a.txt', 'b.txt'])
    await t.settle()
    t.loader.schedule()
    await t.settle()
    expect(t.sent).toHaveLength(1)
    expect(t.loader.cache.size).toBe(0)
    t.failNext(false)
    t.loader.clearPending()
    await t.settle()
    expect(t.sent).toHaveLength(2)
    expect(t.loader.cache.size).toBe(2)
  })
})

describe('thumbnail misses', () => {
  it.each([
    ['"none" marks the path for 120 s: a plain icon meanwhile, a thumbnail again afterwards', 'none', [[true], [false]], [true, false]],
    ['"unavailable" marks nothing: not asked again until the next navigation, then as a thumbnail', 'unavailable', [[true]], [true]],
  ] as const)('%s', async (_name, miss, first, afterExpiry) => {
    const t = setup((_p, thumb) => (thumb ? { dataUrl: null, thumbMiss: miss } : { dataUrl: null }))
    t.show(['a.png'], { thumbnails: true, size: 64 })
    await t.settle()
    expect(t.sent.map((b) => [b.thumb])).toEqual(first)
    t.sent.length = 0
    t.loader.clearPending()
    await t.settle()
    // within 120 s a marked path is not offered for a thumbnail
    expect(t.sent.map((b) => b.thumb)).toEqual(miss === 'none' ? [false] : [true])
    t.sent.length = 0
    await vi.advanceTimersByTimeAsync(120_000)
    t.loader.clearPending()
    await t.settle()
    expect(t.sent.map((b) => b.thumb)).toEqual(afterExpiry)
  })
})

describe('fast scrolling', () => {
  // [ms since the last event, px travelled]
  it.each([
    ['2 px per ms pauses', [[0, 0], [50, 100]], true],
    ['exactly 1.25 px per ms pauses', [[0, 0], [80, 100]], true],
    ['1 px per ms does not', [[0, 0], [100, 100]], false],
    ['events 120 ms apart never count as fast', [[0, 0], [120, 1000]], false],
    ['a slow event during a pause keeps it', [[0, 0], [10, 100], [100, 1]], true],
  ] as const)('%s', async (_name, steps, paused) => {
    const t = setup()
    let top = 0
    for (const [dt, px] of steps) {
      await vi.advanceTimersByTimeAsync(dt)
      top += px
      t.loader.noteScroll(top)
    }
    expect(t.loader.thumbnailsPaused()).toBe(paused)
  })

  it('pauses thumbnails, drops the queued ones, keeps plain icons and resumes 140 ms after the last scroll event', async () => {
    const t = setup()
    t.show([...files(3, 'txt'), ...files(3, 'jpg')], { thumbnails: true, size: 64 })
    await vi.advanceTimersByTimeAsync(32) // on screen; the 40 ms gathering starts
    t.loader.noteScroll(0)
    await vi.advanceTimersByTimeAsync(10)
    t.loader.noteScroll(100)
    await vi.advanceTimersByTimeAsync(139)
    // only the plain icons went out while scrolling and until 140 ms after
    expect(t.sent.map((b) => b.thumb)).toEqual([false])
    t.loader.noteScroll(101) // a slow event still counts as scrolling: the pause runs on
    await vi.advanceTimersByTimeAsync(139)
    expect(t.sent.map((b) => b.thumb)).toEqual([false])
    await vi.advanceTimersByTimeAsync(1 + 40)
    expect(t.sent.map((b) => [b.thumb, b.paths.length])).toEqual([
      [false, 3],
      [true, 3],
    ])
  })
})

describe('picture cache', () => {
  it('holds at most 48 MiB: pictures not on screen go first', async () => {
    const MiB = 1024 * 1024
    const t = setup((p) => ({ dataUrl: p.padEnd(16 * MiB, 'x') }))
    t.show(['a.txt', 'b.txt', 'c.txt'], { height: 10_000 })
    await t.settle()
    // asked (and stored) nearest the middle of the tall view first: c, b, a
    expect([...t.loader.cache.keys()]).toEqual(['16|/d/c.txt', '16|/d/b.txt', '16|/d/a.txt'])
    // a stays on screen, b and c leave; d arrives: c, the oldest picture off screen, goes
    t.show(['a.txt', 'd.txt'], { height: 10_000 })
    await t.settle()
    expect([...t.loader.cache.keys()]).toEqual(['16|/d/b.txt', '16|/d/a.txt', '16|/d/d.txt'])
    expect(t.loader.cacheBytes()).toBeLessThanOrEqual(48 * MiB)
  })

  it('asks again for an entry listed as changed (a file that became a folder, a rewritten file), never for one unchanged', async () => {
    const drawn = new Map<string, number>()
    const t = setup((p) => {
      drawn.set(p, (drawn.get(p) ?? 0) + 1)
      return { dataUrl: `data:${p}#${drawn.get(p)}` }
    })
    const list = (entries: { kind: string; size: number; modifiedMs: number }[]) => {
      t.view.items = entries.map((e, i): IconItem => ({ path: `/d/thing${i}`, isDir: e.kind === 'dir', y: i * 10 + 5, stamp: iconStamp(e) }))
      t.loader.schedule()
    }
    list([{ kind: 'file', size: 6, modifiedMs: 1000 }, { kind: 'file', size: 6, modifiedMs: 1000 }])
    await t.settle()
    list([{ kind: 'dir', size: 0, modifiedMs: 2000 }, { kind: 'file', size: 6, modifiedMs: 1000 }])
    await t.settle()
    list([{ kind: 'dir', size: 0, modifiedMs: 2000 }, { kind: 'file', size: 34000, modifiedMs: 3000 }])
    await t.settle()
    expect(t.sent.map((b) => [...b.paths].sort())).toEqual([['/d/thing0', '/d/thing1'], ['/d/thing0'], ['/d/thing1']])
    expect(t.loader.cache.get(`16|/d/thing0|${iconStamp({ kind: 'dir', size: 0, modifiedMs: 2000 })}`)).toBe('data:/d/thing0#2')
    expect(t.loader.cache.get(`16|/d/thing1|${iconStamp({ kind: 'file', size: 34000, modifiedMs: 3000 })}`)).toBe('data:/d/thing1#2')
  })

  it('holds at most 4096 pictures, the oldest going first', async () => {
    const t = setup()
    const paths = Array.from({ length: 4100 }, (_, i) => `/s/${i}`)
    await t.loader.loadPlain(paths, 20)
    expect(t.loader.cache.size).toBe(4096)
    expect(t.loader.cache.has('20|/s/3')).toBe(false)
    expect(t.loader.cache.has('20|/s/4')).toBe(true)
    expect(t.loader.cache.has('20|/s/4099')).toBe(true)
  })
})

describe('which picture an entry gets', () => {
  it.each([
    ['/d/Photo.JPEG', 'image'],
    ['/d/clip.m2ts', 'video'],
    ['/d/.png', null],
    ['/d/archive.tar.gz', null],
    ['/d/noext', null],
  ] as const)('%s is %s', (path, kind) => {
    expect(mediaKind(path)).toBe(kind)
  })

  it('extensions come from the last component only', () => {
    expect(extensionOf('/a.b/readme')).toBe('')
    expect(extensionOf('/a/b.TXT')).toBe('txt')
  })

  it.each([
    [{ path: '/home/me/a.png', kind: 'file' }, null],
    [{ path: 'dorq://browser/Bar/site', kind: 'file', providerKind: 'bookmark' }, 'bookmark'],
    [{ path: 'dorq://gdrive', kind: 'dir' }, 'provider'],
    [{ path: 'dorq://gdrive/Work/', kind: 'dir' }, 'cloud'],
    [{ path: 'dorq://gdrive/Work/a.png', kind: 'file' }, 'picture'],
    [{ path: 'dorq://gdrive/Work/song.flac', kind: 'file' }, 'music'],
    [{ path: 'dorq://gdrive/Work/film.mov', kind: 'file' }, 'video'],
    [{ path: 'dorq://gdrive/Work/plan.xlsx', kind: 'file' }, 'document'],
  ] as const)('%o shows %s', (entry, want) => {
    expect(appPictureName(entry)).toBe(want)
  })
})
