import { beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../../src/bridge/invoke'
import { locationKey } from '../../src/navigator/locations'
import { navigateTo, navigatorStore } from '../../src/navigator/store'

// "box" and "box " (or a name ending in a tab) are two folders: a location is passed on as it is
// spelled, and only what a person types is trimmed, by the field that took it.
describe('locations are exact', () => {
  let listed: string[] = []
  beforeEach(() => {
    listed = []
    setBridge({
      os: 'linux',
      invoke: async (name: string, argsJson: string) => {
        const args = JSON.parse(argsJson)
        if (name !== 'navigator_list') return 'null'
        listed.push(args.path)
        return JSON.stringify({ path: args.path, entries: [], dirCount: 0, fileCount: 0 })
      },
      listen: () => () => {},
    })
  })

  it.each(['/home/demo/box ', '/home/demo/box\t', ' /home/demo/box'])('lists %j, not its trimmed twin', async (loc) => {
    expect(await navigateTo('/home/demo/box')).toBe(true)
    listed = []
    expect(await navigateTo(loc)).toBe(true)
    expect(listed).toEqual([loc])
    expect(navigatorStore.currentPath).toBe(loc)
    expect(locationKey(loc)).not.toBe(locationKey('/home/demo/box'))
  })
})
