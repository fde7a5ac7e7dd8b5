// Handing a path to an outside program: the system's file manager, a terminal, an editor.
// A launch that fails answers `success: false` with its text rather than rejecting.
import { invoke } from '../bridge/invoke'

export interface LaunchAnswer {
  success: boolean
  error?: string | null
  /** Why, in a form the page words itself: the code with its parameters, and the system's cause. */
  errorCode?: string | null
  errorParams?: Record<string, unknown> | null
  errorReason?: string | null
  ideId?: string
  mode?: string
}

export const openWithApi = {
  openPathDefault: (path: string) => invoke<LaunchAnswer>('open_path_default', { path }),
  openInTerminal: (path: string) => invoke<LaunchAnswer>('open_in_terminal', { path }),
  openEditor: (workspacePath: string, ideId: string) => invoke<LaunchAnswer>('ai_project_open_editor', { workspacePath, ideId }),
}
