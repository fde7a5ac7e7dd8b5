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

// the chunks fetched once the first screen has painted: the later parts, and the palette's own
const AFTER_FIRST_FRAME = ['shell/laterParts.ts', 'palette/CommandPanel.vue']

const LATER = [
  'palette/CommandPanel.vue',
  'palette/score.ts',
  'palette/sources.ts',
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
    expect(AFTER_FIRST_FRAME.some((chunk) => reached(graph, chunk, (dynamic) => !dynamic).has(part))).toBe(true)
  })

  it('fetches the chunks of the later parts and the palette once the first screen has painted', () => {
    const loads = (graph.get('shell/afterFirstFrame.ts') ?? []).filter((e) => e.dynamic).map((e) => e.to)
    expect(loads.sort()).toEqual([...AFTER_FIRST_FRAME].sort())
  })

  it('holds the first screen itself', () => {
    for (const part of ['shell/AppShell.vue', 'navigator/NavigatorView.vue', 'navigator/PrimaryListing.vue', 'navigator/ListingRows.vue', 'navigator/TabStrip.vue', 'navigator/NavigatorToolbar.vue', 'components/SideNav.vue', 'navigator/FolderTree.vue', 'components/StatusBar.vue'])
      expect(firstScript.has(part), part).toBe(true)
  })
})
