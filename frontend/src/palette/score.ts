// Fuzzy matching score of the search palette: characters of the query in order,
// runs rewarded, early matches and prefixes preferred.
import { itemsOf, type Items } from './items'

/** The score of text `t` for query `q`, or null when `t` does not hold q's characters in order. */
export function fuzzyScore(query: string, text: string): number | null {
  const q = query.trim().toLowerCase()
  return loweredScore(q, [...q], text.toLowerCase())
}

/**
 * fuzzyScore on texts already trimmed and lower-cased; `chars` are q's characters (code points),
 * split once per query.
 */
function loweredScore(q: string, chars: readonly string[], t: string): number | null {
  if (!q) return 0
  let score = 0
  let run = 0
  let prev = -1
  let first = -1
  for (let i = 0; i < chars.length; i++) {
    const at = t.indexOf(chars[i], prev + 1)
    if (at < 0) return null
    if (prev >= 0 && at === prev + 1) {
      run += 1
      score += 8 + 2 * run
    } else {
      run = 0
      score += 2
    }
    if (at < 24) score += 24 - at
    if (first < 0) first = at
    prev = at
  }
  if (t.startsWith(q)) score += 40
  if (t.includes(q)) score += 20
  return score - first
}

/** Plain matching: a case-insensitive substring test. */
export function plainMatch(query: string, text: string): boolean {
  return text.toLowerCase().includes(query.trim().toLowerCase())
}

export interface Ranked<T> {
  item: T
  score: number
}

/**
 * Items that match, best first, ties by title in the locale's order. `texts` gives the texts an
 * item may match on (the best one counts); `title` the tie-break. With `limit`, only that many
 * best items are kept while scoring (the same items a full sort would put first).
 */
export function rank<T>(
  items: readonly T[],
  query: string,
  fuzzy: boolean,
  texts: (x: T) => string[],
  title: (x: T) => string,
  collator: Intl.Collator,
  limit = Number.POSITIVE_INFINITY,
): T[] {
  return new RankCache(texts, title).rank(items, query, fuzzy, collator, limit)
}

/** What a search asks of one source's ranking. */
export interface RankQuery {
  query: string
  fuzzy: boolean
  collator: Intl.Collator
  /** Changes when the texts shown for the same items may change: kept texts are read again. */
  textKey?: unknown
}

/**
 * Ranks one source's items as `rank` does, keeping the lower-cased texts of its items between
 * queries (rebuilt when the list or `textKey` changes) and, when a query extends the previous one,
 * scoring only the items the previous one matched: an item that holds the longer query (in order
 * or as a substring) holds the shorter one too.
 */
export class RankCache<T> {
  private items: readonly T[] = []
  private textKey: unknown = undefined
  /** Lower-cased texts of item i: lowered[i]. */
  private lowered: string[][] = []
  /** Titles of the items, read when a tie needs one. */
  private titles: (string | undefined)[] = []
  private last: { q: string; fuzzy: boolean; matches: number[] } | null = null
  /** Items before this one have their texts kept. */
  private warmed = 0

  constructor(
    private readonly texts: (x: T) => string[],
    private readonly title: (x: T) => string,
  ) {}

  rank(items: readonly T[], query: string, fuzzy: boolean, collator: Intl.Collator, limit = Number.POSITIVE_INFINITY, textKey?: unknown): T[] {
    this.use(items, textKey)
    const q = query.trim().toLowerCase()
    const chars = [...q]
    const prev = this.last
    const candidates = prev && prev.fuzzy === fuzzy && q.startsWith(prev.q) ? prev.matches : null
    const matches: number[] = []
    const out: { i: number; score: number }[] = []
    const titleOf = (i: number) => this.titles[i] ?? (this.titles[i] = this.title(this.items[i]))
    // a later item goes after every item it ties with, as a stable sort would place it
    const before = (a: { i: number; score: number }, b: { i: number; score: number }) =>
      a.score > b.score || (a.score === b.score && collator.compare(titleOf(a.i), titleOf(b.i)) < 0)
    const all = limit === Number.POSITIVE_INFINITY
    const n = candidates ? candidates.length : this.items.length
    for (let k = 0; k < n; k++) {
      const i = candidates ? candidates[k] : k
      const texts = this.loweredOf(i)
      let best: number | null = null
      for (let j = 0; j < texts.length; j++) {
        const v = fuzzy ? loweredScore(q, chars, texts[j]) : texts[j].includes(q) ? 0 : null
        if (v !== null && (best === null || v > best)) best = v
      }
      if (best === null) continue
      matches.push(i)
      const r = { i, score: best }
      if (all) {
        out.push(r)
        continue
      }
      if (out.length >= limit && !before(r, out[out.length - 1])) continue
      let at = out.length
      while (at > 0 && before(r, out[at - 1])) at--
      out.splice(at, 0, r)
      if (out.length > limit) out.pop()
    }
    if (all) out.sort((a, b) => b.score - a.score || collator.compare(titleOf(a.i), titleOf(b.i)))
    this.last = { q, fuzzy, matches }
    return out.map((r) => this.items[r.i])
  }

  /**
   * The best `limit` items for the query; without a query, the first `limit` in their own order,
   * the others made and their texts kept in idle time meanwhile, ahead of the first query.
   */
  match(items: readonly T[] | Items<T>, q: RankQuery, limit: number): readonly T[] {
    const list = itemsOf(items)
    if (!q.query.trim()) {
      this.warmLater(list, q.textKey)
      return list.head(limit)
    }
    return this.rank(list.all(), q.query, q.fuzzy, q.collator, limit, q.textKey)
  }

  private use(items: readonly T[], textKey: unknown) {
    if (items === this.items && textKey === this.textKey) return
    if (textKey === this.textKey && items.length === this.items.length && items.every((x, i) => x === this.items[i])) {
      this.items = items
      return
    }
    this.items = items
    this.textKey = textKey
    this.lowered = new Array(items.length)
    this.titles = new Array(items.length)
    this.last = null
    this.warmed = 0
  }

  /** Makes `items` and keeps their texts ahead of the first query, in idle time, a slice at a time. */
  warmLater(items: readonly T[] | Items<T>, textKey?: unknown): void {
    warmQueue.set(this as RankCache<unknown>, { items: itemsOf(items) as Items<unknown>, textKey })
    scheduleWarm()
  }

  /** Keeps the texts of more items until `enough` says so; true once every item's are kept. */
  warm(items: readonly T[], textKey: unknown, enough: () => boolean): boolean {
    this.use(items, textKey)
    while (this.warmed < this.items.length) {
      if (enough()) return false
      const end = Math.min(this.items.length, this.warmed + 256)
      for (let i = this.warmed; i < end; i++) this.loweredOf(i)
      this.warmed = end
    }
    return true
  }

  private loweredOf(i: number): string[] {
    let l = this.lowered[i]
    if (!l) {
      const raw = this.texts(this.items[i])
      l = new Array(raw.length)
      for (let j = 0; j < raw.length; j++) l[j] = raw[j].toLowerCase()
      this.lowered[i] = l
    }
    return l
  }
}

/** The file-search query with fuzzy matching: letters and digits joined by "*", with "*" around. */
export function wildcardQuery(query: string): string {
  const chars = [...query].filter((c) => /[\p{L}\p{N}]/u.test(c))
  return chars.length ? `*${chars.join('*')}*` : query
}

const warmQueue = new Map<RankCache<unknown>, { items: Items<unknown>; textKey: unknown }>()
let warmScheduled = false
/** Longest slice of warming. */
const WARM_SLICE_MS = 4

function scheduleWarm() {
  if (warmScheduled) return
  warmScheduled = true
  const idle = (globalThis as { requestIdleCallback?: (cb: (d: { timeRemaining: () => number }) => void, o?: { timeout: number }) => number }).requestIdleCallback
  if (idle) idle(runWarm, { timeout: 1000 })
  else setTimeout(() => runWarm(null), 20)
}

function runWarm(deadline: { timeRemaining: () => number } | null) {
  warmScheduled = false
  const start = performance.now()
  // short slices: a key pressed meanwhile waits for at most one
  const enough = () => performance.now() - start > WARM_SLICE_MS || (deadline !== null && deadline.timeRemaining() < 1)
  for (const [cache, job] of warmQueue) {
    if (enough() || !cache.warm(job.items.all(), job.textKey, enough)) break
    warmQueue.delete(cache)
  }
  if (warmQueue.size) scheduleWarm()
}
