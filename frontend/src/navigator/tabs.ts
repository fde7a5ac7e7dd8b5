// Closing several tab groups at once, from the tab context menu.
import { navigatorStore as nav, activateTabGroup } from './store'

async function keep(groups: number[], current: number): Promise<void> {
  const s = nav.openState
  const kept = groups.map((i) => s.tabGroups[i])
  if (nav.pinnedTabId && !kept.some((g) => g.some((t) => t.id === nav.pinnedTabId))) nav.pinnedTabId = ''
  s.tabGroups = kept
  s.currentTabGroupIndex = Math.min(current, kept.length - 1)
  s.currentTabIndex = 0
  await activateTabGroup(s.currentTabGroupIndex)
}

/** Closes every group but `index`. */
export function closeOtherTabGroups(index: number): Promise<void> {
  return keep([index], 0)
}

/** Closes the groups after `index`; the current one moves to `index` when it was among them. */
export function closeTabGroupsToRight(index: number): Promise<void> {
  const n = Math.min(nav.openState.tabGroups.length, index + 1)
  return keep(
    Array.from({ length: n }, (_, i) => i),
    Math.min(nav.openState.currentTabGroupIndex, index),
  )
}
