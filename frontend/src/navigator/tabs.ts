// Tab groups of the strip: closing several at once, reordering, showing a folder in a tab.
import { navigatorStore as nav, activateTabGroup, navigateTo, openTab, scheduleSave } from './store'
import { locationKey } from './locations'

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

/**
 * Moves tab group `from` to position `to` (positions before the move). The current group stays
 * current, and a pinned group is always first again afterwards.
 */
export function moveTabGroup(from: number, to: number): boolean {
  const s = nav.openState
  const n = s.tabGroups.length
  if (from < 0 || from >= n || to < 0 || to >= n || from === to) return false
  const current = s.tabGroups[s.currentTabGroupIndex]
  const groups = [...s.tabGroups]
  const [moved] = groups.splice(from, 1)
  groups.splice(to, 0, moved)
  const pinned = groups.findIndex((g) => g.some((t) => t.id === nav.pinnedTabId))
  if (pinned > 0) groups.unshift(...groups.splice(pinned, 1))
  if (groups.every((g, i) => g === s.tabGroups[i])) return false
  s.tabGroups = groups
  s.currentTabGroupIndex = Math.max(0, groups.indexOf(current))
  scheduleSave()
  return true
}

/** Shows a folder in a tab: the tab group already showing it, else a new group at the end. */
export async function openFolderInTab(path: string): Promise<void> {
  const key = locationKey(path)
  const gi = nav.openState.tabGroups.findIndex((g) => g.some((t) => locationKey(t.path) === key))
  if (gi < 0) return openTab(path)
  const s = nav.openState
  s.currentTabGroupIndex = gi
  s.currentTabIndex = Math.max(0, s.tabGroups[gi].findIndex((t) => locationKey(t.path) === key))
  scheduleSave()
  if (locationKey(nav.currentPath) !== key) await navigateTo(s.tabGroups[gi][s.currentTabIndex].path)
}
