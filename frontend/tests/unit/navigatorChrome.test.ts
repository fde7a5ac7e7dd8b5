import { describe, expect, it } from 'vitest'
import { zoomStep } from '../../src/navigator/zoom'

describe('wheel zoom', () => {
  it.each([
    ['iconsSmall', true, 'iconsMedium'],
    ['iconsMedium', true, 'iconsLarge'],
    ['iconsLarge', true, 'iconsExtraLarge'],
    ['iconsExtraLarge', true, 'iconsExtraLarge'],
    ['iconsExtraLarge', false, 'iconsLarge'],
    ['iconsSmall', false, 'iconsSmall'],
    ['details', true, 'iconsMedium'],
    ['list', false, 'iconsSmall'],
    ['tiles', true, 'iconsMedium'],
  ] as const)('%s, wheel %s larger: %s', (mode, larger, want) => {
    expect(zoomStep(mode, larger)).toBe(want)
  })
})

import { rankVisits } from '../../src/navigator/crumbMenu'

describe('recent visits', () => {
  it('rank by open count plus recency over 30 days, then the later visit, then the path', () => {
    const now = Date.UTC(2026, 0, 31)
    const day = 86_400_000
    const visits = [
      { path: '/old-often', openCount: 12, lastOpenedAt: now - 60 * day },
      { path: '/today-once', openCount: 1, lastOpenedAt: now },
      { path: '/b-tie', openCount: 3, lastOpenedAt: now - 90 * day },
      { path: '/a-tie', openCount: 3, lastOpenedAt: now - 90 * day },
      { path: '/week', openCount: 4, lastOpenedAt: now - 15 * day },
    ]
    // scores: 12, 11, 3, 3, 9
    expect(rankVisits(visits, now).map((v) => v.path)).toEqual(['/old-often', '/today-once', '/week', '/a-tie', '/b-tie'])
  })
})

import { marqueeSelection } from '../../src/navigator/marquee'

describe('marquee', () => {
  const box = (top: number) => ({ left: 0, top, right: 100, bottom: top + 30 })
  const rows = ['/a', '/b', '/c'].map((path, i) => ({ path, box: box(i * 32) }))
  it.each([
    [{ left: 10, top: 40, right: 11, bottom: 90 }, [], null],
    [{ left: 10, top: 40, right: 12, bottom: 42 }, [], ['/b']],
    [{ left: 10, top: 20, right: 50, bottom: 70 }, [], ['/a', '/b', '/c']],
    [{ left: 10, top: 31, right: 50, bottom: 31.5 }, ['/x'], null],
    [{ left: 110, top: 0, right: 150, bottom: 90 }, ['/x'], ['/x']],
    [{ left: 10, top: 64, right: 50, bottom: 80 }, ['/c', '/x'], ['/x', '/c']],
  ])('rectangle %j over %j selects %j', (rect, base, want) => {
    expect(marqueeSelection(rect, rows, base)).toEqual(want)
  })
})
