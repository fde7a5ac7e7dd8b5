// The AI tools' client: one function per native AI command, the section table, and the pure
// helpers the panels share (project options, MCP id derivation, harvest merging). The AI view
// and the projects view's project AI panel use it; their error codes are in api/errors.ts.
import { invoke } from '../bridge/invoke'

// ---------------------------------------------------------------- records

export interface AgentTarget {
  id: string
  displayName: string
  kind: string
  enabled: boolean
  defaultInProjects: boolean
  discovered: boolean
  globalSkillsDir: string
  projectSkillsDir: string
  globalMcpPath: string
  projectMcpPath: string
  globalSessionsDir: string
  globalRulesPath: string
  projectRulesDir: string
  mcpUsagePrompt: string
  createdAt: number
  updatedAt: number
}
export interface McpEntry {
  id: string
  displayName: string
  serverJson: string
  createdAt: number
  updatedAt: number
}
export interface AiProvider {
  id: string
  displayName: string
  kind: 'preset' | 'compatible' | string
  enabled: boolean
  baseUrl: string
  apiKey: string
  defaultModel: string
  createdAt: number
  updatedAt: number
  /** Present (true) when the key store could not be read: the empty `apiKey` is then not "no key". */
  apiKeyUnknown?: boolean
}
export interface AiConfigDocument {
  schemaVersion: number
  agentTargets: AgentTarget[]
  skillsLibraryRoot: string
  mcpCatalog: McpEntry[]
  aiProviders: AiProvider[]
  skillDeployMode: string
}
export interface SkillEntry {
  name: string
  path: string
  manifestPath: string
  importedAt: number
}
export interface SkillsLibrary {
  root: string
  skills: SkillEntry[]
}
export interface ImportReport {
  added: string[]
  skipped: string[]
}
export interface McpDeployReport {
  entryId: string
  written: string[]
  skipped: string[]
}
export interface SkillDeployment {
  skillName: string
  agentId: string
  scope: string
  junctionPath: string
  targetPath: string
}
export interface SkillDeployReport {
  skillName: string
  deployments: SkillDeployment[]
  skipped: string[]
}
export interface HarnessReport {
  workspacePath: string
  includeSdd: boolean
  written: string[]
  skipped: string[]
}
export interface AddonStatus {
  layer: string
  shellVersion: number
  sections: { id: string }[]
}
export interface OpenResult {
  success: boolean
  error: string | null
  /** Why, in a form the page words itself: the code with its parameters, and the system's cause. */
  errorCode?: string | null
  errorParams?: Record<string, unknown> | null
  errorReason?: string | null
}
export interface OpenEditorResult extends OpenResult {
  ideId: string
  openedPath: string
  mode: string
}
export interface ProjectAi {
  schemaVersion: number
  enabledAgentIds: string[]
  updatedAt: number
}
export interface ProjectDeployments {
  mcpIds: string[]
  skillNames: string[]
}
export interface ProjectAiDir {
  name: string
  path: string
}
export interface HarvestMcpCandidate {
  id: string
  displayName: string
  serverJson: string
  alreadyInCatalog: boolean
  sourceAgentId: string
}
export interface HarvestSkillCandidate {
  name: string
  path: string
  alreadyInLibrary: boolean
  sourceAgentId: string
}
export interface HarvestScan<C> {
  agentId: string
  sourcePath: string
  candidates: C[]
}
export type AgentPathSlot = 'globalSkillsDir' | 'globalSessionsDir' | 'globalRulesPath' | 'globalMcpPath'

/** The eight path fields and the prompt of an agent target, as the forms edit them. */
export const AGENT_FIELDS = [
  'globalSkillsDir',
  'projectSkillsDir',
  'globalMcpPath',
  'projectMcpPath',
  'globalSessionsDir',
  'globalRulesPath',
  'projectRulesDir',
  'mcpUsagePrompt',
] as const
export type AgentFields = Record<(typeof AGENT_FIELDS)[number], string>

// ---------------------------------------------------------------- sections

export interface AiSection {
  id: 'providers' | 'agents' | 'mcp' | 'skills' | 'harness'
  titleKey: string
  bodyKey: string
  icon: string
}
const section = (id: AiSection['id'], icon: string): AiSection => ({
  id,
  titleKey: `ai.sections.${id}.title`,
  bodyKey: `ai.sections.${id}.body`,
  icon,
})
export const AI_SECTIONS: readonly AiSection[] = [
  section('providers', 'cloud'),
  section('agents', 'viewAll'),
  section('mcp', 'puzzle'),
  section('skills', 'link'),
  section('harness', 'flash'),
]

// ---------------------------------------------------------------- commands

const call = <T>(name: string, args: Record<string, unknown> = {}) => invoke<T>(name, args)

export const aiApi = {
  addonStatus: () => call<AddonStatus>('ai_addon_status'),

  providersList: () => call<AiConfigDocument>('ai_providers_list'),
  providersSetEnabled: (id: string, enabled: boolean) => call<AiConfigDocument>('ai_providers_set_enabled', { id, enabled }),
  /** `apiKey` null leaves the stored key alone. */
  providersUpdate: (id: string, patch: { displayName: string | null; baseUrl: string; apiKey: string | null; defaultModel: string }) =>
    call<AiConfigDocument>('ai_providers_update', { id, patch }),
  providersUpsertCompatible: (a: { id: string | null; displayName: string; baseUrl: string; apiKey: string; defaultModel: string }) =>
    call<AiConfigDocument>('ai_providers_upsert_compatible', a),
  providersRemove: (id: string) => call<AiConfigDocument>('ai_providers_remove', { id }),

  agentTargetsList: () => call<AiConfigDocument>('ai_agent_targets_list'),
  agentTargetsDiscover: () => call<AiConfigDocument>('ai_agent_targets_discover'),
  agentTargetsSetEnabled: (id: string, enabled: boolean) => call<AiConfigDocument>('ai_agent_targets_set_enabled', { id, enabled }),
  agentTargetsSetDefaultInProjects: (id: string, defaultInProjects: boolean) =>
    call<AiConfigDocument>('ai_agent_targets_set_default_in_projects', { id, defaultInProjects }),
  agentTargetsUpdate: (id: string, patch: { displayName: string } & AgentFields) => call<AiConfigDocument>('ai_agent_targets_update', { id, patch }),
  agentTargetsUpsertCustom: (a: { id: string | null; displayName: string } & AgentFields) => call<AiConfigDocument>('ai_agent_targets_upsert_custom', a),
  agentTargetsRemove: (id: string) => call<AiConfigDocument>('ai_agent_targets_remove', { id }),
  agentTargetOpenPath: (id: string, slot: AgentPathSlot) => call<OpenResult>('ai_agent_target_open_path', { id, slot }),

  mcpCatalogList: () => call<AiConfigDocument>('ai_mcp_catalog_list'),
  mcpCatalogUpsert: (id: string | null, displayName: string, serverJson: string) =>
    call<AiConfigDocument>('ai_mcp_catalog_upsert', { id, displayName, serverJson }),
  mcpCatalogRemove: (id: string) => call<AiConfigDocument>('ai_mcp_catalog_remove', { id }),
  mcpCatalogImport: (path: string) => call<[AiConfigDocument, ImportReport]>('ai_mcp_catalog_import', { path }),
  mcpDeploy: (entryId: string, projectWorkspace: string | null) => call<McpDeployReport>('ai_mcp_deploy', { entryId, projectWorkspace }),
  mcpUndeploy: (entryId: string, projectWorkspace: string | null) => call<McpDeployReport>('ai_mcp_undeploy', { entryId, projectWorkspace }),
  harvestMcpScan: (agentId: string) => call<HarvestScan<HarvestMcpCandidate>>('ai_harvest_mcp_scan', { agentId }),
  harvestMcpImport: (candidates: HarvestMcpCandidate[]) => call<[AiConfigDocument, ImportReport]>('ai_harvest_mcp_import', { candidates }),

  skillsLibraryGet: () => call<SkillsLibrary>('ai_skills_library_get'),
  skillsLibrarySetRoot: (root: string | null) => call<SkillsLibrary>('ai_skills_library_set_root', { root }),
  skillDeployModeSet: (mode: 'junction' | 'copy') => call<AiConfigDocument>('ai_skill_deploy_mode_set', { mode }),
  skillsImport: (sourcePath: string, name: string | null) => call<[SkillsLibrary, SkillEntry]>('ai_skills_import', { sourcePath, name }),
  skillsRemove: (name: string) => call<SkillsLibrary>('ai_skills_remove', { name }),
  skillsDeploy: (skillName: string, projectWorkspace: string | null) => call<SkillDeployReport>('ai_skills_deploy', { skillName, projectWorkspace }),
  skillsUndeploy: (skillName: string, projectWorkspace: string | null) =>
    call<SkillDeployReport>('ai_skills_undeploy', { skillName, projectWorkspace }),
  harvestSkillsScan: (agentId: string) => call<HarvestScan<HarvestSkillCandidate>>('ai_harvest_skills_scan', { agentId }),
  harvestSkillsImport: (candidates: HarvestSkillCandidate[]) =>
    call<[SkillsLibrary, string[], string[]]>('ai_harvest_skills_import', { candidates }),

  harnessInit: (workspacePath: string, includeSdd: boolean, reinforceContext: boolean) =>
    call<HarnessReport>('ai_harness_init', { workspacePath, includeSdd, reinforceContext }),

  projectAiGet: (workspacePath: string) => call<ProjectAi>('ai_project_ai_get', { workspacePath }),
  projectAiSetEnabledAgents: (workspacePath: string, enabledAgentIds: string[]) =>
    call<ProjectAi>('ai_project_ai_set_enabled_agents', { workspacePath, enabledAgentIds }),
  projectDeployments: (workspacePath: string) => call<ProjectDeployments>('ai_project_deployments', { workspacePath }),
  projectAiDirs: (workspacePath: string) => call<ProjectAiDir[]>('ai_project_ai_dirs', { workspacePath }),
  projectOpenEditor: (workspacePath: string, ideId: string) => call<OpenEditorResult>('ai_project_open_editor', { workspacePath, ideId }),

  projectsList: () => call<{ workspaces: { project: { slug: string; displayName: string }; path: string }[]; activeSlug: string | null }>('projects_workspace_list'),
}

// ---------------------------------------------------------------- errors

/** The AI view's panels; each maps its own error codes (api/errors.ts). */
export type AiPanel = 'providers' | 'agents' | 'mcp' | 'skills' | 'harness'
export const ALL_PANELS: AiPanel[] = ['agents', 'skills', 'mcp', 'providers', 'harness']

// ---------------------------------------------------------------- projects as deploy targets

export interface ProjectOption {
  slug: string
  displayName: string
  path: string
}

/** Every workspace as a deploy target, by display name ignoring case and accents; and the default target's path. */
export function projectOptions(listing: {
  workspaces: { project: { slug: string; displayName: string }; path: string }[]
  activeSlug: string | null
}): { options: ProjectOption[]; defaultPath: string } {
  const options = listing.workspaces
    .map((w) => ({ slug: w.project.slug, displayName: w.project.displayName, path: w.path }))
    .sort((a, b) => a.displayName.localeCompare(b.displayName, undefined, { sensitivity: 'base' }))
  const active = options.find((o) => o.slug === listing.activeSlug)
  return { options, defaultPath: active?.path ?? options[0]?.path ?? '' }
}

// ---------------------------------------------------------------- MCP entries

export const DEFAULT_SERVER_JSON = JSON.stringify({ command: 'npx', args: ['-y', 'example'] }, null, 2)

/** Stored server JSON as the form shows it: re-indented when it parses, else as stored. */
export function prettyServerJson(text: string): string {
  try {
    return JSON.stringify(JSON.parse(text), null, 2)
  } catch {
    return text
  }
}

const slug = (s: string) =>
  s
    .toLowerCase()
    .replace(/^@/, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')

/**
 * The id (and display name) a new entry takes from its server JSON: the first identifier-like
 * argument, else the command. Null when the JSON is no object with a non-empty command.
 */
export function deriveMcpId(json: string): { id: string; displayName: string } | null {
  let v: unknown
  try {
    v = JSON.parse(json)
  } catch {
    return null
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null
  const { command, args } = v as { command?: unknown; args?: unknown }
  if (typeof command !== 'string' || !command) return null
  const ident = /^[A-Za-z@][A-Za-z0-9_@.-]*$/
  const arg = Array.isArray(args) ? args.find((a): a is string => typeof a === 'string' && ident.test(a)) : undefined
  const id = slug(arg ?? command)
  return id ? { id, displayName: command } : null
}

// ---------------------------------------------------------------- harvest merging

export type DuplicateReason = 'none' | 'existing-id' | 'existing-server' | 'existing-name' | 'name-conflict'

export interface McpRow extends HarvestMcpCandidate {
  sources: string[]
  duplicateReason: DuplicateReason
  duplicateOf: string | null
}
export interface SkillRow extends HarvestSkillCandidate {
  sources: string[]
  sourcePaths: Record<string, string>
  duplicateReason: DuplicateReason
  duplicateOf: string | null
}

/** Name under which harvested MCP ids are compared: "@scope/My Server" is "my-server". */
export function normalizedMcpName(id: string): string {
  let s = id.trim().toLowerCase().replace(/^@/, '')
  s = s.slice(s.lastIndexOf('/') + 1)
  return s.replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '')
}

/** Compact JSON with every object's keys sorted: the form servers are compared (and stored) in. */
export function sortedCompact(v: unknown): string {
  if (Array.isArray(v)) return `[${v.map(sortedCompact).join(',')}]`
  if (v && typeof v === 'object') {
    const o = v as Record<string, unknown>
    return `{${Object.keys(o)
      .sort()
      .map((k) => `${JSON.stringify(k)}:${sortedCompact(o[k])}`)
      .join(',')}}`
  }
  return JSON.stringify(v)
}

/** FNV-1a (32 bits, over UTF-16 units) of the server JSON with sorted keys, as lower-case hex. */
export function serverFingerprint(json: string): string {
  let text: string
  try {
    text = sortedCompact(JSON.parse(json))
  } catch {
    text = json.trim()
  }
  let h = 2166136261
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i)
    h = Math.imul(h, 16777619) >>> 0
  }
  return (h >>> 0).toString(16)
}

/** Merges the scans of several agents into rows, marking what the catalogue already has. */
export function mergeMcpCandidates(scanned: HarvestMcpCandidate[], catalog: McpEntry[]): McpRow[] {
  const ids = new Set(catalog.map((e) => e.id.trim().toLowerCase()))
  const byPrint = new Map<string, string>()
  for (const e of catalog) {
    const fp = serverFingerprint(e.serverJson)
    if (!byPrint.has(fp)) byPrint.set(fp, e.id)
  }
  const groups = new Map<string, Map<string, McpRow>>()
  const rows: McpRow[] = []
  for (const c of scanned) {
    const name = normalizedMcpName(c.id)
    if (!name) continue
    const fp = serverFingerprint(c.serverJson)
    let group = groups.get(name)
    if (!group) groups.set(name, (group = new Map()))
    const same = group.get(fp)
    if (same) {
      if (!same.sources.includes(c.sourceAgentId)) same.sources.push(c.sourceAgentId)
      continue
    }
    const lid = c.id.trim().toLowerCase()
    const row: McpRow = { ...c, sources: [c.sourceAgentId], duplicateReason: 'none', duplicateOf: null }
    if (ids.has(lid)) row.duplicateReason = 'existing-id'
    else if (byPrint.has(fp)) {
      row.duplicateReason = 'existing-server'
      row.duplicateOf = byPrint.get(fp)!
    }
    group.set(fp, row)
    rows.push(row)
  }
  for (const group of groups.values()) {
    if (group.size < 2) continue
    for (const row of group.values()) {
      row.duplicateReason = 'name-conflict'
      row.duplicateOf = null
    }
  }
  return rows.sort((a, b) => a.id.localeCompare(b.id))
}

/** Merges the skill scans of several agents by name, marking names the library already has. */
export function mergeSkillCandidates(scanned: HarvestSkillCandidate[], library: SkillEntry[]): SkillRow[] {
  const have = new Set(library.map((s) => s.name.toLowerCase()))
  const rows = new Map<string, SkillRow>()
  for (const c of scanned) {
    const key = c.name.trim().toLowerCase()
    if (!key) continue
    const row = rows.get(key)
    if (row) {
      if (!row.sources.includes(c.sourceAgentId)) row.sources.push(c.sourceAgentId)
      if (!(c.sourceAgentId in row.sourcePaths)) row.sourcePaths[c.sourceAgentId] = c.path
      continue
    }
    rows.set(key, {
      ...c,
      sources: [c.sourceAgentId],
      sourcePaths: { [c.sourceAgentId]: c.path },
      duplicateReason: have.has(key) ? 'existing-name' : 'none',
      duplicateOf: null,
    })
  }
  return [...rows.values()].sort((a, b) => a.name.localeCompare(b.name))
}

/** The candidate an MCP row sends to the import, with the user's rename applied. */
export function mcpImportCandidate(row: McpRow, rename: string): HarvestMcpCandidate {
  const r = rename.trim()
  return {
    id: r ? r.toLowerCase() : row.id,
    displayName: r || row.displayName,
    serverJson: row.serverJson,
    alreadyInCatalog: row.alreadyInCatalog,
    sourceAgentId: row.sources[0],
  }
}

/** The candidate a skill row sends to the import, with the user's rename applied. */
export function skillImportCandidate(row: SkillRow, rename: string): HarvestSkillCandidate {
  const first = row.sources[0]
  return {
    name: rename.trim() || row.name,
    path: row.sourcePaths[first] ?? row.path,
    alreadyInLibrary: row.alreadyInLibrary,
    sourceAgentId: first,
  }
}

/** Agents still chosen after a reload: the chosen ones still enabled, else every enabled one. */
export function keepChosenAgents(chosen: string[], enabledIds: string[]): string[] {
  const kept = chosen.filter((id) => enabledIds.includes(id))
  return kept.length ? kept : [...enabledIds]
}

/** The project panel's rows: added first (when asked), otherwise in list order. */
export function addedFirst<T>(items: T[], isAdded: (item: T) => boolean): T[] {
  return [...items.filter(isAdded), ...items.filter((i) => !isAdded(i))]
}

/** Where the skills panel's recommendation sends the user (opened in the default browser). */
export const SKILLS_MANAGER_URL = 'https://velloran.app/skills-manager'
