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
/** Makes the row active with the arrow keys and presses Enter. */
async function enterOn(page, key) {
  const keys = await page.locator('[data-testid="palette-row"]').evaluateAll((els) => els.map((e) => e.getAttribute('data-key')))
  const i = keys.indexOf(key)
  assert.ok(i >= 0, `${key} among ${keys}`)
  for (let n = 0; n < i; n++) await page.keyboard.press('ArrowDown')
  await page.keyboard.press('Enter')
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
]
