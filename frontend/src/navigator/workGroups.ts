// The work-group document and the live tab layout, shared by the navigator and the
// work-group and project views: a switch made anywhere is the same switch.
import { reactive } from 'vue'
import { invoke } from '../bridge/invoke'
import { isAddress, locationName } from './locations'

export interface OpenStateTab {
  id: string
  name: string
  path: string
  type: string
}
export interface OpenState {
  tabGroups: OpenStateTab[][]
  currentTabGroupIndex: number
  currentTabIndex: number
}
export interface WorkGroup {
  id: string
  name: string
  isDefault: boolean
  memberPaths: string[]
  openState: OpenState | null
}
export interface WorkGroupsDocument {
  workGroups: WorkGroup[]
  activeWorkGroupId: string
  pinnedTab: unknown
}
export interface SwitchAnswer {
  document: WorkGroupsDocument
  openStateToRestore: OpenState | null
  requireSavePrompt: boolean
  relativeMemberPathsToOpen: string[]
  notice: { openedMemberPaths: string[] } | null
}

export const workGroupStore = reactive({
  document: null as WorkGroupsDocument | null,
  /** The tabs open now, as the navigator shows them. */
  live: { tabGroups: [], currentTabGroupIndex: 0, currentTabIndex: 0 } as OpenState,
  /** A freshly created group the work-groups view should offer to rename. */
  renameRequest: null as string | null,
})

export function activeGroup(): WorkGroup | null {
  const doc = workGroupStore.document
  return doc?.workGroups.find((g) => g.id === doc.activeWorkGroupId) ?? null
}

/**
 * Takes a document the native side answered. The file's active group is the one a window last
 * switched to, and another window may have switched since: the group shown as active stays the
 * one this window's tabs belong to while it is there. A switch's answer (and the document a failed
 * switch goes back to) names the group the window is in now: `switched`.
 */
export function setDocument(doc: WorkGroupsDocument, switched = false): void {
  const own = switched ? '' : binding?.group()
  if (own && own !== doc.activeWorkGroupId && doc.workGroups.some((g) => g.id === own)) doc = { ...doc, activeWorkGroupId: own }
  workGroupStore.document = doc
}

/** The group the live layout belongs to: the navigator's, else the document's active one. */
export function liveWorkGroupId(): string {
  return binding?.group() || workGroupStore.document?.activeWorkGroupId || ''
}

/** The navigator's tabs, once it is running: it reads and shows the live layout. */
export interface LiveBinding {
  /** The live layout as a work group stores it (a copy). */
  read(): OpenState
  /** The group whose tabs are shown ('' before the first one is). */
  group(): string
  /** Shows a layout of work group `workGroupId`; `save` stores it again afterwards. */
  apply(state: OpenState, workGroupId: string, save?: boolean): void
}
let binding: LiveBinding | null = null
export function bindLiveOpenState(b: LiveBinding | null): void {
  binding = b
}

/** Shows a saved layout in the tabs (a copy: later edits never reach the document). */
export function restoreOpenState(state: OpenState | null | undefined, save = false): void {
  const s = state ?? { tabGroups: [], currentTabGroupIndex: 0, currentTabIndex: 0 }
  workGroupStore.live = JSON.parse(JSON.stringify(s)) as OpenState
  binding?.apply(JSON.parse(JSON.stringify(s)) as OpenState, workGroupStore.document?.activeWorkGroupId ?? '', save)
}

export function liveOpenState(): OpenState {
  return binding ? binding.read() : (JSON.parse(JSON.stringify(workGroupStore.live)) as OpenState)
}

/** The last path segment, for names: for an address, the name its bytes spell, as listings show it. */
export function lastSegment(path: string): string {
  if (isAddress(path)) return locationName(path)
  const t = path.replace(/[\\/]+$/, '')
  const i = Math.max(t.lastIndexOf('/'), t.lastIndexOf('\\'))
  return i >= 0 ? t.slice(i + 1) : t
}

/**
 * The key under which two paths are one member: the path's own characters, as the
 * native side keeps them (blanks and "\\" belong to a name), without separators at the end.
 */
export function memberKey(path: string): string {
  const stripped = path.replace(/\/+$/, '')
  if (!stripped) return path ? '/' : ''
  return /^[A-Za-z]:$/.test(stripped) ? path : stripped
}

export async function loadWorkGroups(): Promise<WorkGroupsDocument> {
  const doc = await invoke<WorkGroupsDocument>('work_groups_get')
  setDocument(doc)
  // the navigator, when running, shows the active group's tabs itself
  const noTabs = workGroupStore.live.tabGroups.length === 0
  const active = activeGroup()
  if (!binding && noTabs && active?.openState) restoreOpenState(active.openState)
  return doc
}

/** Opens tabs on the given folders (skipping those already open) without switching. */
export function openAsTabs(paths: string[]): void {
  const live = liveOpenState()
  const open = new Set(live.tabGroups.flat().map((t) => memberKey(t.path)))
  for (const p of paths) {
    if (open.has(memberKey(p))) continue
    open.add(memberKey(p))
    live.tabGroups.push([
      { id: `tab-${Date.now()}-${Math.random().toString(36).slice(2, 8)}`, name: lastSegment(p), path: p, type: 'directory' },
    ])
  }
  restoreOpenState(live, true)
}

/**
 * Switches quietly to another group: the live layout goes with the call and the
 * answered layout is restored. Throws the command's error; a save-prompt answer is
 * refused with `savePromptText`.
 */
export async function switchWorkGroup(targetId: string, savePromptText: string): Promise<SwitchAnswer | null> {
  const doc = workGroupStore.document
  const left = liveWorkGroupId()
  if (!targetId || left === targetId) return null
  const previous = doc ? (JSON.parse(JSON.stringify(doc)) as WorkGroupsDocument) : null
  const previousLive = liveOpenState()
  const target = doc?.workGroups.find((g) => g.id === targetId)
  if (doc && target) {
    doc.activeWorkGroupId = targetId
    restoreOpenState(target.openState)
  }
  const undo = () => {
    if (previous) setDocument(previous, true)
    restoreOpenState(previousLive)
  }
  let answer: SwitchAnswer
  try {
    answer = await invoke<SwitchAnswer>('work_groups_silent_switch', {
      targetWorkGroupId: targetId,
      liveOpenState: previousLive,
      liveWorkGroupId: left || null,
    })
  } catch (err) {
    undo()
    throw err
  }
  if (answer.requireSavePrompt) {
    undo()
    throw new Error(savePromptText)
  }
  setDocument(answer.document, true)
  restoreOpenState(answer.openStateToRestore)
  return answer
}
