// Work groups: one function per native command the work-groups view sends. The records and
// the switch logic the navigator shares live in navigator/workGroups.ts.
import { invoke } from '../bridge/invoke'
import type { OpenState, SwitchAnswer, WorkGroup, WorkGroupsDocument } from '../navigator/workGroups'

export const workGroupsApi = {
  /** A new group, switched to from `liveWorkGroupId`, the group the live layout belongs to. */
  create: (name: string | null, liveOpenState: OpenState, liveWorkGroupId: string | null) =>
    invoke<SwitchAnswer>('work_groups_create', { name, liveOpenState, liveWorkGroupId }),
  copy: (workGroupId: string) => invoke<[WorkGroupsDocument, WorkGroup]>('work_groups_copy', { workGroupId }),
  rename: (workGroupId: string, name: string) => invoke<WorkGroupsDocument>('work_groups_rename', { workGroupId, name }),
  delete: (workGroupId: string) => invoke<WorkGroupsDocument>('work_groups_delete', { workGroupId }),
  reorder: (fromId: string, toId: string) => invoke<WorkGroupsDocument>('work_groups_reorder', { fromId, toId }),
  addMember: (workGroupId: string, memberPath: string, liveOpenState: OpenState) =>
    invoke<[WorkGroupsDocument, OpenState, SwitchAnswer['notice']]>('work_groups_add_member', { workGroupId, memberPath, liveOpenState }),
  removeMember: (workGroupId: string, memberPath: string) =>
    invoke<WorkGroupsDocument>('work_groups_remove_member', { workGroupId, memberPath }),
  saveMembersFromOpenState: (workGroupId: string, liveOpenState: OpenState) =>
    invoke<WorkGroupsDocument>('work_groups_save_members_from_open_state', { workGroupId, liveOpenState }),
}
