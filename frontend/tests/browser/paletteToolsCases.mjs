// The search palette's tools source on the fake bridge: ranking, opening the tool page,
// running a tool's configured capability and what each outcome shows.
import assert from 'node:assert/strict'

const calls = (page, name) => page.evaluate((n) => window.__VLR_FAKE__.callsOf(n).map((c) => c.args), name)
const TOOL_SECTION = {
  sideNav: [], routes: [], commands: [], sidecars: [], config: [], search: [],
  extensionsSections: [{ id: 'tool-runtime', labelKey: 'extensions.cap.toolRuntime.name', entry: 'builtin:tool-runtime', packId: 'dorq.tool-runtime' }],
}
const ACTIONS = {
  schemaVersion: 1,
  toolActions: {
    files: { enter: 'callCapability', capabilityId: 'delete', arguments: { path: '/home/demo/a.txt' } },
    notes: { enter: 'callCapability', capabilityId: 'archive', arguments: null },
  },
}

async function openPalette(open, fake = {}) {
  const opened = await open('/navigator', { answers: { extension_host_list_contributions: TOOL_SECTION, ...(fake.answers ?? {}) }, failing: fake.failing })
  const { page } = opened
  await page.locator('[data-testid="address-area"]').waitFor()
  await page.keyboard.press('Control+Shift+P')
  await page.locator('[data-testid="palette-input"]').waitFor()
  return opened
}
const toolRows = (page) => page.locator('[data-testid="palette-row"][data-key^="tool:"], [data-testid="palette-row"][data-key^="cap:"]').evaluateAll((els) => els.map((e) => e.getAttribute('data-key')))
async function search(page, query, firstKey) {
  await page.locator('[data-testid="palette-input"]').fill(query)
  await page.waitForFunction((k) => document.querySelector(`[data-testid="palette-row"][data-key="${k}"]`), firstKey)
}
/** Makes the row active with the arrow keys and presses Enter (or `press`). */
async function enterOn(page, key, press = 'Enter') {
  const keys = await page.locator('[data-testid="palette-row"]').evaluateAll((els) => els.map((e) => e.getAttribute('data-key')))
  const i = keys.indexOf(key)
  assert.ok(i >= 0, `${key} among ${keys}`)
  for (let n = 0; n < i; n++) await page.keyboard.press('ArrowDown')
  await page.keyboard.press(press)
}
const toast = (page, text) => page.locator('.vlr-toast', { hasText: text }).waitFor()

export const paletteToolsTests = [
  {
    name: 'palette tools: offered only with the tool-runtime page; tools and capabilities ranked by name; a tool and a capability open their page',
    async fn({ open }) {
      const plain = await open('/navigator')
      await plain.page.locator('[data-testid="address-area"]').waitFor()
      await plain.page.keyboard.press('Control+Shift+P')
      await plain.page.locator('[data-testid="palette-input"]').waitFor()
      assert.equal(await plain.page.locator('.vlr-palette__chip[data-scope="tools"]').count(), 0)
      assert.equal((await calls(plain.page, 'tool_runtime_list_tools')).length, 0)

      const { page } = await openPalette(open)
      await page.locator('.vlr-palette__chip[data-scope="tools"]').waitFor()
      // no query: the tools alone, capabilities are not listed yet
      await page.waitForFunction(() => document.querySelector('[data-testid="palette-row"][data-key="tool:notes"]'))
      assert.deepEqual(await toolRows(page), ['tool:files', 'tool:notes'])
      assert.equal((await calls(page, 'tool_runtime_list_capabilities')).length, 0)
      // "note": the tool "Notes" (prefix) before the capability "Add a note"
      await search(page, 'note', 'cap:notes/add')
      assert.deepEqual(await toolRows(page), ['tool:notes', 'cap:notes/add'])
      await search(page, 'rename', 'cap:files/rename')
      assert.deepEqual(await toolRows(page), ['cap:files/rename'])
      // the capability lists were read once for the opening, not once per query
      assert.deepEqual((await calls(page, 'tool_runtime_list_capabilities')).map((c) => c.toolId).sort(), ['files', 'notes'])
      await enterOn(page, 'cap:files/rename')
      await page.locator('[data-capability="rename"].is-active').waitFor()
      assert.equal(await page.evaluate(() => location.pathname), '/extensions/tool-runtime')
      assert.equal(await page.locator('[data-testid="palette"]').count(), 0)
      // without a configured action a tool opens its page
      await page.keyboard.press('Control+Shift+P')
      await search(page, 'notes', 'tool:notes')
      await enterOn(page, 'tool:notes')
      await page.locator('[data-tool="notes"].is-active').waitFor()
      assert.equal((await calls(page, 'tool_runtime_call_capability')).length, 0)
    },
  },
  {
    name: 'palette tools: a configured capability runs (executed, never destructive); refusals and failures open its page with their toast',
    async fn({ open }) {
      const { page } = await openPalette(open, {
        answers: { palette_get_config: { ...ACTIONS, toolActions: { ...ACTIONS.toolActions, files: { enter: 'callCapability', capabilityId: 'stat', arguments: { path: '/home/demo/a.txt' } } } } },
      })
      await search(page, 'file tools', 'tool:files')
      await enterOn(page, 'tool:files')
      await toast(page, 'Capability executed')
      assert.deepEqual(await calls(page, 'tool_runtime_call_capability'), [
        { toolId: 'files', capabilityId: 'stat', arguments: { path: '/home/demo/a.txt' }, execute: true, allowDestructive: false },
      ])
      assert.equal(await page.evaluate(() => location.pathname), '/navigator')
      assert.equal((await calls(page, 'palette_get_config')).length, 1)

      // the configuration names a capability the tool no longer lists: the tool page opens, nothing is called
      await page.keyboard.press('Control+Shift+P')
      await search(page, 'notes', 'tool:notes')
      await enterOn(page, 'tool:notes')
      await page.locator('[data-tool="notes"].is-active').waitFor()
      assert.equal((await calls(page, 'tool_runtime_call_capability')).length, 1)
      // read once and kept
      assert.equal((await calls(page, 'palette_get_config')).length, 1)
    },
  },
  {
    name: 'palette tools: "destructive" refusals, other failures and permission_denied each show their toast and the capability page',
    async fn({ open }) {
      const { page } = await openPalette(open, { answers: { palette_get_config: ACTIONS } })
      const runFiles = async () => {
        if (!(await page.locator('[data-testid="palette-input"]').count())) await page.keyboard.press('Control+Shift+P')
        await search(page, 'file tools', 'tool:files')
        await enterOn(page, 'tool:files')
      }
      // the fake gateway refuses "delete" unconfirmed with destructive_blocked
      await runFiles()
      await toast(page, 'Destructive capabilities must be confirmed in the Tool Runtime')
      await page.locator('[data-capability="delete"].is-active').waitFor()
      assert.deepEqual((await calls(page, 'tool_runtime_call_capability')).at(-1), {
        toolId: 'files', capabilityId: 'delete', arguments: { path: '/home/demo/a.txt' }, execute: true, allowDestructive: false,
      })
      const cases = [
        ['mcp tool error: it broke', 'Capability call failed'],
        ['{"errorType":"destructive_blocked","error":"confirm first"}', 'Destructive capabilities must be confirmed in the Tool Runtime'],
        ['mcp tool error: permission_denied: destructive capabilities are not allowed here', 'Capability call failed'],
      ]
      for (const [failure, text] of cases) {
        await page.evaluate(() => {
          for (const el of document.querySelectorAll('.vlr-toast__dismiss')) el.click()
        })
        await page.evaluate((f) => window.__VLR_FAKE__.fail('tool_runtime_call_capability', f), failure)
        await page.click('[data-nav-id="navigator"]')
        await page.waitForFunction(() => location.pathname === '/navigator')
        await runFiles()
        await toast(page, text)
        await page.locator('[data-capability="delete"].is-active').waitFor()
        const kinds = await page.locator('.vlr-toast').evaluateAll((els) => els.map((e) => e.className))
        assert.equal(kinds.length, 1, failure)
        assert.equal(kinds[0].includes('vlr-toast--error'), text === 'Capability call failed', `${failure}: ${kinds[0]}`)
      }
    },
  },
  {
    name: 'palette tools: a gateway that cannot list its tools reads "Tools unavailable" with "Open Tool Runtime"',
    async fn({ open }) {
      const { page } = await openPalette(open, { failing: { tool_runtime_list_tools: 'tool_runtime_disabled' } })
      const line = page.locator('[data-testid="palette-unavailable"]', { hasText: 'Tools unavailable' })
      await line.waitFor()
      await line.locator('button', { hasText: 'Open Tool Runtime' }).click()
      await page.waitForFunction(() => location.pathname === '/extensions/tool-runtime')
      assert.equal(await page.locator('[data-testid="palette"]').count(), 0)
    },
  },
  {
    name: 'palette: all file results page on where the last page stopped, so a hit beside an excluded folder shows once and "Load more" goes when nothing is left',
    async fn({ open }) {
      const home = '/home/demo'
      // 120 matches; the first ten lie in an excluded folder, so every page passes some over
      const paths = [
        ...Array.from({ length: 10 }, (_, i) => `${home}/Private/quarterly-${String(i).padStart(3, '0')}.txt`),
        ...Array.from({ length: 110 }, (_, i) => `${home}/Work/quarterly-${String(i).padStart(3, '0')}.txt`),
      ]
      const { page } = await open('/navigator', { discovery: { paths, blacklist: [`${home}/Private`] } })
      await page.locator('[data-testid="address-area"]').waitFor()
      await page.keyboard.press('Control+Shift+P')
      await page.locator('.vlr-palette__fuzzy input').uncheck()
      await page.locator('[data-testid="palette-input"]').fill('quarterly')
      await page.locator('.vlr-palette__more', { hasText: 'View all file results' }).click()
      const list = page.locator('[data-testid="palette-all-files"]')
      const shown = () => list.locator('.vlr-palette__sub').allInnerTexts()
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="palette-all-files"] .vlr-palette__sub').length === 50)
      for (const n of [100, 110]) {
        await list.locator('button', { hasText: 'Load more' }).click()
        await page.waitForFunction((want) => document.querySelectorAll('[data-testid="palette-all-files"] .vlr-palette__sub').length === want, n)
      }
      const all = await shown()
      assert.equal(new Set(all).size, all.length, 'a hit shown twice')
      assert.deepEqual([...all].sort(), paths.slice(10))
      assert.equal(await list.locator('button', { hasText: 'Load more' }).count(), 0)
      const offsets = (await calls(page, 'discovery_search')).filter((a) => a.options.limit === 50).map((a) => a.options.offset)
      assert.deepEqual(offsets, [0, 60, 110])
    },
  },
  {
    name: 'palette: file rows show a name as it is (blanks kept, one at the end marked, the full text as tooltip); the row chosen is the path listed',
    async fn({ open }) {
      const home = '/home/demo'
      const long = `${'quarterly-figures-'.repeat(12)}end.txt`
      const paths = [`${home}/Work/ledger`, `${home}/Work/ledger `, `${home}/Work/ledger  two`, `${home}/Work/${long}`]
      const { page } = await open('/navigator', { discovery: { paths } })
      await page.locator('[data-testid="address-area"]').waitFor()
      await page.keyboard.press('Control+Shift+P')
      await page.locator('.vlr-palette__fuzzy input').uncheck()
      const rows = page.locator('[data-testid="palette-row"][data-key^="file:"]')
      const shown = () =>
        rows.evaluateAll((els) =>
          els.map((e) => {
            const title = e.querySelector('.vlr-palette__title')
            return { key: e.dataset.key, text: title.innerText, marked: title.hasAttribute('data-trailing-blank'), tip: e.title }
          }),
        )
      const input = page.locator('[data-testid="palette-input"]')
      await input.fill('ledger')
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="palette-row"][data-key^="file:"]').length === 3)
      await page.locator('[data-testid="palette-row"][data-key^="note:"]').waitFor()
      assert.deepEqual(await shown(), [
        { key: `file:${home}/Work/ledger`, text: 'ledger', marked: false, tip: `ledger\n${home}/Work/ledger` },
        { key: `file:${home}/Work/ledger `, text: 'ledger ', marked: true, tip: `ledger\u2423\n${home}/Work/ledger\u2423` },
        { key: `file:${home}/Work/ledger  two`, text: 'ledger  two', marked: false, tip: `ledger  two\n${home}/Work/ledger  two` },
      ])
      await enterOn(page, `file:${home}/Work/ledger `)
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('open_path_default').length === 1)
      assert.deepEqual(await calls(page, 'open_path_default'), [{ path: `${home}/Work/ledger ` }])

      // a name longer than the row: cut with an ellipsis, whole in the tooltip
      await page.keyboard.press('Control+Shift+P')
      await input.fill('quarterly-figures')
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="palette-row"][data-key^="file:"]').length === 1)
      const [row] = await shown()
      assert.equal(row.tip, `${long}\n${home}/Work/${long}`)
      assert.ok(await rows.locator('.vlr-palette__title').evaluate((e) => e.scrollWidth > e.clientWidth), 'the long name is cut')
    },
  },
  {
    name: 'palette: a source answering late leaves the row chosen with the arrows marked, and Enter opens that one; all file results belong to the query they were opened for',
    async fn({ open }) {
      const home = '/home/demo'
      const paths = Array.from({ length: 120 }, (_, i) => `${home}/Work/deploy-${String(i).padStart(3, '0')}.txt`)
      const { page } = await open('/navigator', {
        discovery: { paths: [...paths, `${home}/Work/annual.txt`] },
        held: ['knowledge_service_search'],
        answers: { projects_workspace_list: { workspaces: [{ project: { displayName: 'deploy-proj a' }, path: '/p/a' }, { project: { displayName: 'deploy-proj b' }, path: '/p/b' }] } },
      })
      await page.locator('[data-testid="address-area"]').waitFor()
      await page.keyboard.press('Control+Shift+P')
      await page.locator('.vlr-palette__fuzzy input').uncheck()
      const input = page.locator('[data-testid="palette-input"]')
      await input.fill('deploy-00')
      const activeKey = () => page.locator('[data-testid="palette-row"].is-active').getAttribute('data-key')
      await page.waitForFunction(() => document.querySelector('[data-testid="palette-row"].is-active')?.dataset.key.startsWith('file:'))
      await page.keyboard.press('ArrowDown')
      const marked = await activeKey()
      assert.equal(marked, `file:${home}/Work/deploy-001.txt`)
      // the notes answer now, and their rows come above the files
      await page.evaluate(() => window.__VLR_FAKE__.release('knowledge_service_search'))
      await page.locator('[data-testid="palette-row"][data-key^="note:"]').waitFor()
      assert.equal(await activeKey(), marked)
      await page.keyboard.press('Enter')
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('open_path_default').length === 1)
      assert.deepEqual(await calls(page, 'open_path_default'), [{ path: `${home}/Work/deploy-001.txt` }])
      assert.equal(await page.locator(".vlr-dialog").count(), 0)

      // two rows under one key (projects without a slug): the arrows reach the second and Enter opens it
      await page.keyboard.press('Control+Shift+P')
      await input.fill('deploy-proj')
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="palette-row"][data-key="project:undefined"]').length === 2)
      const titles = await page.locator('[data-testid="palette-row"]').evaluateAll((els) => els.map((e) => e.querySelector('.vlr-palette__title').innerText))
      for (let n = 0; n <= titles.indexOf('deploy-proj b'); n++) if (n) await page.keyboard.press('ArrowDown')
      assert.equal(await page.locator('[data-testid="palette-row"].is-active .vlr-palette__title').innerText(), 'deploy-proj b')
      await page.keyboard.press('Enter')
      await page.waitForFunction(() => location.pathname === '/projects')

      // all file results of "deploy"; another query puts them away rather than paging on with it
      await page.keyboard.press('Control+Shift+P')
      await input.fill('deploy')
      await page.locator('.vlr-palette__more').click()
      const list = page.locator('[data-testid="palette-all-files"]')
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="palette-all-files"] .vlr-palette__sub').length === 50)
      await input.fill('annual')
      await page.locator('[data-testid="palette-row"][data-key="file:/home/demo/Work/annual.txt"]').waitFor()
      assert.equal(await list.count(), 0)
      assert.deepEqual((await calls(page, 'discovery_search')).filter((a) => a.options.limit === 50), [{ query: 'deploy', options: { offset: 0, limit: 50 } }])
    },
  },
  {
    name: 'palette: a file found opens as the double-click setting says, and one gone since it was listed says so, in the page\'s language',
    async fn({ open }) {
      const home = '/home/demo'
      const file = `${home}/Work/budget.ods`
      const gone = `${home}/Work/budget-missing.ods`
      const launches = ['open_path_default', 'open_native_open_with_dialog', 'plugin:opener|reveal_item_in_dir', 'ide_open_path']
      const cases = [
        { action: 'reveal', path: file, want: [['plugin:opener|reveal_item_in_dir', { paths: [file] }]] },
        { action: 'openWithDialog', path: file, want: [['open_native_open_with_dialog', { path: file }]] },
        { action: 'vscode', path: file, want: [['ide_open_path', { ideId: 'vscode', path: file }]] },
        { action: 'none', path: file, want: [] },
        { action: 'systemDefault', path: gone, want: [['open_path_default', { path: gone }]], toast: 'The path does not exist.' },
        { action: 'systemDefault', path: gone, lang: 'de', want: [['open_path_default', { path: gone }]], toast: 'Der Pfad existiert nicht.' },
      ]
      for (const c of cases) {
        const where = `${c.action} ${c.lang ?? 'en'}`
        const { page } = await open('/navigator', { discovery: { paths: [file, gone] }, settings: { 'core.language': c.lang ?? 'en', 'core.fileDoubleClickAction': c.action } })
        await page.locator('[data-testid="address-area"]').waitFor()
        await page.keyboard.press('Control+Shift+P')
        await page.locator('.vlr-palette__fuzzy input').uncheck()
        const name = c.path.slice(c.path.lastIndexOf('/') + 1)
        await search(page, name, `file:${c.path}`)
        await page.locator('[data-testid="palette-row"][data-key^="note:"]').waitFor()
        await enterOn(page, `file:${c.path}`)
        await page.locator('[data-testid="palette"]').waitFor({ state: 'detached' })
        if (c.toast) await toast(page, c.toast)
        // Ctrl+Enter reveals, whatever the setting: once that call is made, the one before it is too
        await page.keyboard.press('Control+Shift+P')
        await search(page, name, `file:${c.path}`)
        await page.locator('[data-testid="palette-row"][data-key^="note:"]').waitFor()
        await enterOn(page, `file:${c.path}`, 'Control+Enter')
        const made = () => page.evaluate((names) => window.__VLR_FAKE__.calls.filter((x) => names.includes(x.name)).map((x) => [x.name, x.args]), launches)
        await page.waitForFunction((n) => window.__VLR_FAKE__.callsOf('plugin:opener|reveal_item_in_dir').length === n, c.want.filter(([n]) => n.startsWith('plugin:')).length + 1)
        assert.deepEqual(await made(), [...c.want, ['plugin:opener|reveal_item_in_dir', { paths: [c.path] }]], where)
      }
    },
  },
]
