// The one table from the native half's error codes to the messages a view shows, by area.
// A command's error text carries its code (e.g. "AI_SKILL_EXISTS: …"); a view shows the
// message of the first known code of its areas, else the text itself.
import { errorText } from '../bridge/invoke'
import type { AiPanel } from './ai'

export { errorText }

export type ErrorArea = AiPanel | 'projects'

const AGENT_CODES: [string, string][] = [
  ['AI_AGENT_ID_EMPTY', 'ai.agents.errorIdEmpty'],
  ['AI_AGENT_ID_INVALID', 'ai.agents.errorIdInvalid'],
  ['AI_AGENT_NAME_EMPTY', 'ai.agents.errorNameEmpty'],
  ['AI_AGENT_UNKNOWN', 'ai.agents.errorUnknown'],
  ['AI_AGENT_BUILTIN_REMOVE', 'ai.agents.errorBuiltinRemove'],
  ['AI_AGENT_ID_CONFLICT', 'ai.agents.errorIdConflict'],
  ['AI_AGENT_SLOT_UNKNOWN', 'ai.agents.errorSlotUnknown'],
  ['AI_AGENT_PATH_EMPTY', 'ai.agents.errorPathEmpty'],
  ['AI_AGENT_PATH_NOT_FOUND', 'ai.agents.errorPathNotFound'],
]
const HARVEST_CODES: [string, string][] = [
  ['AI_HARVEST_AGENT_UNKNOWN', 'ai.harvest.errorAgentUnknown'],
  ['AI_HARVEST_AGENT_NOT_ENABLED', 'ai.harvest.errorAgentNotEnabled'],
]
export const ERROR_CODES: Record<ErrorArea, [string, string][]> = {
  agents: AGENT_CODES,
  skills: [
    ['AI_SKILL_SOURCE_INVALID', 'ai.skills.errorSourceInvalid'],
    ['AI_SKILL_MANIFEST_MISSING', 'ai.skills.errorManifestMissing'],
    ['AI_SKILL_NAME_INVALID', 'ai.skills.errorNameInvalid'],
    ['AI_SKILL_EXISTS', 'ai.skills.errorExists'],
    ['AI_SKILL_UNKNOWN', 'ai.skills.errorUnknown'],
    ['AI_SKILL_ROOT_INVALID', 'ai.skills.errorRootInvalid'],
    ['AI_DEPLOY_NO_ENABLED', 'ai.skills.errorDeployNoEnabled'],
    ['AI_DEPLOY_TARGET_CONFLICT', 'ai.skills.errorDeployConflict'],
    ['AI_DEPLOY_PROJECT_REQUIRED', 'ai.skills.errorDeployProject'],
    ...HARVEST_CODES,
    ['AI_HARVEST_PATH_INVALID', 'ai.harvest.errorPath'],
  ],
  mcp: [
    ['AI_MCP_ID_EMPTY', 'ai.mcp.errorIdEmpty'],
    ['AI_MCP_ID_INVALID', 'ai.mcp.errorIdInvalid'],
    ['AI_MCP_UNKNOWN', 'ai.mcp.errorUnknown'],
    ['AI_MCP_DEPLOY_NO_ENABLED', 'ai.mcp.errorDeployNoEnabled'],
    ['AI_MCP_TARGET_INVALID', 'ai.mcp.errorTargetInvalid'],
    ['AI_MCP_IMPORT_INVALID', 'ai.mcp.errorImportInvalid'],
    ...HARVEST_CODES,
    ['AI_HARVEST_PATH', 'ai.harvest.errorPath'],
  ],
  providers: [
    ['AI_PROVIDER_ID_EMPTY', 'ai.providers.errorIdEmpty'],
    ['AI_PROVIDER_ID_INVALID', 'ai.providers.errorIdInvalid'],
    ['AI_PROVIDER_NAME_EMPTY', 'ai.providers.errorNameEmpty'],
    ['AI_PROVIDER_UNKNOWN', 'ai.providers.errorUnknown'],
    ['AI_PROVIDER_BUILTIN_REMOVE', 'ai.providers.errorBuiltinRemove'],
    ['AI_PROVIDER_ID_CONFLICT', 'ai.providers.errorIdConflict'],
  ],
  harness: [['AI_HARNESS_WORKSPACE_INVALID', 'ai.harness.errorWorkspace']],
  projects: [
    ['PROJECT_DEFAULT_WORK_GROUP_FORBIDDEN', 'projects.errorDefaultWorkGroup'],
    ['PROJECT_UNKNOWN_WORK_GROUP', 'projects.errorUnknownWorkGroup'],
    ['PROJECT_UNBOUND', 'projects.errorUnbound'],
    ['PROJECT_SILENT_SWITCH_SAVE_PROMPT', 'workGroups.errorSavePrompt'],
    ['PROJECT_MEMBER_TARGET_INVALID', 'projects.errorMemberTarget'],
    ['PROJECT_MEMBER_NAME_INVALID', 'projects.errorMemberName'],
    ['PROJECT_MEMBER_EXISTS_FOLDER', 'projects.errorMemberFolderExists'],
    ['PROJECT_MEMBER_EXISTS', 'projects.errorMemberExists'],
    ['PROJECT_MEMBER_NOT_FOUND', 'projects.errorMemberNotFound'],
    ['PROJECT_WORKSPACE_NOT_FOUND', 'projects.errorNotFound'],
    ['PROJECT_SLUG_CONFLICT', 'projects.errorNameTaken'],
    ['PROJECT_WORKSPACE_EXISTS', 'projects.errorNameTaken'],
    ['PROJECT_SLUG_INVALID', 'projects.errorNameUnusable'],
    ['PROJECT_SLUG_EMPTY', 'projects.errorNameUnusable'],
    ['PROJECT_SLUG_TOO_LONG', 'projects.errorNameTooLong'],
    ['PROJECT_DISPLAY_NAME_EMPTY', 'projects.errorNameEmpty'],
  ],
}

/** The text to show for a failed command: the message of the first code of `areas` the error carries, else its own text. */
export function errorMessage(err: unknown, areas: ErrorArea | readonly ErrorArea[] | null, t: (key: string) => string): string {
  const text = errorText(err)
  if (!areas) return text
  for (const a of typeof areas === 'string' ? [areas] : areas) {
    for (const [code, key] of ERROR_CODES[a]) if (text.includes(code)) return t(key)
  }
  return text
}
