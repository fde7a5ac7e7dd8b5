// What the tab strip's work-group menu does: switching (also by Alt and a digit), saving the
// open tabs as the active group's members, a new group, and sending a tab to another group.
import { errorText, invoke } from '../bridge/invoke'
import { t } from '../services/i18n'
import { toast } from '../services/toasts'
import { locationText } from './locations'
import { activateTabGroup, cancelPendingSave } from './store'
import { openFolderInTab } from './tabs'
import {
  liveOpenState,
  liveWorkGroupId,
  loadWorkGroups,
  restoreOpenState,
  setDocument,
  switchWorkGroup,
  workGroupStore,
  type SwitchAnswer,
  type WorkGroup,
  type WorkGroupsDocument,
} from './workGroups'

/** The code a switch answers with when the native side asks for a save prompt. */
export const REQUIRE_SAVE_PROMPT = 'REQUIRE_SAVE_PROMPT'

/** The work groups in menu order: the default one first, then the others as listed. */
export function menuGroups(groups: WorkGroup[] = workGroupStore.document?.workGroups ?? []): WorkGroup[] {
  return [...groups.filter((g) => g.isDefault), ...groups.filter((g) => !g.isDefault)]
}

export function groupName(g: WorkGroup): string {
  return g.isDefault ? t('workGroups.defaultName') : g.name
}

/** An error as the user reads it: the save-prompt code has a message of its own. */
export function switchErrorText(err: unknown): string {
  const text = errorText(err)
  return text.includes(REQUIRE_SAVE_PROMPT) ? t('workGroups.errorSavePrompt') : text
}

/** "first (+N)" for the folders a switch opened besides the saved tabs. */
export function softSyncText(paths: string[]): string {
  const first = locationText(paths[0] ?? '')
  return t('workGroups.softSync', { paths: paths.length > 1 ? `${first} (+${paths.length - 1})` : first })
}

function notice(answer: Pick<SwitchAnswer, 'notice'> | null) {
  const opened = answer?.notice?.openedMemberPaths ?? []
  if (opened.length) toast.info(softSyncText(opened))
}

async function documentReady(): Promise<void> {
  if (!workGroupStore.document) await loadWorkGroups()
}

/**
 * Switches to work group `id`: the pending save is dropped, the group's stored tabs show at once,
 * the native switch takes the tabs that were live; a failure puts them back and is toasted.
 * Answers whether the group is now active.
 */
export async function switchToWorkGroup(id: string): Promise<boolean> {
  try {
    await documentReady()
    if (liveWorkGroupId() === id) return true
    if (!workGroupStore.document?.workGroups.some((g) => g.id === id)) return false
    cancelPendingSave()
    notice(await switchWorkGroup(id, REQUIRE_SAVE_PROMPT))
    return true
  } catch (err) {
    toast.error(switchErrorText(err))
    return false
  }
}

/** The `workGroup.switchN` shortcuts: the group at that menu position, unless absent or active. */
export async function switchToWorkGroupAt(position: number): Promise<void> {
  await documentReady().catch(() => undefined)
  const g = menuGroups()[position]
  if (g && g.id !== workGroupStore.document?.activeWorkGroupId) await switchToWorkGroup(g.id)
}

/** "Send to work group": switch to it, then show the folder there. */
export async function sendToWorkGroup(id: string, path: string): Promise<void> {
  if (await switchToWorkGroup(id)) await openFolderInTab(path)
}

/** "Open tabs → member config": the active group's members become the folders of the open tabs. */
export async function saveOpenTabsAsMembers(): Promise<void> {
  try {
    await documentReady()
    const workGroupId = workGroupStore.document?.activeWorkGroupId ?? ''
    setDocument(await invoke('work_groups_save_members_from_open_state', { workGroupId, liveOpenState: liveOpenState() }))
    toast.success(t('tabStrip.membersSaved'))
  } catch (err) {
    toast.error(switchErrorText(err))
  }
}

/**
 * "New Work Group": created from the open tabs, whose folders become its members; then it is
 * shown and the work-groups view offers to rename it. Answers whether it was made.
 */
export async function createWorkGroupFromTabs(): Promise<boolean> {
  try {
    cancelPendingSave()
    const live = liveOpenState()
    const answer = await invoke<SwitchAnswer>('work_groups_create', {
      name: null,
      liveOpenState: live,
      liveWorkGroupId: liveWorkGroupId() || null,
    })
    if (answer.requireSavePrompt) throw new Error(REQUIRE_SAVE_PROMPT)
    let doc = answer.document
    const workGroupId = doc.activeWorkGroupId
    doc = await invoke<WorkGroupsDocument>('work_groups_save_members_from_open_state', { workGroupId, liveOpenState: live }).catch(() => doc)
    setDocument({ ...doc, activeWorkGroupId: workGroupId }, true)
    restoreOpenState(answer.openStateToRestore)
    notice(answer)
    workGroupStore.renameRequest = workGroupId
    return true
  } catch (err) {
    toast.error(switchErrorText(err))
    return false
  }
}

/**
 * Shortcut actions of the strip: `workGroup.switch0` to `workGroup.switch9` switch to the group at
 * that menu position, `navigator.jumpTab1` to `navigator.jumpTab9` show the tab group with that number.
 * `onNavigator` wraps an action so that it shows the navigator first.
 */
export function tabStripActions(onNavigator: (fn: () => unknown) => () => unknown): Record<string, () => void> {
  const out: Record<string, () => void> = {}
  for (let i = 0; i <= 9; i++) out[`workGroup.switch${i}`] = () => void switchToWorkGroupAt(i)
  for (let i = 1; i <= 9; i++) {
    const run = onNavigator(() => activateTabGroup(i - 1))
    out[`navigator.jumpTab${i}`] = () => void run()
  }
  return out
}
