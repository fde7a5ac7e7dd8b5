import { describe, expect, it } from 'vitest'
import { fitCrumbs } from '../../src/navigator/crumbFit'

// root 80, chevron 16, "…" 24, rest 24, gap 2: the row needs root + rest + ("…" and its chevron
// when folders are left out) + a chevron and the crumb per folder shown + the last chevron + the gaps;
// for one folder of 100: 80 + 24 + 116 + 16 + 4 × 2 = 244

const row = (avail: number, crumbs: number[]) => ({ avail, gap: 2, root: 80, chevron: 16, ellipsis: 24, rest: 24, crumbs })

describe('breadcrumbs in the address row', () => {
  it.each([
    // avail, crumbs, hidden, root width
    ['everything fits to the pixel', 244, [100], 0, null],
    ['one pixel short: the root narrows, the only folder stays', 243, [100], 0, 79],
    ['the guide has no folders', 200, [], 0, null],
    ['the oldest folder gives way first (484 needed, 408 without it)', 410, [100, 100, 100], 1, null],
    ['then the next oldest (288 needed)', 300, [100, 100, 100], 2, null],
    ['a short oldest folder is no saving ("…" is wider): both go', 370, [10, 160, 100], 2, null],
    ['the current folder is never left out; the root narrows by the 38 px missing', 250, [100, 100, 100], 2, 42],
    ['the root narrows no further than 24 px', 150, [100, 100, 100], 2, 24],
  ])('%s', (_, avail, crumbs, hidden, rootMax) => {
    expect(fitCrumbs(row(avail as number, crumbs as number[]))).toEqual({ hidden, rootMax })
  })
})
