// The fake bridge's AI tooling: an in-memory AI configuration document, skills library,
// per-workspace agent choices and deployments, answering in the native shapes so the AI
// view and the project AI panel run whole flows in a plain browser.
import type {
  AgentTarget,
  AiConfigDocument,
  AiProvider,
  HarvestMcpCandidate,
  HarvestSkillCandidate,
  SkillEntry,
} from '../api/ai'
import { sortedCompact } from '../api/ai'

type Args = Record<string, unknown>
const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T
const str = (v: unknown) => (typeof v === 'string' ? v : '')
const byName = (a: { displayName: string }, b: { displayName: string }) =>
  a.displayName.toLowerCase() < b.displayName.toLowerCase() ? -1 : a.displayName.toLowerCase() > b.displayName.toLowerCase() ? 1 : 0

export interface FakeAiConfig {
  /** Agent ids that start enabled (default: claude-code and cursor). */
  enabledAgents?: string[]
  /** Skills the library starts with (default: two). */
  skills?: string[]
  /** Provider ids whose stored key the key store could not read: answered as unknown. */
  unknownKeys?: string[]
}

export function createFakeAi(home: string, config: FakeAiConfig = {}) {
  const now = () => Date.now()
  const agent = (id: string, displayName: string, dir: string, mcp: string, discovered: boolean): AgentTarget => ({
    id,
    displayName,
    kind: 'builtin',
    enabled: (config.enabledAgents ?? ['claude-code', 'cursor']).includes(id),
    defaultInProjects: id === 'claude-code',
    discovered,
    globalSkillsDir: `~/${dir}/skills`,
    projectSkillsDir: `${dir}/skills`,
    globalMcpPath: mcp ? `~/${mcp}` : '',
    projectMcpPath: mcp ? `${dir}/mcp.json` : '',
    globalSessionsDir: '',
    globalRulesPath: `~/${dir}/RULES.md`,
    projectRulesDir: `${dir}/rules`,
    mcpUsagePrompt: '',
    createdAt: 1,
    updatedAt: 1,
  })
  const preset = (id: string, displayName: string, baseUrl: string, defaultModel: string): AiProvider => ({
    id, displayName, kind: 'preset', enabled: false, baseUrl, apiKey: '', defaultModel, createdAt: 1, updatedAt: 1,
  })
  const doc: AiConfigDocument = {
    schemaVersion: 4,
    agentTargets: [
      agent('claude-code', 'Claude Code', '.claude', '.claude.json', true),
      agent('codex', 'Codex CLI', '.codex', '', false),
      agent('cursor', 'Cursor', '.cursor', '.cursor/mcp.json', true),
      agent('gemini-cli', 'Gemini CLI', '.gemini', '.gemini/settings.json', false),
      agent('windsurf', 'Windsurf', '.windsurf', '.codeium/windsurf/mcp_config.json', false),
    ],
    skillsLibraryRoot: '',
    mcpCatalog: [
      { id: 'github', displayName: 'GitHub', serverJson: '{"args":["-y","@modelcontextprotocol/server-github"],"command":"npx"}', createdAt: 1, updatedAt: 1 },
    ],
    aiProviders: [
      preset('openai', 'OpenAI', 'https://api.openai.example/v1', 'gpt-4o'),
      preset('anthropic', 'Anthropic', 'https://api.anthropic.example', 'claude-sonnet-4-5'),
      preset('azure-openai', 'Azure OpenAI', 'https://YOUR_RESOURCE.openai.azure.example', 'gpt-4o'),
      preset('deepseek', 'DeepSeek', 'https://api.deepseek.example/v1', 'deepseek-chat'),
      preset('moonshot', 'Moonshot (Kimi)', 'https://api.moonshot.example/v1', 'moonshot-v1-auto'),
      preset('groq', 'Groq', 'https://api.groq.example/openai/v1', 'llama-3.3-70b-versatile'),
    ],
    skillDeployMode: 'junction',
  }
  for (const p of doc.aiProviders) if (config.unknownKeys?.includes(p.id)) p.apiKeyUnknown = true
  const defaultRoot = `${home}/.config/com.velloran.app/.agents/skills`
  const root = () => doc.skillsLibraryRoot.trim().replace(/^~/, home) || defaultRoot
  let skillNames = [...(config.skills ?? ['pdf-tools', 'code-review'])]
  const skill = (name: string): SkillEntry => ({ name, path: `${root()}/${name}`, manifestPath: `${root()}/${name}/SKILL.md`, importedAt: 1 })
  const library = () => ({
    root: root(),
    skills: [...skillNames].sort((a, b) => (a.toLowerCase() < b.toLowerCase() ? -1 : a.toLowerCase() > b.toLowerCase() ? 1 : 0)).map(skill),
  })
  const projects = new Map<string, string[]>()
  const deployed = new Map<string, { mcp: Set<string>; skills: Set<string> }>()
  const deploymentsOf = (ws: string) => {
    let d = deployed.get(ws)
    if (!d) deployed.set(ws, (d = { mcp: new Set(), skills: new Set() }))
    return d
  }

  const answer = () => clone(doc)
  const target = (id: unknown) => {
    const t = doc.agentTargets.find((a) => a.id === id)
    if (!t) throw new Error('AI_AGENT_UNKNOWN')
    return t
  }
  const provider = (id: unknown) => {
    const p = doc.aiProviders.find((x) => x.id === id)
    if (!p) throw new Error('AI_PROVIDER_UNKNOWN')
    return p
  }
  const workspace = (v: unknown) => {
    const ws = str(v).trim()
    if (!ws.startsWith('/')) throw new Error('AI_PROJECT_WORKSPACE_INVALID')
    return ws
  }
  const projectAgents = (ws: string) => {
    if (!projects.has(ws)) projects.set(ws, doc.agentTargets.filter((a) => a.defaultInProjects).map((a) => a.id))
    return projects.get(ws)!
  }
  const inEffect = (ws: string | null) =>
    ws === null ? doc.agentTargets.filter((a) => a.enabled) : doc.agentTargets.filter((a) => a.enabled && projectAgents(ws).includes(a.id))
  const mcpId = (v: unknown) => {
    const id = str(v).trim().toLowerCase()
    if (!id) throw new Error('AI_MCP_ID_EMPTY')
    if (!/^[a-z0-9][a-z0-9_.-]*$/.test(id)) throw new Error('AI_MCP_ID_INVALID')
    return id
  }
  const upsertMcp = (idArg: unknown, nameArg: unknown, json: unknown) => {
    const displayName = str(nameArg).trim()
    const id = mcpId(idArg === null || idArg === undefined ? displayName : idArg)
    let value: unknown
    try {
      value = JSON.parse(str(json))
    } catch (e) {
      throw new Error(`Invalid server JSON: ${(e as Error).message}`)
    }
    if (!value || typeof value !== 'object' || Array.isArray(value)) throw new Error('AI_MCP_TARGET_INVALID')
    const entry = doc.mcpCatalog.find((e) => e.id === id)
    const serverJson = sortedCompact(value)
    if (entry) Object.assign(entry, { displayName: displayName || id, serverJson, updatedAt: now() })
    else doc.mcpCatalog.push({ id, displayName: displayName || id, serverJson, createdAt: now(), updatedAt: now() })
    doc.mcpCatalog.sort(byName)
  }
  const mcpFile = (a: AgentTarget, ws: string | null) => (ws === null ? a.globalMcpPath.replace(/^~/, home) : `${ws}/${a.projectMcpPath}`)
  const skillsDir = (a: AgentTarget, ws: string | null) => (ws === null ? a.globalSkillsDir.replace(/^~/, home) : `${ws}/${a.projectSkillsDir}`)
  const scope = (v: unknown) => (v === null || v === undefined ? null : workspace(v))

  return {
    ai_addon_status: () => ({ layer: 'ai-addon', shellVersion: 9, sections: ['providers', 'agents', 'mcp', 'skills', 'harness'].map((id) => ({ id })) }),
    ai_agent_targets_list: answer,
    ai_mcp_catalog_list: answer,
    ai_providers_list: answer,
    ai_agent_targets_discover: answer,

    ai_providers_set_enabled: (a: Args) => {
      Object.assign(provider(a.id), { enabled: a.enabled === true, updatedAt: now() })
      return answer()
    },
    ai_providers_update: (a: Args) => {
      const p = provider(a.id)
      const patch = (a.patch ?? {}) as Args
      if (typeof patch.displayName === 'string') {
        if (!patch.displayName.trim()) throw new Error('AI_PROVIDER_NAME_EMPTY')
        if (p.kind === 'compatible') p.displayName = patch.displayName.trim()
      }
      for (const k of ['baseUrl', 'defaultModel'] as const) if (typeof patch[k] === 'string') p[k] = (patch[k] as string).trim()
      // As the native side: an empty key for a key that could not be read changes nothing.
      const key = typeof patch.apiKey === 'string' ? patch.apiKey.trim() : null
      if (key !== null && !(key === '' && p.apiKeyUnknown)) {
        p.apiKey = key
        delete p.apiKeyUnknown
      }
      p.updatedAt = now()
      return answer()
    },
    ai_providers_upsert_compatible: (a: Args) => {
      const displayName = str(a.displayName).trim()
      if (!displayName) throw new Error('AI_PROVIDER_NAME_EMPTY')
      const raw = a.id === null || a.id === undefined ? displayName.replace(/[^A-Za-z0-9]/g, '-') : str(a.id)
      const id = raw.trim().toLowerCase()
      if (!id) throw new Error('AI_PROVIDER_ID_EMPTY')
      if (!/^[a-z0-9-]{1,64}$/.test(id)) throw new Error('AI_PROVIDER_ID_INVALID')
      if (doc.aiProviders.some((p) => p.id === id && p.kind === 'preset')) throw new Error('AI_PROVIDER_ID_CONFLICT')
      const fields = { displayName, baseUrl: str(a.baseUrl).trim(), apiKey: str(a.apiKey).trim(), defaultModel: str(a.defaultModel).trim() }
      const p = doc.aiProviders.find((x) => x.id === id)
      if (p) Object.assign(p, fields, { updatedAt: now() })
      else doc.aiProviders.push({ id, kind: 'compatible', enabled: true, ...fields, createdAt: now(), updatedAt: now() })
      return answer()
    },
    ai_providers_remove: (a: Args) => {
      if (doc.aiProviders.some((p) => p.id === a.id && p.kind === 'preset')) throw new Error('AI_PROVIDER_BUILTIN_REMOVE')
      const before = doc.aiProviders.length
      doc.aiProviders = doc.aiProviders.filter((p) => p.id !== a.id)
      if (doc.aiProviders.length === before) throw new Error('AI_PROVIDER_UNKNOWN')
      return answer()
    },

    ai_agent_targets_set_enabled: (a: Args) => {
      Object.assign(target(a.id), { enabled: a.enabled === true, updatedAt: now() })
      return answer()
    },
    ai_agent_targets_set_default_in_projects: (a: Args) => {
      Object.assign(target(a.id), { defaultInProjects: a.defaultInProjects === true, updatedAt: now() })
      return answer()
    },
    ai_agent_targets_update: (a: Args) => {
      const t = target(a.id)
      const patch = (a.patch ?? {}) as Args
      if (typeof patch.displayName === 'string' && !patch.displayName.trim()) throw new Error('AI_AGENT_NAME_EMPTY')
      for (const [k, v] of Object.entries(patch)) if (typeof v === 'string' && k in t) (t as unknown as Args)[k] = k === 'displayName' ? v.trim() : v
      t.updatedAt = now()
      doc.agentTargets.sort(byName)
      return answer()
    },
    ai_agent_targets_upsert_custom: (a: Args) => {
      const displayName = str(a.displayName).trim()
      if (!displayName) throw new Error('AI_AGENT_NAME_EMPTY')
      const id =
        a.id === null || a.id === undefined
          ? `custom-${displayName.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '')}`
          : str(a.id).trim().toLowerCase()
      if (!id) throw new Error('AI_AGENT_ID_EMPTY')
      if (!/^[a-z0-9_]([a-z0-9_-]*[a-z0-9_])?$/.test(id) || id === 'custom-') throw new Error('AI_AGENT_ID_INVALID')
      const existing = doc.agentTargets.find((t) => t.id === id)
      if (existing && existing.kind !== 'custom') throw new Error('AI_AGENT_ID_CONFLICT')
      const fields: Args = { displayName }
      for (const k of ['globalSkillsDir', 'projectSkillsDir', 'globalMcpPath', 'projectMcpPath', 'globalSessionsDir', 'globalRulesPath', 'projectRulesDir', 'mcpUsagePrompt']) fields[k] = str(a[k])
      if (existing) Object.assign(existing, fields, { updatedAt: now() })
      else doc.agentTargets.push({ ...(fields as unknown as AgentTarget), id, kind: 'custom', enabled: false, defaultInProjects: false, discovered: false, createdAt: now(), updatedAt: now() })
      doc.agentTargets.sort(byName)
      return answer()
    },
    ai_agent_targets_remove: (a: Args) => {
      if (target(a.id).kind !== 'custom') throw new Error('AI_AGENT_BUILTIN_REMOVE')
      doc.agentTargets = doc.agentTargets.filter((t) => t.id !== a.id)
      return answer()
    },
    ai_agent_target_open_path: (a: Args) => {
      const t = target(a.id)
      if (!['globalSkillsDir', 'globalMcpPath', 'globalSessionsDir', 'globalRulesPath'].includes(str(a.slot))) throw new Error('AI_AGENT_SLOT_UNKNOWN')
      const path = str((t as unknown as Args)[str(a.slot)]).trim()
      if (!path) throw new Error('AI_AGENT_PATH_EMPTY')
      if (!t.discovered) throw new Error('AI_AGENT_PATH_NOT_FOUND')
      return { success: true, error: null }
    },

    ai_mcp_catalog_upsert: (a: Args) => {
      upsertMcp(a.id, a.displayName, a.serverJson)
      return answer()
    },
    ai_mcp_catalog_remove: (a: Args) => {
      if (!doc.mcpCatalog.some((e) => e.id === a.id)) throw new Error('AI_MCP_UNKNOWN')
      doc.mcpCatalog = doc.mcpCatalog.filter((e) => e.id !== a.id)
      return answer()
    },
    ai_mcp_catalog_import: (a: Args) => {
      if (!str(a.path).endsWith('mcp.json')) throw new Error('AI_MCP_IMPORT_INVALID')
      const report = { added: [] as string[], skipped: [] as string[] }
      for (const id of ['filesystem', 'github']) {
        if (doc.mcpCatalog.some((e) => e.id === id)) report.skipped.push(id)
        else {
          upsertMcp(id, id, '{"command":"npx","args":["-y","@modelcontextprotocol/server-filesystem"]}')
          report.added.push(id)
        }
      }
      return [answer(), report]
    },
    ai_mcp_deploy: (a: Args) => {
      const entryId = mcpId(a.entryId)
      if (!doc.mcpCatalog.some((e) => e.id === entryId)) throw new Error('AI_MCP_UNKNOWN')
      const ws = scope(a.projectWorkspace)
      const targets = inEffect(ws)
      if (!targets.length) throw new Error('AI_MCP_DEPLOY_NO_ENABLED')
      const report = { entryId, written: [] as string[], skipped: [] as string[] }
      for (const t of targets) {
        if (!(ws === null ? t.globalMcpPath : t.projectMcpPath)) report.skipped.push(`${t.id}: empty ${ws === null ? 'global' : 'project'} MCP path`)
        else report.written.push(mcpFile(t, ws))
      }
      if (ws !== null && report.written.length) deploymentsOf(ws).mcp.add(entryId)
      return report
    },
    ai_mcp_undeploy: (a: Args) => {
      const entryId = mcpId(a.entryId)
      const ws = scope(a.projectWorkspace)
      const targets = inEffect(ws)
      if (!targets.length) throw new Error('AI_MCP_DEPLOY_NO_ENABLED')
      if (ws !== null) deploymentsOf(ws).mcp.delete(entryId)
      return { entryId, written: targets.filter((t) => (ws === null ? t.globalMcpPath : t.projectMcpPath)).map((t) => mcpFile(t, ws)), skipped: [] }
    },
    ai_harvest_mcp_scan: (a: Args) => {
      const t = doc.agentTargets.find((x) => x.id === a.agentId)
      if (!t) throw new Error('AI_HARVEST_AGENT_UNKNOWN')
      if (!t.enabled) throw new Error('AI_HARVEST_AGENT_NOT_ENABLED')
      if (!t.globalMcpPath) throw new Error('AI_HARVEST_PATH_INVALID')
      const candidate = (id: string, serverJson: string): HarvestMcpCandidate => ({
        id, displayName: id, serverJson, alreadyInCatalog: doc.mcpCatalog.some((e) => e.id === id), sourceAgentId: t.id,
      })
      return {
        agentId: t.id,
        sourcePath: mcpFile(t, null),
        candidates: [
          candidate('github', '{"args":["-y","@modelcontextprotocol/server-github"],"command":"npx"}'),
          candidate('memory', '{"args":["-y","@modelcontextprotocol/server-memory"],"command":"npx"}'),
        ],
      }
    },
    ai_harvest_mcp_import: (a: Args) => {
      const report = { added: [] as string[], skipped: [] as string[] }
      for (const c of (a.candidates ?? []) as HarvestMcpCandidate[]) {
        const t = doc.agentTargets.find((x) => x.id === c.sourceAgentId)
        if (!t) throw new Error('AI_HARVEST_AGENT_UNKNOWN')
        if (!t.enabled) throw new Error('AI_HARVEST_AGENT_NOT_ENABLED')
      }
      for (const c of (a.candidates ?? []) as HarvestMcpCandidate[]) {
        if (doc.mcpCatalog.some((e) => e.id === c.id)) report.skipped.push(c.id)
        else {
          try {
            upsertMcp(c.id, c.displayName, c.serverJson)
            report.added.push(c.id)
          } catch {
            report.skipped.push(c.id)
          }
        }
      }
      return [answer(), report]
    },

    ai_skills_library_get: library,
    ai_skills_library_set_root: (a: Args) => {
      const r = str(a.root).trim()
      if (r.endsWith('.txt')) throw new Error('AI_SKILL_ROOT_INVALID')
      doc.skillsLibraryRoot = r.replace(/\/+$/, '')
      return library()
    },
    ai_skill_deploy_mode_set: (a: Args) => {
      doc.skillDeployMode = str(a.mode).trim().toLowerCase() === 'copy' ? 'copy' : 'junction'
      return answer()
    },
    ai_skills_import: (a: Args) => {
      const src = str(a.sourcePath).trim().replace(/\/+$/, '')
      if (!src.startsWith('/')) throw new Error('AI_SKILL_SOURCE_INVALID')
      if (/noskill/i.test(src)) throw new Error('AI_SKILL_MANIFEST_MISSING')
      const name = (a.name === null || a.name === undefined ? src.slice(src.lastIndexOf('/') + 1) : str(a.name)).trim()
      if (!name || /[/\\:*?"<>|]/.test(name) || name === '.' || name === '..') throw new Error('AI_SKILL_NAME_INVALID')
      if (skillNames.includes(name)) throw new Error('AI_SKILL_EXISTS')
      skillNames.push(name)
      return [library(), { ...skill(name), importedAt: now() }]
    },
    ai_skills_remove: (a: Args) => {
      if (!skillNames.includes(str(a.name))) throw new Error('AI_SKILL_UNKNOWN')
      skillNames = skillNames.filter((n) => n !== a.name)
      return library()
    },
    ai_skills_deploy: (a: Args) => {
      const name = str(a.skillName)
      if (!skillNames.includes(name)) throw new Error('AI_SKILL_UNKNOWN')
      const ws = scope(a.projectWorkspace)
      const targets = inEffect(ws)
      if (!targets.length) throw new Error('AI_DEPLOY_NO_ENABLED')
      if (ws !== null) deploymentsOf(ws).skills.add(name)
      return {
        skillName: name,
        deployments: targets.map((t) => ({ skillName: name, agentId: t.id, scope: ws === null ? 'global' : 'project', junctionPath: `${skillsDir(t, ws)}/${name}`, targetPath: skill(name).path })),
        skipped: [],
      }
    },
    ai_skills_undeploy: (a: Args) => {
      const name = str(a.skillName)
      const ws = scope(a.projectWorkspace)
      const targets = inEffect(ws)
      if (!targets.length) throw new Error('AI_DEPLOY_NO_ENABLED')
      const had = ws === null || deploymentsOf(ws).skills.delete(name)
      return {
        skillName: name,
        deployments: had ? targets.map((t) => ({ skillName: name, agentId: t.id, scope: ws === null ? 'global' : 'project', junctionPath: `${skillsDir(t, ws)}/${name}`, targetPath: skill(name).path })) : [],
        skipped: [],
      }
    },
    ai_harvest_skills_scan: (a: Args) => {
      const t = doc.agentTargets.find((x) => x.id === a.agentId)
      if (!t) throw new Error('AI_HARVEST_AGENT_UNKNOWN')
      if (!t.enabled) throw new Error('AI_HARVEST_AGENT_NOT_ENABLED')
      const dir = skillsDir(t, null)
      const candidate = (name: string): HarvestSkillCandidate => ({ name, path: `${dir}/${name}`, alreadyInLibrary: skillNames.includes(name), sourceAgentId: t.id })
      return { agentId: t.id, sourcePath: dir, candidates: [candidate('code-review'), candidate(`${t.id}-notes`)] }
    },
    ai_harvest_skills_import: (a: Args) => {
      const added: string[] = []
      const skipped: string[] = []
      for (const c of (a.candidates ?? []) as HarvestSkillCandidate[]) {
        const t = doc.agentTargets.find((x) => x.id === c.sourceAgentId)
        if (!t) throw new Error('AI_HARVEST_AGENT_UNKNOWN')
        if (!t.enabled) throw new Error('AI_HARVEST_AGENT_NOT_ENABLED')
      }
      for (const c of (a.candidates ?? []) as HarvestSkillCandidate[]) {
        if (skillNames.includes(c.name)) skipped.push(c.name)
        else {
          skillNames.push(c.name)
          added.push(c.name)
        }
      }
      return [library(), added, skipped]
    },

    ai_harness_init: (a: Args) => {
      const ws = str(a.workspacePath).trim()
      if (!ws.includes('/projects/')) throw new Error('AI_HARNESS_WORKSPACE_INVALID')
      const written = [`${ws}/AGENTS.md`, `${ws}/skills`]
      if (a.reinforceContext === true) written.push(`${ws}/CONTEXT.md`)
      if (a.includeSdd === true) written.push(`${ws}/docs/superpowers/specs`, `${ws}/docs/superpowers/plans`, `${ws}/.superpowers/sdd/progress.md`)
      return { workspacePath: ws, includeSdd: a.includeSdd === true, written, skipped: [] }
    },

    ai_project_ai_get: (a: Args) => {
      const ws = workspace(a.workspacePath)
      return { schemaVersion: 1, enabledAgentIds: [...projectAgents(ws)].sort(), updatedAt: 1 }
    },
    ai_project_ai_set_enabled_agents: (a: Args) => {
      const ws = workspace(a.workspacePath)
      const known = new Set(doc.agentTargets.map((t) => t.id))
      const ids = [...new Set(((a.enabledAgentIds ?? []) as string[]).map((s) => s.trim()).filter((s) => known.has(s)))].sort()
      projects.set(ws, ids)
      return { schemaVersion: 1, enabledAgentIds: ids, updatedAt: now() }
    },
    ai_project_deployments: (a: Args) => {
      const ws = str(a.workspacePath).trim()
      if (!ws.startsWith('/')) return { mcpIds: [], skillNames: [] }
      const d = deploymentsOf(ws)
      return { mcpIds: [...d.mcp].sort(), skillNames: [...d.skills].sort() }
    },
    ai_project_ai_dirs: (a: Args) => {
      const ws = workspace(a.workspacePath)
      const names = new Set(['.vlr'])
      for (const t of inEffect(ws)) if (deploymentsOf(ws).skills.size) names.add(t.projectSkillsDir)
      return [...names].sort().map((name) => ({ name, path: `${ws}/${name}` }))
    },
    ai_project_open_editor: (a: Args) => ({ ideId: str(a.ideId).trim(), openedPath: str(a.workspacePath).trim(), mode: 'workspace', success: true, error: null }),
  }
}

