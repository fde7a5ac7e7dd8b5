// Fuzzy matching score of the search palette: characters of the query in order,
// runs rewarded, early matches and prefixes preferred.

/** The score of text `t` for query `q`, or null when `t` does not hold q's characters in order. */
export function fuzzyScore(query: string, text: string): number | null {
  const q = query.trim().toLowerCase()
  const t = text.toLowerCase()
  if (!q) return 0
  let score = 0
  let run = 0
  let prev = -1
  let first = -1
  for (const ch of q) {
    const at = t.indexOf(ch, prev + 1)
    if (at < 0) return null
    if (prev >= 0 && at === prev + 1) {
      run += 1
      score += 8 + 2 * run
    } else {
      run = 0
      score += 2
    }
    score += Math.max(0, 24 - at)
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
  const q = query.trim().toLowerCase()
  const out: Ranked<T>[] = []
  // a later item goes after every item it ties with, as a stable sort would place it
  const before = (a: Ranked<T>, b: Ranked<T>) => a.score > b.score || (a.score === b.score && collator.compare(title(a.item), title(b.item)) < 0)
  for (const item of items) {
    let best: number | null = null
    for (const s of texts(item)) {
      const v = fuzzy ? fuzzyScore(q, s) : s.toLowerCase().includes(q) ? 0 : null
      if (v !== null && (best === null || v > best)) best = v
    }
    if (best === null) continue
    const r = { item, score: best }
    if (limit === Number.POSITIVE_INFINITY) {
      out.push(r)
      continue
    }
    if (out.length >= limit && !before(r, out[out.length - 1])) continue
    let i = out.length
    while (i > 0 && before(r, out[i - 1])) i--
    out.splice(i, 0, r)
    if (out.length > limit) out.pop()
  }
  if (limit === Number.POSITIVE_INFINITY) out.sort((a, b) => b.score - a.score || collator.compare(title(a.item), title(b.item)))
  return out.map((r) => r.item)
}

/** The file-search query with fuzzy matching: letters and digits joined by "*", with "*" around. */
export function wildcardQuery(query: string): string {
  const chars = [...query].filter((c) => /[\p{L}\p{N}]/u.test(c))
  return chars.length ? `*${chars.join('*')}*` : query
}
