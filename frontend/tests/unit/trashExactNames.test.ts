import { beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../../src/bridge/invoke'
import { loadTrash, restoreTrash, selectAllTrash, toggleTrashItem, trashView } from '../../src/navigator/trash'

// Two Trash items whose names differ only in bytes that are not UTF-8 show the same text; the
// view tells them apart by their exact addresses and hands back only the one chosen.
describe('Trash items are chosen by their exact address', () => {
  const shown = { name: 'caf\uFFFD', originalPath: '/home/demo/caf\uFFFD', recyclePath: '/home/demo/.local/share/Trash/files/caf\uFFFD' }
  const items = [
    { ...shown, originalAddress: 'file:///home/demo/caf%E9', recycleAddress: 'file:///home/demo/.local/share/Trash/files/caf%E9' },
    { ...shown, originalAddress: 'file:///home/demo/caf%E8', recycleAddress: 'file:///home/demo/.local/share/Trash/files/caf%E8' },
  ]
  let restored: string[][] = []
  beforeEach(() => {
    restored = []
    setBridge({
      os: 'linux',
      invoke: async (name: string, argsJson: string) => {
        const args = JSON.parse(argsJson)
        if (name === 'file_ops_recycle_list') return JSON.stringify(items)
        if (name === 'file_ops_restore') {
          restored.push(args.paths)
          return JSON.stringify({ ok: true, paths: [items.find((i) => i.recycleAddress === args.paths[0])?.originalAddress] })
        }
        return 'null'
      },
      listen: () => () => {},
    })
  })

  it.each([0, 1])('restores item %i alone', async (which) => {
    await loadTrash()
    selectAllTrash(false)
    expect(trashView.items).toHaveLength(2)
    toggleTrashItem(items[which].recycleAddress, true)
    expect(trashView.selected.size).toBe(1)
    await restoreTrash()
    expect(restored).toEqual([[items[which].recycleAddress]])
  })

  it('selects both when all are selected', async () => {
    await loadTrash()
    selectAllTrash(true)
    expect([...trashView.selected].sort()).toEqual(items.map((i) => i.recycleAddress).sort())
  })
})
