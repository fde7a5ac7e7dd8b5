import { beforeEach, describe, expect, it } from 'vitest'
import { createFakeBridge } from '../../src/bridge/fake'
import { setBridge } from '../../src/bridge/invoke'
import { lastSegment, loadWorkGroups, memberKey, openAsTabs, switchWorkGroup, workGroupStore } from '../../src/navigator/workGroups'

let fake: ReturnType<typeof createFakeBridge>
beforeEach(() => {
  fake = createFakeBridge({})
  setBridge(fake)
  workGroupStore.document = null
  workGroupStore.live = { tabGroups: [], currentTabGroupIndex: 0, currentTabIndex: 0 }
})

describe('member keys and names', () => {
  it.each([
    ['/a/b/', '/a/b'],
    ['/a/b//', '/a/b'],
    // a name is bytes: blanks and "\\" belong to it
    [' /a/b ', ' /a/b '],
    ['/a/src ', '/a/src '],
    ['/a/b\\', '/a/b\\'],
    ['/', '/'],
    ['C:\\', 'C:\\'],
    ['', ''],
  ])('%j keys as %j', (path, key) => expect(memberKey(path)).toBe(key))

  it.each([
    ['/home/ann', 'ann'],
    ['/home/ann/', 'ann'],
    ['C:\\Users\\ann', 'ann'],
    ['plain', 'plain'],
    // a folder whose name is not UTF-8 is held by its address: named by its bytes, as listings do
    ['file:///srv/caf%E9', 'caf\uFFFD'],
    ['file:///srv/caf%E9/', 'caf\uFFFD'],
    ['file:///srv/%FF/caf%C3%A9', 'café'],
    ['/srv/caf%E9', 'caf%E9'],
  ])('%j is named %j', (path, name) => expect(lastSegment(path)).toBe(name))
})

describe('shared work-group store', () => {
  it('restores the active group tabs on a first load and follows a switch', async () => {
    await loadWorkGroups()
    expect(workGroupStore.live.tabGroups).toEqual([])
    await switchWorkGroup('work-group-example-1', 'prompt')
    expect(workGroupStore.live.tabGroups.flat().map((t) => t.path)).toEqual(['/home/demo'])
    // Opening the same folder again adds no second tab.
    openAsTabs(['/home/demo/', '/srv/x'])
    expect(workGroupStore.live.tabGroups.flat().map((t) => t.path)).toEqual(['/home/demo', '/srv/x'])
    // "src " and "src" are two folders: each gets its tab
    openAsTabs(['/srv/src ', '/srv/src', '/srv/src /'])
    expect(workGroupStore.live.tabGroups.flat().map((t) => t.path)).toEqual(['/home/demo', '/srv/x', '/srv/src ', '/srv/src'])
    // Switching to the active group calls nothing.
    expect(await switchWorkGroup('work-group-example-1', 'prompt')).toBeNull()
    expect(fake.callsOf('work_groups_silent_switch')).toHaveLength(1)
  })

  it('puts the document and the tabs back when a switch is refused', async () => {
    await loadWorkGroups()
    workGroupStore.live = { tabGroups: [[{ id: 't', name: 'x', path: '/x', type: 'directory' }]], currentTabGroupIndex: 0, currentTabIndex: 0 }
    fake.setHandler('work_groups_silent_switch', () => ({ document: {}, openStateToRestore: null, requireSavePrompt: true, relativeMemberPathsToOpen: [], notice: null }))
    await expect(switchWorkGroup('work-group-example-1', 'Unexpected save prompt')).rejects.toThrow('Unexpected save prompt')
    expect(workGroupStore.document?.activeWorkGroupId).toBe('default-work-group')
    expect(workGroupStore.live.tabGroups.flat().map((t) => t.path)).toEqual(['/x'])
  })
})
