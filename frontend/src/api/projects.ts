// Project workspaces: their records and one function per native command.
import { invoke } from '../bridge/invoke'
import type { OpenState, SwitchAnswer } from '../navigator/workGroups'

export interface ProjectMeta {
  slug: string
  displayName: string
  description: string
  boundWorkGroupId?: string
  createdAt: number
  updatedAt: number
}
export interface WorkspaceSummary {
  project: ProjectMeta
  path: string
}
export interface WorkspaceListing {
  projectsRoot: string
  workspaces: WorkspaceSummary[]
  activeSlug: string | null
}
export interface WorkspaceMember {
  name: string
  junctionPath: string
  targetPath: string
  openPath: string
}

export const projectsApi = {
  list: () => invoke<WorkspaceListing>('projects_workspace_list'),
  create: (displayName: string) => invoke<WorkspaceSummary>('projects_workspace_create', { displayName }),
  rename: (slug: string, displayName: string) => invoke('projects_workspace_rename', { slug, displayName }),
  copy: (slug: string) => invoke<{ workspace: WorkspaceSummary; workGroups: unknown; copiedWorkGroup?: { name?: string } | null }>('projects_workspace_copy', { slug }),
  delete: (slug: string) => invoke('projects_workspace_delete', { slug }),
  reorder: (fromSlug: string, toSlug: string) => invoke<WorkspaceListing>('projects_workspace_reorder', { fromSlug, toSlug }),
  /** Activates the workspace, switching from `liveWorkGroupId` (the group the live layout belongs to) to its group. */
  activate: (slug: string, liveOpenState: OpenState, liveWorkGroupId: string | null) =>
    invoke<{ index?: { activeProject?: { slug?: string } | null }; silentSwitch: SwitchAnswer | null }>(
      'projects_workspace_activate',
      { slug, liveOpenState, liveWorkGroupId },
    ),
  bindWorkGroup: (slug: string, workGroupId: string | null) => invoke('projects_workspace_bind_work_group', { slug, workGroupId }),
  promoteFromWorkGroup: (workGroupId: string) =>
    invoke<{ workspace: WorkspaceSummary }>('projects_workspace_promote_from_work_group', { workGroupId }),
  memberList: (slug: string) => invoke<WorkspaceMember[]>('projects_workspace_member_list', { slug }),
  /** `linkName` is sent only when given. */
  memberAdd: (slug: string, targetPath: string, linkName?: string | null) =>
    invoke<WorkspaceMember>('projects_workspace_member_add', linkName === undefined ? { slug, targetPath } : { slug, targetPath, linkName }),
  memberRemove: (slug: string, name: string) => invoke('projects_workspace_member_remove', { slug, name }),
  contextGet: (slug: string) => invoke<string>('projects_workspace_context_get', { slug }),
  /** With `expected` (the notes last read), notes edited elsewhere since then are kept and the
   *  call fails with PROJECT_CONTEXT_CHANGED. */
  contextSet: (slug: string, content: string, expected?: string) =>
    invoke('projects_workspace_context_set', expected === undefined ? { slug, content } : { slug, content, expected }),
  resolveOpenPath: (path: string) => invoke<string>('projects_resolve_open_path', { path }),
}
