import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, reactive, ref } from 'vue'
import { setBridge } from '../../src/bridge/invoke'
import { followFolderSearch, matchesLine, noSearch, SEARCH_DELAY_MS } from '../../src/navigator/folderSearch'

interface Sent {
  name: string
  args: Record<string, unknown>
}

// Each pane's search carries its own key, and a walk the pane no longer wants is cancelled by that key.
describe('folder search keys', () => {
  let sent: Sent[] = []
  let pending: Array<() => void> = []
  beforeEach(() => {
    vi.useFakeTimers()
    sent = []
    pending = []
    setBridge({
      os: 'linux',
      invoke: (name: string, argsJson: string) => {
        sent.push({ name, args: JSON.parse(argsJson) })
        if (name !== 'navigator_search') return Promise.resolve('false')
        // A walk answers when the test lets it.
        return new Promise<string>((resolve) => pending.push(() => resolve(JSON.stringify({ entries: [], truncated: false }))))
      },
      listen: () => () => {},
    })
  })
  afterEach(() => vi.useRealTimers())

  const follow = (pane: string) => {
    const query = ref('')
    const path = ref('/home/demo')
    const result = reactive(noSearch())
    const stop = followFolderSearch(result, () => [query.value, path.value] as const, pane)
    return { query, path, result, stop }
  }
  const typed = async (q: { value: string }, text: string) => {
    q.value = text
    await nextTick()
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS)
  }
  const searches = () => sent.filter((s) => s.name === 'navigator_search')
  const cancels = () => sent.filter((s) => s.name === 'navigator_search_cancel').map((s) => s.args.searchId)

  it('sends a key of its own for each pane, the same for every search of a pane', async () => {
    const left = follow('primary')
    const right = follow('secondary')
    await typed(left.query, 'report')
    await typed(right.query, 'report')
    await typed(left.query, 'reports')
    const keys = searches().map((s) => s.args.searchId)
    expect(keys).toHaveLength(3)
    expect(typeof keys[0]).toBe('string')
    expect(keys[0]).not.toBe(keys[1])
    expect(keys[2]).toBe(keys[0])
    expect(String(keys[0])).toMatch(/^primary:/)
    expect(String(keys[1])).toMatch(/^secondary:/)
    left.stop()
    right.stop()
  })

  type Follower = ReturnType<typeof follow>
  it.each<[string, (p: Follower) => void]>([
    ['a new query', (p) => (p.query.value = 'repo')],
    ['a cleared query', (p) => (p.query.value = '')],
    ['another folder', (p) => (p.path.value = '/tmp')],
    ['the pane closing', (p) => p.stop()],
  ])("cancels its running walk on %s, never the other pane's", async (_, change) => {
    const left = follow('primary')
    const right = follow('secondary')
    await typed(right.query, 'x')
    await typed(left.query, 'report')
    const [rightKey, leftKey] = searches().map((s) => s.args.searchId)
    change(left)
    await nextTick()
    expect(cancels()).toEqual([leftKey])
    expect(cancels()).not.toContain(rightKey)
    left.stop()
    right.stop()
  })

  it('sends no cancel once the walk has answered', async () => {
    const left = follow('primary')
    await typed(left.query, 'report')
    pending.forEach((answer) => answer())
    await vi.runAllTimersAsync()
    expect(left.result.busy).toBe(false)
    sent = []
    left.query.value = ''
    await nextTick()
    left.stop()
    expect(cancels()).toEqual([])
  })
})

// A search that could not read every folder, or met a volume that did not answer, says so beside its
// matches instead of passing for complete; one that could not be made says why instead of "0 matches".
describe('what a folder search left out', () => {
  it.each<[string, Record<string, unknown>, string]>([
    ['a complete walk', { entries: [], truncated: false, unreadableDirCount: 0, unanswered: [] }, '0 matches'],
    ['an answer without the counts', { entries: [], truncated: false }, '0 matches'],
    ['unreadable folders', { entries: [], truncated: false, unreadableDirCount: 2 }, '0 matches · 2 folders could not be read'],
    [
      'a volume that did not answer, after the first matches',
      { entries: [], truncated: true, unreadableDirCount: 1, unanswered: ['/mnt/share', '/mnt/b'] },
      '0 matches · Showing the first 0 matches. · 1 folder could not be read · /mnt/share, /mnt/b did not answer',
    ],
    ['a search that could not be made', { fails: 'Path is not a directory: /home/demo' }, 'Search failed: Path is not a directory: /home/demo'],
  ])('%s', async (_, answer, line) => {
    vi.useFakeTimers()
    const { catalogueSources, createCatalogueSet, useCatalogueSet } = await import('../../src/services/i18n')
    await catalogueSources()
    const set = createCatalogueSet('linux')
    useCatalogueSet(set)
    setBridge({
      os: 'linux',
      invoke: (name: string) =>
        name !== 'navigator_search' ? Promise.resolve('false') : answer.fails ? Promise.reject(answer.fails) : Promise.resolve(JSON.stringify(answer)),
      listen: () => () => {},
    })
    const query = ref('')
    const result = reactive(noSearch())
    const stop = followFolderSearch(result, () => [query.value, '/home/demo'] as const, 'primary')
    query.value = 'report'
    await nextTick()
    await vi.runAllTimersAsync()
    const t = set.global.t as unknown as (key: string, params?: Record<string, unknown>) => string
    expect(matchesLine(t, result)).toBe(line)
    stop()
    vi.useRealTimers()
  })
})
