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
 * item may match on (the best one counts); `title` the tie-break.
 */
export function rank<T>(items: readonly T[], query: string, fuzzy: boolean, texts: (x: T) => string[], title: (x: T) => string, collator: Intl.Collator): T[] {
  const out: Ranked<T>[] = []
  for (const item of items) {
    let best: number | null = null
    for (const s of texts(item)) {
      const v = fuzzy ? fuzzyScore(query, s) : plainMatch(query, s) ? 0 : null
      if (v !== null && (best === null || v > best)) best = v
    }
    if (best !== null) out.push({ item, score: best })
  }
  out.sort((a, b) => b.score - a.score || collator.compare(title(a.item), title(b.item)))
  return out.map((r) => r.item)
}

/** The file-search query with fuzzy matching: letters and digits joined by "*", with "*" around. */
export function wildcardQuery(query: string): string {
  const chars = [...query].filter((c) => /[\p{L}\p{N}]/u.test(c))
  return chars.length ? `*${chars.join('*')}*` : query
}
