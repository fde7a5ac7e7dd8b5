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
