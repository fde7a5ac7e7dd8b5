// The fake bridge's system-wide search: a status with an exclusion list, the fallback switch,
// and a search over a small list of paths under the home folder.

export function createFakeDiscovery(home: string, mac: boolean) {
  const status = {
    everythingAvailable: true,
    fallbackEnabled: false,
    activeEngine: 'spotlight',
    degraded: false,
    detail: mac ? 'Spotlight index available' : 'locate index available (/usr/bin/plocate)',
    indexState: 'ready',
    estimatedItemCount: null as number | null,
    blacklist: [] as string[],
  }
  const paths = [
    `${home}/report.pdf`,
    `${home}/Documents/Letters`,
    `${home}/Documents/budget.xlsx`,
    `${home}/Documents/cv.docx`,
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
      const found = q ? paths.filter((p) => p.slice(p.lastIndexOf('/') + 1).toLowerCase().includes(q) && !hidden(p)) : []
      const hits = found.map((p) => ({ name: p.slice(p.lastIndexOf('/') + 1), path: p, isDir: dirs.has(p) }))
      return { query: a.query, engine: 'spotlight', totalCount: hits.length, offset: 0, hits }
    },
  }
}
