// Recent visits of the fake bridge: a visits document that counts openings, forgets one path
// or all of them, as the native usage memory does. Openings are counted only for a test that
// gives a starting list (others see no recent places appear while they browse).
export interface FakeVisit {
  path: string
  openCount: number
  lastOpenedAt: number
  isDir?: boolean
}

export function createFakeVisits(start?: FakeVisit[]) {
  const counting = start !== undefined
  let visits = (start ?? []).map((v) => ({ ...v }))
  const doc = () => ({ visits: visits.map((v) => ({ ...v })) })
  return {
    visit_stats_get: () => doc(),
    visit_stats_record: (a: Record<string, unknown>) => {
      const path = String(a.path ?? '')
      if (!path.trim()) throw new Error('Path is empty')
      if (!counting) return { document: doc() }
      const hit = visits.find((v) => v.path === path)
      if (hit) {
        hit.openCount += 1
        hit.lastOpenedAt = Date.now()
      } else visits.push({ path, openCount: 1, lastOpenedAt: Date.now(), isDir: a.isDir === true })
      return { document: doc() }
    },
    visit_stats_remove: (a: Record<string, unknown>) => {
      visits = visits.filter((v) => v.path !== String(a.path ?? ''))
      return doc()
    },
    visit_stats_clear: () => {
      visits = []
      return doc()
    },
  }
}
