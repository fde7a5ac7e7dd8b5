import { describe, expect, it } from 'vitest'
import {
  AI_SECTIONS,
  deriveMcpId,
  keepChosenAgents,
  mcpImportCandidate,
  mergeMcpCandidates,
  mergeSkillCandidates,
  normalizedMcpName,
  prettyServerJson,
  projectOptions,
  serverFingerprint,
  skillImportCandidate,
  type HarvestMcpCandidate,
  type HarvestSkillCandidate,
  type McpEntry,
} from '../../src/api/ai'
import { ERROR_CODES, errorMessage } from '../../src/api/errors'
import { createCatalogueSet } from '../../src/services/i18n'

const mcp = (id: string, serverJson: string, sourceAgentId: string): HarvestMcpCandidate => ({
  id, displayName: id, serverJson, alreadyInCatalog: false, sourceAgentId,
})
const entry = (id: string, serverJson: string): McpEntry => ({ id, displayName: id, serverJson, createdAt: 1, updatedAt: 1 })
const skill = (name: string, sourceAgentId: string): HarvestSkillCandidate => ({
  name, path: `/home/u/.${sourceAgentId}/skills/${name}`, alreadyInLibrary: false, sourceAgentId,
})

describe('MCP id from server JSON', () => {
  it.each([
    ['{"command":"npx","args":["-y","@acme.tool"]}', { id: 'acme-tool', displayName: 'npx' }],
    ['{"command":"npx","args":["-y","a/b"]}', { id: 'npx', displayName: 'npx' }],
    ['{"command":"uvx","args":["mcp-server-git","--repo"]}', { id: 'mcp-server-git', displayName: 'uvx' }],
    ['{"command":"/usr/bin/My Tool"}', { id: 'usr-bin-my-tool', displayName: '/usr/bin/My Tool' }],
    ['{"command":""}', null],
    ['{"args":["x"]}', null],
    ['["npx"]', null],
    ['{"command":"npx",', null],
  ])('%s', (json, want) => {
    expect(deriveMcpId(json)).toEqual(want)
  })

  it('re-indents stored JSON that parses and leaves other text alone', () => {
    expect(prettyServerJson('{"a":[1]}')).toBe('{\n  "a": [\n    1\n  ]\n}')
    expect(prettyServerJson('not json')).toBe('not json')
  })
})

describe('harvest merging', () => {
  it.each([
    ['@scope/My Server', 'my-server'],
    ['  GitHub ', 'github'],
    ['a/b/c__d', 'c-d'],
    ['@/', ''],
  ])('normalised name of %j is %j', (id, want) => {
    expect(normalizedMcpName(id)).toBe(want)
  })

  it('fingerprints ignore key order and whitespace; text that is no JSON is hashed trimmed (FNV-1a)', () => {
    expect(serverFingerprint('{"b":1,"a":{"y":2,"x":[3]}}')).toBe(serverFingerprint('{ "a": {"x":[3],"y":2}, "b": 1 }'))
    expect(serverFingerprint('{"a":1}')).not.toBe(serverFingerprint('{"a":2}'))
    expect(serverFingerprint('  a ')).toBe('e40c292c')
    expect(serverFingerprint('')).toBe('811c9dc5')
  })

  it('one server from two agents is one row; the same name with other JSON is a conflict', () => {
    const rows = mergeMcpCandidates(
      [
        mcp('github', '{"command":"npx","args":["gh"]}', 'claude-code'),
        mcp('github', '{"args":["gh"],"command":"npx"}', 'cursor'),
        mcp('fs', '{"command":"a"}', 'claude-code'),
        mcp('@x/FS', '{"command":"b"}', 'cursor'),
        mcp('', '{"command":"c"}', 'cursor'),
      ],
      [],
    )
    expect(rows.map((r) => [r.id, r.sources, r.duplicateReason])).toEqual([
      ['@x/FS', ['cursor'], 'name-conflict'],
      ['fs', ['claude-code'], 'name-conflict'],
      ['github', ['claude-code', 'cursor'], 'none'],
    ])
  })

  it('marks rows the catalogue already holds by id or by server', () => {
    const catalog = [entry('github', '{"args":["gh"],"command":"npx"}'), entry('notes', '{"command":"notes"}')]
    const rows = mergeMcpCandidates(
      [mcp('GitHub', '{"command":"other"}', 'a'), mcp('my-notes', '{ "command": "notes" }', 'a'), mcp('new', '{"command":"n"}', 'a')],
      catalog,
    )
    expect(rows.map((r) => [r.id, r.duplicateReason, r.duplicateOf])).toEqual([
      ['GitHub', 'existing-id', null],
      ['my-notes', 'existing-server', 'notes'],
      ['new', 'none', null],
    ])
  })

  it('merges skills by name ignoring case, keeping each agent path, and marks names the library has', () => {
    const rows = mergeSkillCandidates(
      [skill('Review', 'claude'), skill('review', 'cursor'), skill('pdf', 'cursor'), skill('  ', 'cursor')],
      [{ name: 'PDF', path: '/lib/PDF', manifestPath: '/lib/PDF/SKILL.md', importedAt: 0 }],
    )
    expect(rows.map((r) => [r.name, r.sources, r.duplicateReason])).toEqual([
      ['pdf', ['cursor'], 'existing-name'],
      ['Review', ['claude', 'cursor'], 'none'],
    ])
    expect(rows[1].sourcePaths).toEqual({ claude: '/home/u/.claude/skills/Review', cursor: '/home/u/.cursor/skills/review' })
  })

  it('import candidates take the trimmed rename (MCP ids lower-cased) and the first source', () => {
    const [row] = mergeMcpCandidates([mcp('github', '{"command":"x"}', 'cursor'), mcp('github', '{"command":"x"}', 'claude')], [])
    expect(mcpImportCandidate(row, '')).toEqual({ id: 'github', displayName: 'github', serverJson: '{"command":"x"}', alreadyInCatalog: false, sourceAgentId: 'cursor' })
    expect(mcpImportCandidate(row, '  My-GH ')).toMatchObject({ id: 'my-gh', displayName: 'My-GH' })
    const [s] = mergeSkillCandidates([skill('x', 'cursor'), skill('X', 'claude')], [])
    expect(skillImportCandidate(s, ' y ')).toEqual({ name: 'y', path: '/home/u/.cursor/skills/x', alreadyInLibrary: false, sourceAgentId: 'cursor' })
  })

  it.each([
    [['a', 'b'], ['b', 'c'], ['b']],
    [['a'], ['b', 'c'], ['b', 'c']],
    [[], ['b'], ['b']],
  ])('chosen agents %j after a reload with %j enabled: %j', (chosen, enabled, want) => {
    expect(keepChosenAgents(chosen, enabled)).toEqual(want)
  })
})

describe('deploy targets and errors', () => {
  const ws = (slug: string, displayName: string) => ({ project: { slug, displayName }, path: `/p/${slug}` })

  it('sorts projects by name ignoring case and accents; the active one is the default target', () => {
    const listing = { workspaces: [ws('e', 'Émile'), ws('b', 'beta'), ws('a', 'Alpha')], activeSlug: 'b' }
    const { options, defaultPath } = projectOptions(listing)
    expect(options.map((o) => o.displayName)).toEqual(['Alpha', 'beta', 'Émile'])
    expect(defaultPath).toBe('/p/b')
    expect(projectOptions({ ...listing, activeSlug: null }).defaultPath).toBe('/p/a')
    expect(projectOptions({ workspaces: [], activeSlug: null }).defaultPath).toBe('')
  })

  const t = (k: string) => `<${k}>`
  it.each([
    ['AI_AGENT_PATH_NOT_FOUND', 'agents', '<ai.agents.errorPathNotFound>'],
    ['AI_DEPLOY_TARGET_CONFLICT: /home/u/.claude/skills/x', 'skills', '<ai.skills.errorDeployConflict>'],
    ['AI_MCP_DEPLOY_NO_ENABLED', 'mcp', '<ai.mcp.errorDeployNoEnabled>'],
    ['AI_MCP_DEPLOY_NO_ENABLED', 'skills', 'AI_MCP_DEPLOY_NO_ENABLED'],
    ['AI_HARVEST_PATH_INVALID', 'mcp', '<ai.harvest.errorPath>'],
    ['AI_HARVEST_PATH_INVALID', 'skills', '<ai.harvest.errorPath>'],
    ['AI_PROVIDER_ID_CONFLICT', 'providers', '<ai.providers.errorIdConflict>'],
    ['AI_PROVIDER_ID_CONFLICT', 'agents', 'AI_PROVIDER_ID_CONFLICT'],
    ['AI_HARNESS_WORKSPACE_INVALID', 'harness', '<ai.harness.errorWorkspace>'],
    ['Failed to parse MCP JSON: EOF', 'mcp', 'Failed to parse MCP JSON: EOF'],
    ['PROJECT_DEFAULT_WORK_GROUP_FORBIDDEN', 'projects', '<projects.errorDefaultWorkGroup>'],
    ['PROJECT_SILENT_SWITCH_SAVE_PROMPT', 'projects', '<workGroups.errorSavePrompt>'],
    ['PROJECT_UNKNOWN_WORK_GROUP', 'harness', 'PROJECT_UNKNOWN_WORK_GROUP'],
  ] as const)('%s in the %s area shows %s', (text, area, want) => {
    expect(errorMessage(new Error(text), area, t)).toBe(want)
  })

  it('every section and every mapped code has an English text, with literal braces kept', () => {
    const g = createCatalogueSet('windows').global as unknown as { t: (k: string) => string; te: (k: string, l?: string) => boolean }
    expect(AI_SECTIONS.map((s) => s.id)).toEqual(['providers', 'agents', 'mcp', 'skills', 'harness'])
    for (const s of AI_SECTIONS) {
      expect(g.te(s.titleKey, 'en'), s.titleKey).toBe(true)
      expect(g.te(s.bodyKey, 'en'), s.bodyKey).toBe(true)
    }
    for (const [code, key] of Object.values(ERROR_CODES).flat()) expect(g.te(key, 'en'), code).toBe(true)
    expect(g.t('ai.harness.includeSddHint')).toBe('Optional; default off. Creates docs/superpowers/{specs,plans}/ and .superpowers/sdd/progress.md')
  })
})
