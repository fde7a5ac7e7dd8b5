// The AI view's panels and the projects view's AI panel on the fake bridge's AI tooling.
import assert from 'node:assert/strict'

const calls = (page, name) => page.evaluate((n) => window.__VLR_FAKE__.callsOf(n).map((c) => c.args), name)
const toast = (page, text) => page.locator('#vlr-toast-host .vlr-toast__text', { hasText: text }).first().waitFor()
const errorBanner = (page) => page.locator('[data-testid="ai-error"]')
const section = (page, id) => page.locator(`[data-testid="ai-section"][data-section="${id}"]`).click()

export const aiTests = [
  {
    name: 'ai view: a key that could not be read is kept unless the person types one',
    async fn({ open }) {
      const { page, logs } = await open('/ai', { ai: { unknownKeys: ['openai'] } })
      await page.locator('[data-testid="ai-provider"][data-id="openai"] [role="button"]').click()
      const key = page.locator('[data-testid="ai-provider-key"]')
      assert.equal(await key.inputValue(), '')
      assert.equal(await key.getAttribute('placeholder'), 'Stored key could not be read; leave empty to keep it')
      // Saving other fields sends no key at all.
      await page.locator('[data-testid="ai-provider-model"]').fill('gpt-4.1')
      await page.locator('[data-testid="ai-provider-save"]').click()
      await toast(page, 'Provider saved')
      assert.deepEqual((await calls(page, 'ai_providers_update'))[0], {
        id: 'openai', patch: { displayName: null, baseUrl: 'https://api.openai.example/v1', apiKey: null, defaultModel: 'gpt-4.1' },
      })
      // A typed key is sent, also when the person cleared it again; a provider whose key is known shows no hint.
      await key.fill('sk-new')
      await key.fill('')
      await page.locator('[data-testid="ai-provider-save"]').click()
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('ai_providers_update').length === 2)
      assert.equal((await calls(page, 'ai_providers_update'))[1].patch.apiKey, '')
      await page.locator('[data-testid="ai-provider"][data-id="groq"] [role="button"]').click()
      assert.equal(await key.getAttribute('placeholder'), '')
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror') || l.includes('[intlify]')), [])
    },
  },
  {
    name: 'ai view: sections, providers (compatible add, masked key, enable, remove) and agent targets',
    async fn({ open }) {
      const { page, logs } = await open('/ai')
      await page.locator('[data-testid="ai-shell-status"]', { hasText: 'AI Add-on shell v9 · layer ai-addon' }).waitFor()
      assert.deepEqual(await page.locator('[data-testid="ai-section"]').allInnerTexts(), [
        'AI Providers', 'Agent Targets', 'Public MCP', 'Public Skills', 'Harness / Superpower',
      ])

      // Providers: presets keep their name and cannot be removed.
      await page.locator('[data-testid="ai-providers-summary"]', { hasText: '6 providers · 0 enabled · 0 Compatible' }).waitFor()
      await page.locator('[data-testid="ai-provider"][data-id="openai"] [role="button"]').click()
      assert.equal(await page.locator('[data-testid="ai-provider-name"]').isDisabled(), true)
      assert.equal(await page.locator('[data-testid="ai-provider-remove"]').count(), 0)
      assert.equal(await page.locator('[data-testid="ai-provider-key"]').getAttribute('type'), 'password')
      await page.locator('[data-testid="ai-provider-key"]').fill('sk-preset')
      await page.locator('[data-testid="ai-provider-save"]').click()
      await toast(page, 'Provider saved')
      assert.deepEqual((await calls(page, 'ai_providers_update'))[0], {
        id: 'openai', patch: { displayName: null, baseUrl: 'https://api.openai.example/v1', apiKey: 'sk-preset', defaultModel: 'gpt-4o' },
      })
      await page.locator('[data-testid="ai-provider"][data-id="openai"] [data-testid="ai-provider-toggle"]').click()
      await page.locator('[data-testid="ai-providers-summary"]', { hasText: '6 providers · 1 enabled · 0 Compatible' }).waitFor()

      // A compatible service: the form starts with "https://", a blank name cannot be saved.
      await page.locator('[data-testid="ai-provider-new"]').click()
      assert.equal(await page.locator('[data-testid="ai-provider-url"]').inputValue(), 'https://')
      assert.equal(await page.locator('[data-testid="ai-provider-save-compatible"]').isDisabled(), true)
      await page.locator('[data-testid="ai-provider-id"]').fill('openai')
      await page.locator('[data-testid="ai-provider-name"]').fill('Mine')
      await page.locator('[data-testid="ai-provider-save-compatible"]').click()
      await errorBanner(page).filter({ hasText: 'That id conflicts with a preset provider' }).waitFor()
      await page.locator('[data-testid="ai-provider-id"]').fill('')
      await page.locator('[data-testid="ai-provider-name"]').fill(' Local LLM ')
      await page.locator('[data-testid="ai-provider-url"]').fill('http://127.0.0.1:8080/v1')
      await page.locator('[data-testid="ai-provider-save-compatible"]').click()
      await toast(page, 'Compatible provider added')
      assert.equal(await errorBanner(page).count(), 0, 'the banner clears on the next action')
      assert.equal((await calls(page, 'ai_providers_upsert_compatible'))[1].id, null)
      await page.locator('.vlr-ai__form h3', { hasText: 'Edit provider' }).waitFor()
      assert.equal(await page.locator('[data-testid="ai-provider"].is-selected').getAttribute('data-id'), 'local-llm')
      await page.locator('[data-testid="ai-providers-summary"]', { hasText: '7 providers · 2 enabled · 1 Compatible' }).waitFor()
      await page.locator('[data-testid="ai-provider-remove"]').click()
      await toast(page, 'Compatible provider removed')
      await page.locator('[data-testid="ai-provider"][data-id="local-llm"]').waitFor({ state: 'detached' })
      await page.locator('.vlr-ai__form h3', { hasText: 'New Compatible provider' }).waitFor()

      // Agent targets: only installed, enabled or custom ones until expanded.
      await section(page, 'agents')
      await page.locator('[data-testid="ai-agents-summary"]', { hasText: '5 targets · 2 found on this computer · 2 enabled' }).waitFor()
      assert.equal(await page.locator('[data-testid="ai-agent"]').count(), 2)
      await page.locator('[data-testid="ai-agents-show-all"]', { hasText: 'Show all (3 more)' }).click()
      assert.equal(await page.locator('[data-testid="ai-agent"]').count(), 5)
      await page.locator('[data-testid="ai-agent"][data-id="codex"] [role="button"]').click()
      assert.equal(await page.locator('[data-testid="ai-agent-open-globalMcpPath"]').count(), 0, 'no button for an empty path')
      await page.locator('[data-testid="ai-agent-open-globalSkillsDir"]').click()
      await errorBanner(page).filter({ hasText: 'Path does not exist on disk' }).waitFor()
      await page.locator('[data-testid="ai-agent"][data-id="codex"] [data-testid="ai-agent-enable"]').check()
      await page.locator('[data-testid="ai-agents-summary"]', { hasText: '3 enabled' }).waitFor()
      assert.deepEqual(await calls(page, 'ai_agent_targets_set_enabled'), [{ id: 'codex', enabled: true }])
      await page.locator('[data-testid="ai-agents-collapse"]').click()
      assert.equal(await page.locator('[data-testid="ai-agent"]').count(), 3)

      // A custom target: a bad id shows the mapped text, then a good one is created and selected.
      await page.locator('[data-testid="ai-agents-add"]').click()
      await page.locator('[data-testid="ai-agent-add-name"]').fill('My Agent')
      await page.locator('[data-testid="ai-agent-add-id"]').fill('-bad')
      await page.locator('[data-testid="ai-agent-create"]').click()
      await errorBanner(page).filter({ hasText: 'Agent id must be lowercase ASCII (letters, digits, hyphen)' }).waitFor()
      await page.locator('[data-testid="ai-agent-add-id"]').fill('')
      await page.locator('[data-testid="ai-agent-add-globalSkillsDir"]').fill('~/.my-agent/skills')
      await page.locator('[data-testid="ai-agent-create"]').click()
      await toast(page, 'Custom Agent Target added')
      assert.equal(await page.locator('[data-testid="ai-agents-add-form"]').count(), 0)
      assert.equal(await page.locator('[data-testid="ai-agent"].is-selected').getAttribute('data-id'), 'custom-my-agent')
      assert.equal(await page.locator('[data-testid="ai-agent-edit-globalSkillsDir"]').inputValue(), '~/.my-agent/skills')
      await page.locator('[data-testid="ai-agent-edit-projectRulesDir"]').fill('.my-agent/rules')
      await page.locator('[data-testid="ai-agent-save"]').click()
      await toast(page, 'Agent Target saved')
      assert.equal((await calls(page, 'ai_agent_targets_update'))[0].patch.projectRulesDir, '.my-agent/rules')
      await page.locator('[data-testid="ai-agent-remove"]').click()
      await toast(page, 'Custom Agent Target removed')
      await page.locator('[data-testid="ai-agent"][data-id="custom-my-agent"]').waitFor({ state: 'detached' })
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror') || l.includes('[intlify]')), [])
    },
  },
  {
    name: 'ai view: a new MCP entry takes its id and name from the whole JSON typed or pasted, unless the person wrote their own',
    async fn({ open }) {
      const { page, logs } = await open('/ai')
      await section(page, 'mcp')
      await page.locator('[data-testid="ai-mcp-entry"].is-selected').waitFor()
      const json = page.locator('[data-testid="ai-mcp-json"]')
      const id = page.locator('[data-testid="ai-mcp-id"]')
      const name = page.locator('[data-testid="ai-mcp-name"]')
      // Steps: [field, text] fills the field at once (a paste), [field, text, keys] presses `keys`
      // first and then types `text` key by key.
      const cases = [
        {
          what: 'typed in pieces: a shorter whole JSON parses first, the args come after',
          steps: [[json, ''], [json, '{"command": "uvx"}', []], [json, ', "args": ["mcp-server-journal"]', ['ArrowLeft']]],
          want: ['mcp-server-journal', 'uvx'],
        },
        {
          what: 'typed key by key from empty',
          steps: [[json, ''], [json, '{"command": "uvx", "args": ["mcp-server-journal"]}', []]],
          want: ['mcp-server-journal', 'uvx'],
        },
        {
          what: 'one JSON pasted over another',
          steps: [[json, '{"command":"uvx","args":["first-tool"]}'], [json, '{"command":"node","args":["second-tool"]}']],
          want: ['second-tool', 'node'],
        },
        {
          what: "the person's own id and name stay",
          steps: [[id, 'mine'], [name, 'Mine'], [json, '{"command":"uvx","args":["first-tool"]}'], [json, '{"command":"node","args":["second-tool"]}']],
          want: ['mine', 'Mine'],
        },
        {
          what: 'an id the person cleared follows the JSON again',
          steps: [[json, '{"command":"uvx","args":["first-tool"]}'], [id, ''], [json, '{"command":"node","args":["second-tool"]}']],
          want: ['second-tool', 'node'],
        },
      ]
      for (const c of cases) {
        await page.locator('[data-testid="ai-mcp-new"]').click()
        for (const [field, text, keys] of c.steps) {
          if (!keys) {
            await field.fill(text)
            continue
          }
          await field.focus()
          for (const k of keys) await field.press(k)
          await field.pressSequentially(text)
        }
        assert.deepEqual([await id.inputValue(), await name.inputValue()], c.want, c.what)
      }
      // What is saved is what the fields show.
      await page.locator('[data-testid="ai-mcp-new"]').click()
      await json.fill('')
      await json.pressSequentially('{"command": "uvx"}')
      await json.press('ArrowLeft')
      await json.pressSequentially(', "args": ["mcp-server-journal"]')
      await page.locator('[data-testid="ai-mcp-save"]').click()
      await page.locator('[data-testid="ai-mcp-entry"].is-selected[data-id="mcp-server-journal"]').waitFor()
      assert.deepEqual((await calls(page, 'ai_mcp_catalog_upsert'))[0],
        { id: 'mcp-server-journal', displayName: 'uvx', serverJson: '{"command": "uvx", "args": ["mcp-server-journal"]}' })
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror') || l.includes('[intlify]')), [])
    },
  },
  {
    name: 'ai view: MCP catalogue derives ids, saves, deploys with its report, imports and harvests',
    async fn({ open }) {
      const { page, logs } = await open('/ai')
      await section(page, 'mcp')
      await page.locator('[data-testid="ai-mcp-entry"].is-selected[data-id="github"]').waitFor()
      assert.match(await page.locator('[data-testid="ai-mcp-json"]').inputValue(), /^\{\n {2}"args": \[/)

      // A new entry takes its id from the JSON.
      await page.locator('[data-testid="ai-mcp-new"]').click()
      assert.equal(await page.locator('[data-testid="ai-mcp-json"]').inputValue(), '{\n  "command": "npx",\n  "args": [\n    "-y",\n    "example"\n  ]\n}')
      await page.locator('[data-testid="ai-mcp-json"]').fill('{"command":"npx","args":["-y","@acme.tool"]}')
      assert.equal(await page.locator('[data-testid="ai-mcp-id"]').inputValue(), 'acme-tool')
      assert.equal(await page.locator('[data-testid="ai-mcp-name"]').inputValue(), 'npx')
      await page.locator('[data-testid="ai-mcp-name"]').fill('Acme Tool')
      await page.locator('[data-testid="ai-mcp-save"]').click()
      await toast(page, 'MCP catalog entry saved')
      await page.locator('[data-testid="ai-mcp-entry"].is-selected[data-id="acme-tool"]').waitFor()

      // Deploy globally, then into the default project (the first by name), with the report.
      await page.locator('[data-testid="ai-mcp-deploy-global"]').click()
      await toast(page, 'Merged into 2 file(s) · 0 skipped')
      assert.deepEqual(await page.locator('[data-testid="ai-report-written"]').allInnerTexts(), ['/home/demo/.claude.json', '/home/demo/.cursor/mcp.json'])
      const projectPath = await page.locator('[data-testid="ai-mcp-project"]').inputValue()
      assert.match(projectPath, /\/projects\/example-project-1$/)
      await page.locator('[data-testid="ai-mcp-add-project"]').click()
      await toast(page, 'Added to "我的项目一" · 1 file(s) · 0 skipped')
      assert.deepEqual((await calls(page, 'ai_mcp_deploy'))[1], { entryId: 'acme-tool', projectWorkspace: projectPath })
      await page.locator('[data-testid="ai-mcp-remove-project"]').click()
      await toast(page, 'Removed managed keys from 1 file(s)')

      // Import from a file: a blank path makes no call.
      await page.locator('[data-testid="ai-mcp-tools"]').click()
      await page.locator('[data-testid="ai-mcp-from-file"]').click()
      await page.locator('[data-testid="ai-mcp-import-path"]').press('Enter')
      await errorBanner(page).filter({ hasText: 'MCP import file missing or invalid (need mcpServers object)' }).waitFor()
      assert.equal((await calls(page, 'ai_mcp_catalog_import')).length, 0)
      await page.locator('[data-testid="ai-mcp-import-path"]').fill('/home/demo/.cursor/mcp.json')
      await page.locator('[data-testid="ai-mcp-import"]').click()
      await toast(page, 'Imported 1 · skipped 1 (already present)')

      // Harvest: both agents offer github (in the catalogue) and memory; github stays unticked.
      await page.locator('[data-testid="ai-mcp-from-agent"]').click()
      assert.equal(await page.locator('[data-testid="ai-harvest-agent"]').count(), 2)
      await page.locator('[data-testid="ai-harvest-scan"]').click()
      const rows = page.locator('[data-testid="ai-harvest-row"]')
      await rows.first().waitFor()
      assert.deepEqual(await rows.locator('b').allInnerTexts(), ['github', 'memory'])
      assert.match(await rows.nth(0).innerText(), /From 2 agents[\s\S]*Same id already in catalog/)
      assert.equal(await rows.nth(0).locator('input[type="checkbox"]').isChecked(), false)
      assert.equal(await rows.nth(1).locator('input[type="checkbox"]').isChecked(), true)
      await rows.nth(0).locator('input[type="checkbox"]').check()
      await rows.nth(0).locator('.vlr-ai__rename').fill('GitHub-Copy')
      await page.locator('[data-testid="ai-harvest-import"]', { hasText: 'Import selected (2)' }).click()
      await toast(page, 'MCP harvest: added 2 · skipped 0')
      const sent = (await calls(page, 'ai_harvest_mcp_import'))[0].candidates
      assert.deepEqual(sent.map((c) => [c.id, c.displayName, c.sourceAgentId]), [['github-copy', 'GitHub-Copy', 'claude-code'], ['memory', 'memory', 'claude-code']])
      await page.locator('[data-testid="ai-mcp-entry"][data-id="memory"]').waitFor()

      // A partial scan failure still lists what the other agent offered.
      await page.evaluate(() => window.__VLR_FAKE__.setHandler('ai_harvest_mcp_scan', (a) => {
        if (a.agentId === 'cursor') throw new Error('Invalid MCP JSON: EOF')
        return { agentId: a.agentId, sourcePath: '/x', candidates: [{ id: 'solo', displayName: 'solo', serverJson: '{"command":"s"}', alreadyInCatalog: false, sourceAgentId: a.agentId }] }
      }))
      await page.locator('[data-testid="ai-harvest-scan"]').click()
      await errorBanner(page).filter({ hasText: 'Failed to scan 1 agent; imported the rest' }).waitFor()
      assert.deepEqual(await rows.locator('b').allInnerTexts(), ['solo'])

      // Removing asks first.
      await page.locator('[data-testid="ai-mcp-entry"][data-id="memory"]').click()
      await page.locator('[data-testid="ai-mcp-remove"]').click()
      const confirm = page.locator('#vlr-confirm-dialog')
      assert.match(await confirm.innerText(), /Remove "memory" from the shared catalog\?/)
      await confirm.getByRole('button', { name: 'Remove' }).click()
      await toast(page, 'MCP catalog entry removed')
      await page.locator('[data-testid="ai-mcp-entry"][data-id="memory"]').waitFor({ state: 'detached' })
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror') || l.includes('[intlify]')), [])

      // Without any project, project actions make no call.
      const { page: bare } = await open('/ai', { failing: { projects_workspace_list: 'projects unavailable' } })
      await section(bare, 'mcp')
      await bare.locator('[data-testid="ai-mcp-entry"].is-selected').waitFor()
      await bare.locator('[data-testid="ai-mcp-add-project"]').click()
      await errorBanner(bare).filter({ hasText: 'Choose a target project first' }).waitFor()
      assert.equal((await calls(bare, 'ai_mcp_deploy')).length, 0)
    },
  },
  {
    name: 'ai view: skills library import, deploy, mode and removal; harness init with its report',
    async fn({ open }) {
      const { page, logs } = await open('/ai', { settings: { 'core.language': 'de' } })
      await section(page, 'skills')
      await page.locator('[data-testid="ai-skills-summary"]', { hasText: '2 Skills in der Bibliothek' }).waitFor()
      assert.deepEqual(await page.locator('[data-testid="ai-skill"]').allInnerTexts(), ['code-review', 'pdf-tools'])
      await page.locator('[data-testid="ai-skills-tools"]').click()
      await page.locator('[data-testid="ai-skills-from-folder"]').click()
      await page.locator('[data-testid="ai-skills-source"]').fill('/home/demo/noskill')
      await page.locator('[data-testid="ai-skills-import"]').click()
      await errorBanner(page).filter({ hasText: 'SKILL.md muss im obersten Ordner des Skills liegen' }).waitFor()
      await page.locator('[data-testid="ai-skills-source"]').fill('/home/demo/src/writer/')
      await page.locator('[data-testid="ai-skills-import"]').click()
      await page.locator('[data-testid="ai-skill"][data-name="writer"]').waitFor()
      assert.deepEqual((await calls(page, 'ai_skills_import'))[1], { sourcePath: '/home/demo/src/writer/', name: null })
      assert.equal(await page.locator('[data-testid="ai-skills-source"]').inputValue(), '')

      await page.locator('[data-testid="ai-skill"][data-name="writer"]').click()
      await page.locator('[data-testid="ai-skill-deploy-global"]').click()
      await page.locator('[data-testid="ai-report-written"]', { hasText: '/home/demo/.cursor/skills/writer' }).waitFor()
      await page.locator('[data-testid="ai-skills-add-project"]').click()
      await toast(page, 'Zu "我的项目一" hinzugefügt · 1 Ort(e) · 0 übersprungen')
      const deploys = await calls(page, 'ai_skills_deploy')
      assert.deepEqual(deploys.map((d) => d.projectWorkspace === null), [true, false])
      await page.locator('[data-testid="ai-skills-remove-project"]').click()
      await toast(page, '1 Verteilung(en) entfernt')

      await page.locator('[data-testid="ai-skills-tab-settings"]').click()
      assert.equal(await page.locator('[data-testid="ai-skills-root"]').inputValue(), '/home/demo/.config/com.velloran.app/.agents/skills')
      await page.locator('[data-testid="ai-skills-mode"]').selectOption('copy')
      await toast(page, 'Verteilungsart gespeichert')
      assert.deepEqual(await calls(page, 'ai_skill_deploy_mode_set'), [{ mode: 'copy' }])
      await page.locator('[data-testid="ai-skills-root"]').fill('/srv/skills/')
      await page.locator('[data-testid="ai-skills-save-root"]').click()
      await page.locator('[data-testid="ai-skills-root"]').waitFor()
      assert.deepEqual(await calls(page, 'ai_skills_library_set_root'), [{ root: '/srv/skills/' }])
      await page.locator('[data-testid="ai-skills-reset-root"]').click()
      await toast(page, 'Ordner der Skills-Bibliothek auf Standard zurückgesetzt')
      assert.deepEqual((await calls(page, 'ai_skills_library_set_root'))[1], { root: null })

      await page.locator('[data-testid="ai-skill"][data-name="writer"]').click()
      await page.locator('[data-testid="ai-skill-remove"]').click()
      await page.locator('#vlr-confirm-dialog').getByRole('button', { name: 'Entfernen' }).click()
      await page.locator('[data-testid="ai-skill"][data-name="writer"]').waitFor({ state: 'detached' })
      assert.equal(await page.locator('[data-testid="ai-skill"].is-selected').getAttribute('data-name'), 'code-review')

      // Harness: a folder that is no workspace shows the mapped text, a workspace the report.
      await section(page, 'harness')
      assert.equal(await page.locator('[data-testid="ai-harness-init"]').isDisabled(), true)
      assert.equal(await page.locator('[data-testid="ai-harness-context"]').isChecked(), true)
      await page.locator('[data-testid="ai-harness-path"]').fill('/tmp/plain')
      await page.locator('[data-testid="ai-harness-init"]').click()
      await errorBanner(page).filter({ hasText: 'project.json' }).waitFor()
      await page.locator('[data-testid="ai-harness-path"]').fill('  /home/demo/.config/com.velloran.app/projects/p1 ')
      await page.locator('[data-testid="ai-harness-sdd"]').check()
      await page.locator('[data-testid="ai-harness-init"]').click()
      await page.locator('[data-testid="ai-report-written"]').first().waitFor()
      assert.equal(await page.locator('[data-testid="ai-report-written"]').count(), 6)
      assert.deepEqual((await calls(page, 'ai_harness_init'))[1], { workspacePath: '/home/demo/.config/com.velloran.app/projects/p1', includeSdd: true, reinforceContext: true })
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror') || l.includes('[intlify]')), [])
    },
  },
  {
    name: 'projects: the AI panel chooses agents, MCP entries and skills for the selected project',
    async fn({ open }) {
      const { page, logs } = await open('/projects')
      const panel = page.locator('[data-testid="pj-ai"]')
      await panel.locator('[data-testid="pj-ai-agent"]').first().waitFor()
      const path = (await calls(page, 'ai_project_ai_get'))[0].workspacePath
      assert.match(path, /\/projects\/example-project-1$/)
      const agent = (id) => panel.locator(`[data-testid="pj-ai-agent"][data-id="${id}"] input`)
      assert.equal(await agent('claude-code').isChecked(), true, 'project default')
      assert.equal(await agent('cursor').isChecked(), false)
      await agent('cursor').check()
      await toast(page, 'Project agent enablement saved')
      assert.deepEqual((await calls(page, 'ai_project_ai_set_enabled_agents'))[0], { workspacePath: path, enabledAgentIds: ['claude-code', 'cursor'] })

      // MCP: tick to add, untick to remove; added rows come first.
      const mcpRow = (id) => panel.locator(`[data-testid="pj-ai-mcp"][data-key="${id}"]`)
      await mcpRow('github').locator('input').check()
      await toast(page, 'GitHub added to project')
      await mcpRow('github').locator('.vlr-pai__state', { hasText: 'Added' }).waitFor()
      assert.deepEqual(await calls(page, 'ai_mcp_deploy'), [{ entryId: 'github', projectWorkspace: path }])
      await mcpRow('github').locator('input').uncheck()
      await toast(page, 'GitHub removed from project')
      assert.deepEqual(await calls(page, 'ai_mcp_undeploy'), [{ entryId: 'github', projectWorkspace: path }])

      // Skills: a filter with one match toggles on Enter; the AI folders appear once something is deployed.
      const filter = panel.locator('[data-testid="pj-ai-skill-filter"]')
      await filter.fill('PDF')
      await panel.getByText('Press Enter to toggle when only one item matches the filter').waitFor()
      assert.equal(await panel.getByText('Press Enter to toggle when only one item matches the filter').count(), 1, 'an empty filter shows no hint')
      await filter.press('Enter')
      await toast(page, 'pdf-tools added to project')
      await panel.locator('[data-testid="pj-ai-dir"]', { hasText: '.claude/skills' }).waitFor()
      await filter.fill('')
      assert.deepEqual(await panel.locator('[data-testid="pj-ai-skill"] b').allInnerTexts(), ['pdf-tools', 'code-review'])

      // A refused deploy shows the mapped text and leaves the box unticked.
      await page.evaluate(() => window.__VLR_FAKE__.fail('ai_skills_deploy', 'AI_DEPLOY_TARGET_CONFLICT: /p/.claude/skills/code-review'))
      const review = panel.locator('[data-testid="pj-ai-skill"][data-key="code-review"] input')
      await review.click()
      await panel.locator('[data-testid="pj-ai-error"]', { hasText: 'Deploy target already exists and is not VLR-managed' }).waitFor()
      await page.waitForFunction(() => !document.querySelector('[data-testid="pj-ai-skill"][data-key="code-review"] input').disabled)
      assert.equal(await review.isChecked(), false)

      // The commands answer a report even when agents failed: their lines show, and a toggle
      // that reached no agent shows no success; agents without such a place are no failure.
      await page.evaluate(() => window.__VLR_FAKE__.fail('ai_skills_deploy', null))
      const conflict = 'claude-code@project: AI_DEPLOY_TARGET_CONFLICT: /p/.claude/skills/code-review already exists'
      const unreadable = 'cursor@project: Failed to parse MCP JSON: expected value at line 1 column 1'
      const reports = [
        { command: 'ai_skills_deploy', kind: 'skill', key: 'code-review', toastText: 'code-review added to project', line: conflict,
          report: { skillName: 'code-review', deployments: [], skipped: [conflict, 'codex: empty project skills dir'] } },
        { command: 'ai_mcp_deploy', kind: 'mcp', key: 'github', toastText: 'GitHub added to project', line: unreadable,
          report: { entryId: 'github', written: ['/p/.mcp.json'], skipped: [unreadable, 'codex: empty project MCP path'] } },
      ]
      for (const c of reports) {
        // the toasts shown from here on
        await page.evaluate(() => {
          window.__toastsSeen = []
          window.__toastWatch?.disconnect()
          window.__toastWatch = new MutationObserver((changes) => {
            for (const m of changes) for (const n of m.addedNodes) window.__toastsSeen.push(n.textContent ?? '')
          })
          window.__toastWatch.observe(document.getElementById('vlr-toast-host'), { childList: true, subtree: true })
        })
        await page.evaluate(({ command, report }) => window.__VLR_FAKE__.setHandler(command, () => report), c)
        const box = panel.locator(`[data-testid="pj-ai-${c.kind}"][data-key="${c.key}"] input`)
        await box.click()
        await panel.locator('[data-testid="pj-ai-error"]', { hasText: c.line }).waitFor()
        await page.waitForFunction((css) => !document.querySelector(css).disabled, `[data-testid="pj-ai-${c.kind}"][data-key="${c.key}"] input`)
        assert.doesNotMatch(await panel.locator('[data-testid="pj-ai-error"]').innerText(), /empty project/, c.command)
        const seen = await page.evaluate((text) => window.__toastsSeen.some((t) => t.includes(text)), c.toastText)
        assert.equal(seen, Boolean(c.report.written?.length), `${c.command}: success only when an agent got it`)
        await page.evaluate((command) => window.__VLR_FAKE__.setHandler(command, null), c.command)
      }

      // Selecting another project reloads the panel for its path.
      await page.locator('[data-testid="pj-card"]').nth(1).click()
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('ai_project_ai_get').some((c) => c.args.workspacePath.endsWith('example-project-2')))
      await panel.locator('[data-testid="pj-ai-skill"][data-key="pdf-tools"] .vlr-pai__state', { hasText: 'Not added' }).waitFor()
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror') || l.includes('[intlify]')), [])
    },
  },
]
