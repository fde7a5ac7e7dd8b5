// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest'
import { opErrorText } from '../../src/actions/rules'
import { formatBytes } from '../../src/services/bytes'
import {
  CONFIG_KEY,
  createTaskCenter,
  displayOrder,
  lastSegment,
  normalizeConfig,
  parentFolder,
  percentOf,
  TASKS_KEY,
  type TaskRecord,
} from '../../src/taskCenter/store'

const DAY = 86_400_000
let now = 1_700_000_000_000
const clock = () => now

function center() {
  return createTaskCenter({ storage: localStorage, now: clock })
}
const stored = () => JSON.parse(localStorage.getItem(TASKS_KEY) ?? '[]') as TaskRecord[]

beforeEach(() => {
  localStorage.clear()
  now = 1_700_000_000_000
})

describe('progress arithmetic', () => {
  it('adds up a two-item paste under one task id', () => {
    const tc = center()
    const id = tc.create('copy', ['/a/one.bin', '/a/two.bin'], '/dest')
    const task = () => tc.state.tasks.find((t) => t.id === id)!
    tc.handleProgress({ taskId: id, phase: 'start', bytesDone: 0, bytesTotal: 100 })
    tc.handleProgress({ taskId: id, phase: 'progress', bytesDone: 100, bytesTotal: 100 })
    tc.handleProgress({ taskId: id, phase: 'done', bytesDone: 100, bytesTotal: 100, ok: true })
    expect([task().bytesDone, task().bytesTotal]).toEqual([100, 100])
    tc.handleProgress({ taskId: id, phase: 'start', bytesDone: 0, bytesTotal: 50 })
    expect([task().bytesDone, task().bytesTotal]).toEqual([100, 150])
    tc.handleProgress({ taskId: id, phase: 'progress', bytesDone: 50, bytesTotal: 50 })
    expect([task().bytesDone, task().bytesTotal]).toEqual([150, 150])
    expect(percentOf(task())).toBe(100)
  })

  it('counts an item retried at the error question once, after the items before it', () => {
    const tc = center()
    const id = tc.create('copy', ['/a/one.bin', '/a/two.bin'], '/dest')
    const task = () => tc.state.tasks.find((t) => t.id === id)!
    tc.handleProgress({ taskId: id, phase: 'start', bytesTotal: 100 })
    tc.handleProgress({ taskId: id, phase: 'progress', bytesDone: 100, bytesTotal: 100 })
    tc.handleProgress({ taskId: id, phase: 'start', bytesTotal: 50 })
    tc.handleProgress({ taskId: id, phase: 'progress', bytesDone: 30, bytesTotal: 50 })
    tc.handleProgress({ taskId: id, phase: 'done', bytesDone: 30, bytesTotal: 50, ok: false, error: 'disk full' })
    tc.retryItem(id)
    expect([task().bytesDone, task().bytesTotal]).toEqual([100, 100])
    tc.handleProgress({ taskId: id, phase: 'start', bytesTotal: 50 })
    tc.handleProgress({ taskId: id, phase: 'progress', bytesDone: 50, bytesTotal: 50 })
    expect([task().bytesDone, task().bytesTotal]).toEqual([150, 150])
  })

  it('a paste whose whole total was announced reads the share of the whole paste done', () => {
    const tc = center()
    const id = tc.create('copy', ['/a/one.bin', '/a/two.bin'], '/dest')
    const task = () => tc.state.tasks.find((t) => t.id === id)!
    tc.announce(id, 150)
    tc.handleProgress({ taskId: id, phase: 'start', bytesTotal: 100 })
    tc.handleProgress({ taskId: id, phase: 'progress', bytesDone: 100, bytesTotal: 100 })
    tc.handleProgress({ taskId: id, phase: 'done', bytesDone: 100, bytesTotal: 100, ok: true })
    expect([task().bytesDone, task().bytesTotal, percentOf(task())]).toEqual([100, 150, 66])
    tc.handleProgress({ taskId: id, phase: 'start', bytesTotal: 50 })
    expect([task().bytesDone, task().bytesTotal]).toEqual([100, 150])
    tc.handleProgress({ taskId: id, phase: 'progress', bytesDone: 50, bytesTotal: 50 })
    expect([task().bytesDone, task().bytesTotal]).toEqual([150, 150])
  })

  it('raises the total when progress reports more than the start announced', () => {
    const tc = center()
    const id = tc.create('move', ['/a/x'], '/d')
    tc.handleProgress({ taskId: id, phase: 'start', bytesTotal: 10 })
    tc.handleProgress({ taskId: id, phase: 'progress', bytesDone: 5, bytesTotal: 40 })
    expect(tc.state.tasks[0].bytesTotal).toBe(40)
    // the file grew while it was copied: more is done than was announced
    for (const phase of ['progress', 'done']) {
      tc.handleProgress({ taskId: id, phase, bytesDone: phase === 'progress' ? 45 : 52, bytesTotal: 40, ok: true })
      expect([tc.state.tasks[0].bytesDone, tc.state.tasks[0].bytesTotal]).toEqual(phase === 'progress' ? [45, 45] : [52, 52])
    }
  })

  it('keeps the first error of a failed item; finishing replaces it', () => {
    const tc = center()
    const id = tc.create('copy', ['/a/x'], '/d')
    tc.handleProgress({ taskId: id, phase: 'done', ok: false, error: 'first' })
    tc.handleProgress({ taskId: id, phase: 'done', ok: false, error: 'second' })
    expect(tc.state.tasks[0].error).toBe('first')
    tc.finish(id, false, 'final', 0)
    expect(tc.state.tasks[0]).toMatchObject({ status: 'failed', error: 'final', endedAt: now })
  })

  it.each([
    ['a full disk', { errorCode: 'io_failed', errorClass: 'disk-full', errorReason: 'disk_full' }, 'Failed to write destination file: No space left on device (os error 28)', 'There is not enough free space at the destination.'],
    ['a read-only volume', { errorCode: 'io_failed', errorClass: null, errorReason: 'read_only' }, 'Failed to create destination file: Read-only file system (os error 30)', 'The volume is read-only.'],
    ['a folder into itself', { errorCode: 'into_itself', errorParams: null }, 'Cannot copy a folder into itself: /a', 'A folder cannot be copied or moved into itself.'],
    ['one file by two names', { errorCode: 'same_file', errorParams: { source: '/a/x', target: '/d/x' } }, "'/a/x' and '/d/x' are the same file", '“/a/x” and “/d/x” are the same file.'],
    ['a cause without its own words', { errorCode: null }, 'Verification failed: x', 'Verification failed: x'],
  ])('a running task that met %s says it in the page\'s words and keeps the text it was sent', (_label, coded, error, shown) => {
    const tc = center()
    const id = tc.create('copy', ['/a/x'], '/d')
    tc.handleProgress({ taskId: id, phase: 'done', ok: false, error, ...coded })
    const task = tc.state.tasks[0]
    expect([task.status, task.error]).toEqual(['running', error])
    expect(opErrorText(task, task.error ?? '')).toBe(shown)
    // the page's own final text replaces the code
    tc.finish(id, false, 'Skipped 1 item(s) that could not be copied or moved.', 0)
    expect(opErrorText(tc.state.tasks[0], '')).toBe('Skipped 1 item(s) that could not be copied or moved.')
    expect(stored()[0].errorCode).toBeUndefined()
  })

  it('ignores invalid numbers, unknown ids and finished tasks; never writes storage on progress', () => {
    const tc = center()
    const id = tc.create('copy', ['/a/x'], '/d')
    const before = localStorage.getItem(TASKS_KEY)
    tc.handleProgress({ taskId: id, phase: 'start', bytesTotal: -5 })
    tc.handleProgress({ taskId: id, phase: 'progress', bytesDone: 'lots', bytesTotal: NaN })
    tc.handleProgress({ taskId: 'task-other', phase: 'progress', bytesDone: 10 })
    expect(tc.state.tasks[0]).toMatchObject({ bytesDone: 0, bytesTotal: 0 })
    expect(localStorage.getItem(TASKS_KEY)).toBe(before)
    tc.finish(id, true, null, 1, ['/d/x', ''])
    tc.handleProgress({ taskId: id, phase: 'progress', bytesDone: 99 })
    expect(tc.state.tasks[0]).toMatchObject({ status: 'completed', bytesDone: 0, resultPaths: ['/d/x'], resultCount: 1 })
  })

  it('sets done to the total on success and answers new ids to the started listeners', () => {
    const tc = center()
    const seen: string[] = []
    const off = tc.onStarted((id) => seen.push(id))
    const id = tc.create('copy', ['C:\\src\\dir\\', 'b'], 'C:\\out')
    off()
    tc.create('copy', ['z'], '/')
    expect(seen).toEqual([id])
    expect(id).toMatch(/^task-.+-\d+$/)
    expect(tc.state.tasks.find((t) => t.id === id)).toMatchObject({ firstSourceName: 'dir', sourceCount: 2 })
    tc.handleProgress({ taskId: id, phase: 'start', bytesTotal: 10 })
    tc.handleProgress({ taskId: id, phase: 'progress', bytesDone: 4 })
    tc.finish(id, true, null, 2)
    expect(tc.state.tasks.find((t) => t.id === id)!.bytesDone).toBe(10)
  })

  it('derives the destination of restores and deletes', () => {
    const tc = center()
    tc.create('restore', ['/home/u/docs/file.txt'], 'ignored')
    tc.create('delete', ['/home/u/old'], 'ignored')
    expect(tc.state.tasks.map((t) => t.destDir)).toEqual(['', '/home/u/docs'])
  })
})

describe('loading and pruning', () => {
  const rec = (over: Partial<TaskRecord> & { id: string }) => ({
    kind: 'copy',
    status: 'completed',
    firstSourceName: 'f',
    sourceCount: 1,
    destDir: '',
    bytesDone: 0,
    bytesTotal: 0,
    startedAt: now - 1000,
    endedAt: now - 1000,
    error: null,
    resultCount: 0,
    resultPaths: [],
    ...over,
  })

  it('normalises records: running becomes interrupted, odd values are repaired', () => {
    localStorage.setItem(
      TASKS_KEY,
      JSON.stringify([
        rec({ id: 'run', status: 'running' as never, endedAt: null }),
        rec({ id: 'del', kind: 'delete', firstSourceName: 'old.txt' }),
        { id: 'odd', kind: 'teleport', status: 'weird', bytesDone: -3, resultPaths: ['', 7, '/ok'], endedAt: 'x' },
        { kind: 'copy' },
        rec({ id: 'done', destDir: 'C:\\out\\', firstSourceName: 'a.txt' }),
        rec({ id: 'posix', destDir: '/home/u/out/', firstSourceName: 'b.txt' }),
        rec({ id: 'stop', status: 'cancelled', destDir: '/home/u/out', firstSourceName: 'c.txt' }),
      ]),
    )
    const tc = center()
    tc.load()
    const byId = Object.fromEntries(tc.state.tasks.map((t) => [t.id, t]))
    expect(Object.keys(byId).sort()).toEqual(['del', 'done', 'odd', 'posix', 'run', 'stop'])
    expect(byId.run.status).toBe('interrupted')
    // a stopped task stays stopped, and it produced nothing to point at
    expect(byId.stop).toMatchObject({ status: 'cancelled', resultPaths: [] })
    expect(byId.del.kind).toBe('delete')
    expect(byId.odd).toMatchObject({ kind: 'copy', status: 'interrupted', bytesDone: 0, resultPaths: ['/ok'], endedAt: null, startedAt: now })
    expect(byId.done.resultPaths).toEqual(['C:\\out\\a.txt'])
    expect(byId.posix.resultPaths).toEqual(['/home/u/out/b.txt'])
    expect(stored().map((t) => t.status)).not.toContain('running')
  })

  it('keeps the newest finished records up to maxRecords and always keeps running ones', () => {
    const list = Array.from({ length: 15 }, (_, i) => rec({ id: `t${i}`, endedAt: now - i * 1000 }))
    localStorage.setItem(TASKS_KEY, JSON.stringify(list))
    localStorage.setItem(CONFIG_KEY, JSON.stringify({ maxRecords: 10 }))
    const tc = center()
    tc.load()
    expect(tc.state.tasks.map((t) => t.id)).toEqual(list.slice(0, 10).map((t) => t.id))
    const a = tc.create('copy', ['/x'], '/y')
    const b = tc.create('copy', ['/x'], '/y')
    tc.setConfig({ maxRecords: 10 })
    expect(tc.state.tasks.filter((t) => t.status === 'running').map((t) => t.id).sort()).toEqual([a, b].sort())
    expect(tc.state.tasks).toHaveLength(12)
  })

  it('drops finished records older than the retention', () => {
    localStorage.setItem(
      TASKS_KEY,
      JSON.stringify([rec({ id: 'fresh', endedAt: now - 6 * DAY }), rec({ id: 'stale', endedAt: now - 8 * DAY }), rec({ id: 'nostamp', endedAt: null, startedAt: now - 9 * DAY })]),
    )
    const tc = center()
    tc.load()
    expect(tc.state.tasks.map((t) => t.id)).toEqual(['fresh'])
    tc.setConfig({ retentionDays: 1 })
    expect(tc.state.tasks).toEqual([])
  })

  it('survives unreadable storage', () => {
    localStorage.setItem(TASKS_KEY, '{not json')
    localStorage.setItem(CONFIG_KEY, '"x"')
    const tc = center()
    tc.load()
    expect(tc.state.tasks).toEqual([])
    expect(tc.state.config).toEqual({ retentionDays: 7, maxRecords: 200 })
  })

  it.each([
    [{ retentionDays: 0 }, { retentionDays: 1, maxRecords: 200 }],
    [{ maxRecords: 5000 }, { retentionDays: 7, maxRecords: 1000 }],
    [{ retentionDays: 2.6, maxRecords: 9 }, { retentionDays: 3, maxRecords: 10 }],
    [{ retentionDays: Infinity, maxRecords: 'abc' }, { retentionDays: 7, maxRecords: 200 }],
  ])('configuration %j clamps to %j', (raw, want) => {
    expect(normalizeConfig(raw)).toEqual(want)
  })

  it('clear finished keeps running tasks; remove deletes one record', () => {
    const tc = center()
    const a = tc.create('copy', ['/a'], '/d')
    const b = tc.create('copy', ['/b'], '/d')
    tc.finish(a, true, null, 1)
    tc.clearFinished()
    expect(tc.state.tasks.map((t) => t.id)).toEqual([b])
    tc.remove(b)
    expect(stored()).toEqual([])
  })
})

describe('display helpers', () => {
  it('orders running first, then newest end, ties by id', () => {
    const t = (id: string, status: TaskRecord['status'], endedAt: number | null, startedAt = 0) =>
      ({ id, status, endedAt, startedAt }) as TaskRecord
    const order = displayOrder([t('b', 'completed', 5), t('a', 'completed', 5), t('r', 'running', null, 1), t('n', 'failed', 9)])
    expect(order.map((x) => x.id)).toEqual(['r', 'n', 'a', 'b'])
  })

  it.each([
    [{ bytesDone: 0, bytesTotal: 0 }, null],
    [{ bytesDone: 1, bytesTotal: 3 }, 33],
    [{ bytesDone: 200, bytesTotal: 100 }, 100],
  ])('percentage of %j is %s', (t, pct) => expect(percentOf(t)).toBe(pct))

  it.each([
    [-1, '0 B'],
    [NaN, '0 B'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1024 * 1024 * 2.25, '2.3 MB'],
    [1073741824, '1.00 GB'],
  ])('%s bytes read as %s', (n, s) => expect(formatBytes(n)).toBe(s))

  // the decimal sign is the language's, the units and their steps of 1024 are the same in all six
  it.each([
    ['en', 1536, '1.5 KB'],
    ['de', 1536, '1,5 KB'],
    ['fr', 1024 * 1024 * 2.25, '2,3 MB'],
    ['de', 42 * 1024 ** 3, '42,00 GB'],
    ['ja', 1536, '1.5 KB'],
    ['zh-CN', 1073741824, '1.00 GB'],
    ['zh-TW', 1023, '1023 B'],
    // a file of 2^60 bytes is written whole, no digit grouping that reads as a decimal sign
    ['fr', 2 ** 60, '1073741824,00 GB'],
  ])('in %s, %s bytes read as %s', (locale, n, s) => expect(formatBytes(n, locale)).toBe(s))

  // A backslash separates only in a path written with backslashes alone; in a path with "/" it
  // is a byte of a name, and the result "a\\b" lies in the folder that holds it, not in "a".
  it.each([
    ['/a/b/c.txt', 'c.txt', '/a/b'],
    ['C:\\dir\\sub\\', 'sub', 'C:\\dir'],
    ['name', 'name', ''],
    ['/x/a\\b', 'a\\b', '/x'],
    ['/x/d\\/f', 'f', '/x/d\\'],
  ])('last segment of %s is %s, in %s', (p, s, folder) => {
    expect(lastSegment(p)).toBe(s)
    expect(parentFolder(p)).toBe(folder)
  })
})
