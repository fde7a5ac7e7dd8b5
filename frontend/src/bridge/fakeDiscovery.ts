// The fake bridge's system-wide search: a status with an exclusion list, the fallback switch,
// and a search over a small list of paths under the home folder (and any more a test gives), paged
// as the native side pages: a window of three pages from the offset, the excluded folders' hits
// dropped from it, the page cut to its size, and where the next page starts.

export function createFakeDiscovery(home: string, mac: boolean, more: { paths?: string[]; blacklist?: string[] } = {}) {
  const status = {
    everythingAvailable: true,
    fallbackEnabled: false,
    activeEngine: 'spotlight',
    degraded: false,
    detail: mac ? 'Spotlight index available' : 'locate index available (/usr/bin/plocate)',
    indexState: 'ready',
    estimatedItemCount: null as number | null,
    blacklist: [...(more.blacklist ?? [])] as string[],
  }
  const paths = [
    `${home}/report.pdf`,
    `${home}/Documents/Letters`,
    `${home}/Documents/budget.xlsx`,
    `${home}/Documents/cv.docx`,
    ...(more.paths ?? []),
  ]
  const dirs = new Set([`${home}/Documents/Letters`])
  const snapshot = () => ({ ...status, blacklist: [...status.blacklist] })
  return {
    discovery_status: () => snapshot(),
    discovery_estimate_count: () => null,
    discovery_set_fallback_enabled: (a: Record<string, unknown>) => {
      if (typeof a.enabled !== 'boolean') throw new Error('invalid args `enabled` for command `discovery_set_fallback_enabled`: expected a boolean')
      status.fallbackEnabled = a.enabled
      return snapshot()
    },
    discovery_set_blacklist: (a: Record<string, unknown>) => {
      const list = Array.isArray(a.paths) ? (a.paths as unknown[]).map((p) => String(p).trim()).filter(Boolean) : []
      status.blacklist = [...new Set(list)]
      return snapshot()
    },
    discovery_search: (a: Record<string, unknown>) => {
      const q = String(a.query ?? '').trim().toLowerCase()
      const hidden = (p: string) => status.blacklist.some((b) => p === b || p.startsWith(`${b.replace(/\/+$/, '')}/`))
      const options = (a.options ?? {}) as { offset?: number; limit?: number | null }
      const offset = Number(options.offset ?? 0)
      const limit = options.limit == null ? 100 : Math.min(Math.max(Number(options.limit), 1), 1000)
      const found = q ? paths.filter((p) => p.slice(p.lastIndexOf('/') + 1).toLowerCase().includes(q)) : []
      const window = found.slice(offset, offset + Math.min(3 * limit, 1000))
      const kept = window.filter((p) => !hidden(p)).slice(0, limit)
      const used = kept.length === limit ? window.indexOf(kept[kept.length - 1]) + 1 : window.length
      const hits = kept.map((p) => ({ name: p.slice(p.lastIndexOf('/') + 1), path: p, isDir: dirs.has(p) }))
      return { query: a.query, engine: 'spotlight', totalCount: found.length, offset, hits, nextOffset: offset + used }
    },
  }
}
