import { beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../../src/bridge/invoke'
import { locationKey } from '../../src/navigator/locations'
import { openEntry } from '../../src/navigator/openEntry'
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

  // A typed file address is the folder the listing names: one spelling of it, whatever the host
  // ("localhost" is this machine) or the case of its escapes; bytes that are not UTF-8 stay escapes,
  // and the name's own letter case is kept.
  it.each([
    ['file:///home/demo/caf%e9', 'file:///home/demo/caf%E9'],
    ['file://localhost/home/demo/caf%E9', 'file:///home/demo/caf%E9'],
    ['file://LocalHost/home/demo/Caf%e9%41%2d~', 'file:///home/demo/Caf%E9A-~'],
    ['file:///home/demo/caf%c3%a9', '/home/demo/café'],
    ['file://localhost/home/demo/box%20', '/home/demo/box '],
    ['FILE:///home/demo/%5B1%5d%20caf\u00e9', '/home/demo/[1] café'],
    ['file:///home/demo/a%ff%FF%e9b', 'file:///home/demo/a%FF%FF%E9b'],
  ])('lists %j as %j, and comes back to it as one folder', async (typed, one) => {
    expect(await navigateTo(typed)).toBe(true)
    // listed under that spelling, or found in the listing cache under it
    expect(listed.filter((p) => p !== one)).toEqual([])
    expect(navigatorStore.currentPath).toBe(one)
    const back = navigatorStore.backList.length
    expect(await navigateTo(one)).toBe(true)
    expect(navigatorStore.currentPath).toBe(one)
    expect(navigatorStore.backList.length).toBe(back)
    expect(locationKey(navigatorStore.currentPath)).toBe(locationKey(one))
  })

  it.each(['file://elsewhere/home/demo/x', 'file:///home/demo/bad%zz'])('hands %j on unchanged, for the native side to refuse', async (typed) => {
    await navigateTo(typed)
    expect(listed).toEqual([typed])
  })
})

// A link is listed as a file whichever kind its target is: the one to a folder is entered, the one
// to a file opened as the file it stands for, and neither is asked for as a listing of a file.
describe('opening a link', () => {
  it.each([
    ['a folder', '/d/real', true, ['navigator_list /d/real']],
    ['a file', '/d/real.txt', undefined, ['open_path_default /d/to-file']],
    ['a folder whose name is not UTF-8', 'file:///d/caf%E9', true, ['navigator_list file:///d/caf%E9']],
  ])('to %s', async (_what, target, linkToDir, wanted) => {
    const calls: string[] = []
    setBridge({
      os: 'linux',
      invoke: async (name: string, argsJson: string) => {
        const args = JSON.parse(argsJson)
        calls.push(`${name} ${args.path}`)
        if (name === 'navigator_list') return JSON.stringify({ path: args.path, entries: [], dirCount: 0, fileCount: 0 })
        return JSON.stringify({ success: true, error: null })
      },
      listen: () => () => {},
    })
    await openEntry({ name: 'to-file', path: '/d/to-file', kind: 'file', size: 0, modifiedMs: null, isLink: true, linkTarget: target, linkToDir })
    expect(calls).toEqual(wanted)
  })
})
