import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createFakeBridge } from '../../src/bridge/fake'
import { setBridge } from '../../src/bridge/invoke'
import { listedWithin, navigateTo, refresh } from '../../src/navigator/store'

// The focus refresh asks whether the folder on screen was listed moments ago.
describe('age of a listing', () => {
  beforeEach(() => {
    setBridge(createFakeBridge({}))
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(1_000_000)
  })
  afterEach(() => vi.useRealTimers())

  it('is young right after a listing and old once the window has passed', async () => {
    expect(await navigateTo('/home/demo')).toBe(true)
    expect(listedWithin('/home/demo', 400)).toBe(true)
    expect(listedWithin('/home', 400)).toBe(false) // never listed
    vi.setSystemTime(1_000_399)
    expect(listedWithin('/home/demo', 400)).toBe(true)
    vi.setSystemTime(1_000_400)
    expect(listedWithin('/home/demo', 400)).toBe(false)
  })

  it('counts from the latest listing: a refresh makes it young again', async () => {
    await navigateTo('/home/demo')
    vi.setSystemTime(1_005_000)
    expect(listedWithin('/home/demo', 400)).toBe(false)
    await refresh()
    expect(listedWithin('/home/demo', 400)).toBe(true)
  })
})
