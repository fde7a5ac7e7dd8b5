// What the page's first script holds: the first screen, and not the parts it does not show,
// which load after it has painted (shell/afterFirstFrame.ts). Read from the module graph the
// build follows: a module reached from main.ts by plain imports is in the first script.
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { readModuleGraph, type ModuleGraph } from './moduleGraph'

const graph = readModuleGraph(resolve(__dirname, '../../src'))

function reached(g: ModuleGraph, from: string, follow: (dynamic: boolean) => boolean): Set<string> {
  const seen = new Set<string>([from])
  const todo = [from]
  while (todo.length) {
    for (const e of g.get(todo.pop()!) ?? []) {
      if (e.typeOnly || !follow(e.dynamic) || seen.has(e.to)) continue
      seen.add(e.to)
      todo.push(e.to)
    }
  }
  return seen
}

const firstScript = reached(graph, 'main.ts', (dynamic) => !dynamic)
const wholeApp = reached(graph, 'main.ts', () => true)

const LATER = [
  'palette/CommandPanel.vue',
  'palette/KnowledgeDocDialog.vue',
  'actions/NavigatorContextMenu.vue',
  'components/ConfirmDialog.vue',
  'components/ConflictDialog.vue',
  'components/PromptDialog.vue',
  'components/TransferErrorDialog.vue',
  'components/CloseDialog.vue',
  'taskCenter/TaskCenterHost.vue',
  'help/HelpTourHost.vue',
  'help/GuidedTour.vue',
  'panes/ItemPanes.vue',
  'navigator/SecondaryPane.vue',
  'navigator/NavigatorGuide.vue',
  'navigator/TrashListing.vue',
  'navigator/ToolbarMenuLists.vue',
  'navigator/TabStripMenus.vue',
]

describe("the page's first script", () => {
  it.each(LATER)('leaves out %s, which still loads with the parts after the first frame', (part) => {
    expect(firstScript.has(part)).toBe(false)
    expect(wholeApp.has(part)).toBe(true)
    expect(reached(graph, 'shell/laterParts.ts', (dynamic) => !dynamic).has(part)).toBe(true)
  })

  it('holds the first screen itself', () => {
    for (const part of ['shell/AppShell.vue', 'navigator/NavigatorView.vue', 'navigator/PrimaryListing.vue', 'navigator/ListingRows.vue', 'navigator/TabStrip.vue', 'navigator/NavigatorToolbar.vue', 'components/SideNav.vue', 'navigator/FolderTree.vue', 'components/StatusBar.vue'])
      expect(firstScript.has(part), part).toBe(true)
  })
})
