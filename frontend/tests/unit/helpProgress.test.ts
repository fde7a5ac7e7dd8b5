// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest'

const KEY = 'vlr.help.progress.v1'

// the module keeps what it read: each case starts from a fresh copy of it
async function fresh() {
  vi.resetModules()
  return import('../../src/help/progress')
}

describe('onboarding progress', () => {
  beforeEach(() => localStorage.clear())

  it.each([
    ['is not JSON', '{"seen":["ai"'],
    ['is a list', '["ai"]'],
    ['holds members of other types', '{"seen":"ai","done":[1,null]}'],
  ])('a stored record that %s counts as empty and the next change replaces it', async (_, stored) => {
    localStorage.setItem(KEY, stored)
    const p = await fresh()
    p.loadProgress()
    expect([p.progress.seen, p.progress.done]).toEqual([[], []])
    p.markSeen('projects')
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ seen: ['projects'], done: [] })
    // read again as the next start of the page does
    const again = await fresh()
    again.loadProgress()
    expect(again.progress.seen).toEqual(['projects'])
  })

  it('a storage that cannot be read keeps the progress in memory and writes nothing', async () => {
    const get = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError')
    })
    const set = vi.spyOn(Storage.prototype, 'setItem')
    const p = await fresh()
    p.markDone('navigator')
    expect(p.progress.done).toEqual(['navigator'])
    expect(set).not.toHaveBeenCalled()
    get.mockRestore()
    set.mockRestore()
  })
})
