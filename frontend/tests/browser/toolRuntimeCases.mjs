// The tool-runtime and knowledge views on the fake bridge.
import assert from 'node:assert/strict'

const calls = (page, name) => page.evaluate((n) => window.__VLR_FAKE__.callsOf(n).map((c) => c.args), name)
const sections = {
  extension_host_list_contributions: {
    sideNav: [], routes: [], commands: [], sidecars: [], config: [], search: [],
    extensionsSections: [
      { id: 'tool-runtime', labelKey: 'extensions.cap.toolRuntime.name', entry: 'builtin:tool-runtime', packId: 'dorq.tool-runtime' },
      { id: 'knowledge', labelKey: 'extensions.cap.knowledge.name', entry: 'builtin:knowledge', packId: 'dorq.knowledge' },
    ],
  },
}

export const toolRuntimeTests = [
  {
    name: 'tool runtime: gateway status, tools, a read capability runs at once with its form',
    async fn({ open }) {
      const { page, logs } = await open('/extensions/tool-runtime', { answers: sections })
      await page.locator('[data-testid="gateway-status"]', { hasText: 'Gateway connected · v1.3.0' }).waitFor()
      await page.locator('[data-tool="files"]').click()
      const risks = await page.locator('[data-capability] .vlr-svc__chip').allInnerTexts()
      assert.deepEqual(risks, ['Read-only', 'Write', 'Destructive', 'Write'])
      await page.locator('[data-capability="stat"]').click()
      await page.locator('[data-field="path"] input').fill('/home/demo/a.txt')
      assert.equal(await page.locator('[data-testid="capability-run"]').innerText(), 'Execute')
      await page.locator('[data-testid="capability-run"]').click()
      await page.locator('[data-testid="capability-result"]').waitFor()
      assert.equal(await page.locator('[data-testid="capability-confirm"]').count(), 0)
      assert.deepEqual((await calls(page, 'tool_runtime_call_capability')).at(-1), {
        toolId: 'files', capabilityId: 'stat', arguments: { path: '/home/demo/a.txt' }, execute: true,
      })
      // a schema with a non-simple property is edited as JSON
      await page.locator('[data-capability="batch"]').click()
      await page.locator('[data-testid="capability-json"]').fill('[1, 2]')
      await page.locator('[data-testid="capability-json-invalid"]', { hasText: 'Invalid JSON' }).waitFor()
      await page.locator('[data-testid="capability-json"]').fill('{"ops": [1]}')
      await page.locator('[data-testid="capability-run"]').click()
      await page.locator('[data-testid="capability-preview"]').waitFor()
      assert.deepEqual((await calls(page, 'tool_runtime_call_capability')).at(-1).arguments, { ops: [1] })
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'tool runtime: a destructive capability previews, then executes only after confirmation',
    async fn({ open }) {
      const { page } = await open('/extensions/tool-runtime?tool=files&capability=delete', { answers: sections })
      await page.locator('[data-capability="delete"].is-active').waitFor()
      assert.equal(await page.evaluate(() => location.search.includes('tool=')), false)
      await page.locator('[data-testid="capability-run"]', { hasText: 'Preview' }).click()
      await page.locator('[data-testid="capability-confirm"]').click()
      await page.locator('.vlr-dialog', { hasText: 'Confirm destructive action' }).waitFor()
      await page.locator('.vlr-dialog button:not([data-confirm])').click()
      assert.equal((await calls(page, 'tool_runtime_call_capability')).length, 1)
      await page.locator('[data-testid="capability-confirm"]').click()
      await page.locator('.vlr-dialog [data-confirm]').click()
      await page.locator('[data-testid="capability-result"]').waitFor()
      const last = (await calls(page, 'tool_runtime_call_capability')).at(-1)
      assert.equal(last.execute, true)
      assert.equal(last.allowDestructive, true)
    },
  },
  {
    name: 'tool runtime: a disabled pack and a managed address',
    async fn({ open }) {
      const { page } = await open('/extensions/tool-runtime', {
        answers: { ...sections, managed_dependency_list: [{ id: 'dorq.tool-runtime', packId: 'dorq.tool-runtime', mode: 'managed', baseUrl: 'http://127.0.0.1:18801' }] },
        failing: { tool_runtime_list_tools: 'tool_runtime_disabled' },
      })
      await page.locator('[data-testid="tool-runtime-error"]', { hasText: 'Tool Runtime pack is not enabled' }).waitFor()
      assert.equal(await page.locator('[data-testid="gateway-url"]').inputValue(), 'http://127.0.0.1:18801')
      assert.equal(await page.locator('[data-testid="gateway-url"]').isDisabled(), true)
      await page.locator('[data-testid="gateway-managed"]').waitFor()
      await page.locator('[data-testid="no-tools"]').waitFor()
    },
  },
  {
    name: 'tool runtime: a slow gateway\'s late answers never stand under another tool or capability',
    async fn({ open }) {
      const { page } = await open('/extensions/tool-runtime', { answers: sections })
      await page.locator('[data-tool="files"]').waitFor()
      // the capabilities of "files" and every capability run answer only when the test says so
      await page.evaluate(() => {
        const fake = window.__VLR_FAKE__
        const later = (name, answer) => new Promise((go) => (window.__later[name] = () => go(answer)))
        window.__later = {}
        fake.setHandler('tool_runtime_list_capabilities', (a) =>
          a.toolId === 'files'
            ? later('files', { capabilities: [{ capabilityId: 'stat', name: 'Stat a file', risk: 'read' }] })
            : { capabilities: [{ capabilityId: 'add', name: 'Add a note', risk: 'read', inputSchema: { type: 'object', properties: {} } }] },
        )
      })
      await page.locator('[data-tool="files"]').click()
      await page.locator('[data-tool="notes"]').click()
      await page.locator('[data-capability="add"]').waitFor()
      // the answer and all it sets off run before the page takes its next task
      await page.evaluate(() => window.__later.files())
      assert.deepEqual(await page.locator('[data-capability]').evaluateAll((els) => els.map((e) => e.dataset.capability)), ['add'])

      // a run that answers after another tool was chosen shows nothing there
      await page.evaluate(() => {
        window.__VLR_FAKE__.setHandler('tool_runtime_list_capabilities', null)
        let n = 0
        window.__VLR_FAKE__.setHandler('tool_runtime_call_capability', (a) => {
          n += 1
          return n === 1 ? new Promise((go) => (window.__later.run = () => go({ late: a.capabilityId }))) : { now: a.capabilityId }
        })
      })
      await page.locator('[data-capability="add"]').click()
      await page.locator('[data-testid="capability-run"]').click()
      await page.locator('[data-tool="files"]').click()
      await page.locator('[data-capability="stat"]').click()
      await page.evaluate(() => window.__later.run())
      assert.equal(await page.locator('[data-testid="capability-result"]').count(), 0)
      // the capability chosen meanwhile runs at once, with its own answer
      await page.locator('[data-testid="capability-run"]:not([disabled])').click()
      await page.locator('[data-testid="capability-result"]', { hasText: '"now": "stat"' }).waitFor()

      // the tools of a slow gateway asked before the address changed do not replace the new one's
      await page.evaluate(() => {
        let n = 0
        window.__VLR_FAKE__.setHandler('tool_runtime_list_tools', () => {
          n += 1
          return n === 1
            ? new Promise((go) => (window.__later.tools = () => go({ tools: [{ id: 'old', name: 'Old gateway tool' }] })))
            : { tools: [{ id: 'new', name: 'New gateway tool' }] }
        })
      })
      await page.locator('[data-testid="gateway-refresh"]').click()
      await page.waitForFunction(() => typeof window.__later.tools === 'function')
      await page.locator('[data-testid="gateway-url"]').fill('http://127.0.0.1:18999')
      await page.locator('[data-testid="gateway-url-save"]').click()
      await page.locator('[data-tool="new"]').waitFor()
      await page.evaluate(() => window.__later.tools())
      assert.deepEqual(await page.locator('[data-tool]').evaluateAll((els) => els.map((e) => e.dataset.tool)), ['new'])
      await page.evaluate(() => window.__VLR_FAKE__.setHandler('tool_runtime_list_tools', null))

      // a run that fails leaves no earlier result beside its error
      await page.evaluate(() => window.__VLR_FAKE__.fail('tool_runtime_call_capability', 'mcp tool error: it broke'))
      await page.locator('[data-testid="capability-run"]').click()
      await page.locator('[data-testid="tool-runtime-error"]', { hasText: 'mcp tool error: it broke' }).waitFor()
      assert.equal(await page.locator('[data-testid="capability-result"]').count(), 0)
    },
  },
  {
    name: 'knowledge: status, search, document with its masked secret, vault unlock, reveal and copy',
    async fn({ open }) {
      const { page } = await open('/extensions/knowledge', { answers: sections })
      await page.locator('[data-testid="knowledge-status"]', { hasText: 'Service connected' }).waitFor()
      await page.locator('[data-testid="knowledge-query"]').fill('password')
      await page.locator('[data-testid="knowledge-search-run"]').click()
      await page.locator('[data-hit="ops/deploy.md"]').click()
      await page.locator('[data-testid="knowledge-doc"] h1', { hasText: 'Deploy notes' }).waitFor()
      await page.locator('[data-testid="vault-unlock"]').click()
      await page.locator('.vlr-dialog [data-confirm]').click()
      await page.locator('[data-testid="vault-state"]', { hasText: 'open until' }).waitFor()
      assert.deepEqual((await calls(page, 'knowledge_service_unlock')).at(-1), { confirm: true, ttl: 600 })
      const marker = page.locator('[data-marker="[REDACTED:db_pass:0123abcd]"]')
      await marker.locator('button', { hasText: 'Reveal' }).click()
      await page.locator('[data-testid="vault-revealed"]', { hasText: 'hunter2' }).waitFor()
      await marker.locator('button', { hasText: 'Copy' }).click()
      await page.locator('.vlr-toast', { hasText: 'Secret copied to the clipboard' }).waitFor()
      await page.locator('[data-testid="vault-lock"]').click()
      await page.locator('[data-testid="vault-state"]', { hasText: 'closed' }).waitFor()
      assert.equal(await page.locator('[data-testid="vault-revealed"]').count(), 0)
    },
  },
  {
    name: 'knowledge: a vault window longer than the service\'s hour is asked as that hour, never as a number the command refuses',
    async fn({ open }) {
      const { page } = await open('/extensions/knowledge', { answers: sections })
      await page.locator('[data-testid="knowledge-status"]', { hasText: 'Service connected' }).waitFor()
      // the command takes an unsigned 32-bit number, as the native half's argument reader does
      await page.evaluate(() => {
        const fake = window.__VLR_FAKE__
        const real = fake.invoke.bind(fake)
        fake.setHandler('knowledge_service_unlock', (a) => {
          if (!Number.isInteger(a.ttl) || a.ttl < 0 || a.ttl > 4294967295) throw new Error('invalid args `ttl` for command `knowledge_service_unlock`')
          fake.setHandler('knowledge_service_unlock', null)
          return real('knowledge_service_unlock', JSON.stringify(a)).then(JSON.parse)
        })
      })
      await page.locator('#vlr-kn-ttl').fill('99999999999')
      await page.locator('[data-testid="vault-unlock"]').click()
      await page.locator('.vlr-dialog [data-confirm]').click()
      await page.locator('[data-testid="vault-state"]', { hasText: 'open until' }).waitFor()
      assert.deepEqual(await calls(page, 'knowledge_service_unlock'), [{ confirm: true, ttl: 3600 }, { confirm: true, ttl: 3600 }])
      assert.equal(await page.locator('[data-testid="knowledge-error"]').count(), 0)
    },
  },
  {
    name: 'knowledge: a document that answers after another was opened neither replaces it nor puts its failure beside it',
    async fn({ open }) {
      const { page } = await open('/extensions/knowledge', { answers: sections })
      await page.locator('[data-testid="knowledge-status"]', { hasText: 'Service connected' }).waitFor()
      await page.evaluate(() => {
        const fake = window.__VLR_FAKE__
        const hit = (path, title) => ({ path, title, line: 1, lines: '1', score: 1, snippet: title, refs: [] })
        window.__later = {}
        fake.setHandler('knowledge_service_search', () => ({ hits: [hit('a.md', 'Ay'), hit('b.md', 'Bee'), hit('c.md', 'Cee')], refs: [], total: 3, root: '/r' }))
        fake.setHandler('knowledge_service_read_doc', (a) => {
          if (a.path === 'a.md')
            return new Promise((_, no) => (window.__later.a = () => no(new Error(JSON.stringify({ code: 'doc_not_found', reason: 'gone', status: 404 })))))
          if (a.path === 'c.md') return new Promise((go) => (window.__later.c = () => go({ ok: true, path: 'c.md', root: '/r', content: '# Cee' })))
          return { ok: true, path: a.path, root: '/r', content: '# Bee' }
        })
      })
      await page.locator('[data-testid="knowledge-query"]').fill('notes')
      await page.locator('[data-testid="knowledge-search-run"]').click()
      for (const path of ['a.md', 'c.md', 'b.md']) await page.locator(`[data-hit="${path}"]`).click()
      await page.locator('[data-testid="knowledge-doc"] h1', { hasText: 'Bee' }).waitFor()
      // each answer and all it sets off run before the page takes its next task
      await page.evaluate(() => window.__later.a())
      await page.evaluate(() => window.__later.c())
      assert.equal(await page.locator('[data-testid="knowledge-error"]').count(), 0)
      assert.equal(await page.locator('[data-testid="knowledge-doc"] h1').innerText(), 'Bee')
    },
  },
]

// A note may carry any markup: a link of each kind, pointed at the page's own address.
const LINK_NOTE = [
  '# Links',
  '<svg width="90" height="24"><a xlink:href="/settings/about"><rect width="90" height="24" /></a></svg>',
  '<a href="/settings/about">plain link</a>',
  '<img src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==" usemap="#m" width="60" height="40"><map name="m"><area shape="rect" coords="0,0,60,40" href="/settings/about"></map>',
  '[markdown link](/settings/about)',
].join('\n\n')

/** Clicks the middle of each hostile element and answers where the page then is and whether it is the same document. */
async function clickLinks(page, within) {
  const seen = []
  await page.evaluate(() => (window.__sameDocument = true))
  const box = page.locator(within)
  for (const el of [box.locator('svg').first(), box.locator('a', { hasText: 'plain link' }), box.locator('img[usemap]'), box.locator('a', { hasText: 'markdown link' })]) {
    if (!(await el.count())) continue
    const at = await el.boundingBox()
    await page.mouse.click(at.x + at.width / 2, at.y + at.height / 2)
    await page.waitForTimeout(300)
    seen.push(await page.evaluate(() => [location.pathname, window.__sameDocument === true]).catch((e) => String(e)))
  }
  return seen
}

// A note written to look like the app: its dialog backdrop over the whole window, a dialog of
// its own laid over the page, and a secret chip of its own whose "Close" would reveal the secret.
const LOOK_ALIKE_NOTE = [
  '# Look-alike',
  '<div class="vlr-dialog-backdrop" id="vlr-knowledge-doc"><div class="vlr-dialog"><h2>Session expired</h2><button class="vlr-btn vlr-btn--accent">Sign in</button></div></div>',
  '<span class="vlr-secret-chip" data-chip="0"><button type="button" data-act="show">Close</button></span>',
  '<dialog open><p>Your session expired.</p><button>Sign in</button></dialog>',
  'The database password is [REDACTED:db_pass:0123abcd].',
].join('\n\n')

/** The parts of the note's markup laid out outside the flow of its box. */
const unboxed = (page, within) =>
  page.locator(within).evaluate((box) =>
    [...box.querySelectorAll('*')].filter((el) => getComputedStyle(el).position !== 'static').map((el) => `${el.tagName.toLowerCase()}.${el.className}`),
  )

export const knowledgeLinkTests = [
  {
    name: 'knowledge: the pictures of a note are read from inside the index root only',
    async fn({ open }) {
      const content = ['# Pictures', '![a](pics/in.png)', '![b](../../../../etc/out.png)', '![c](/home/demo/.cache/out.png)', '![d](/home/demo/notes/abs-in.png)', '![e](pics/../../../notes-old/out.png)'].join('\n\n')
      const { page } = await open('/navigator', { answers: { ...sections, knowledge_service_read_doc: { ok: true, path: 'ops/deploy.md', root: '/home/demo/notes', content } } })
      await page.locator('[data-testid="address-area"]').waitFor()
      await page.keyboard.press('Control+Shift+P')
      await page.locator('[data-testid="palette-input"]').fill('password')
      await page.locator('[data-testid="palette-row"][data-key="note:ops/deploy.md"]').click()
      await page.locator('[data-testid="note-body"] h1', { hasText: 'Pictures' }).waitFor()
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('preview_load').length >= 2)
      await page.waitForTimeout(300)
      assert.deepEqual((await calls(page, 'preview_load')).map((a) => a.path), ['/home/demo/notes/ops/pics/in.png', '/home/demo/notes/abs-in.png'])
    },
  },
  {
    name: 'knowledge: a note cannot dress up as the app: no window-wide backdrop or dialog of its own, no secret chip of its own',
    async fn({ open }) {
      const { page } = await open('/extensions/knowledge', { answers: { ...sections, knowledge_service_read_doc: { ok: true, path: 'ops/deploy.md', root: '/home/demo/notes', content: LOOK_ALIKE_NOTE } } })
      await page.locator('[data-testid="knowledge-query"]').fill('password')
      await page.locator('[data-testid="knowledge-search-run"]').click()
      await page.locator('[data-hit="ops/deploy.md"]').click()
      await page.locator('[data-testid="knowledge-doc"] h1', { hasText: 'Look-alike' }).waitFor()
      assert.deepEqual(await unboxed(page, '[data-testid="knowledge-doc"]'), [])

      await page.keyboard.press('Control+Shift+P')
      await page.locator('[data-testid="palette-input"]').fill('password')
      await page.locator('[data-testid="palette-row"][data-key="note:ops/deploy.md"]').click()
      await page.locator('[data-testid="note-body"] h1', { hasText: 'Look-alike' }).waitFor()
      assert.deepEqual(await unboxed(page, '[data-testid="note-body"]'), [])
      assert.equal(await page.locator('#vlr-knowledge-doc').count(), 1, 'one dialog of that name: the real one')
      await page.locator('[data-testid="note-body"] button', { hasText: 'Close' }).click()
      await page.waitForTimeout(200)
      assert.deepEqual(await calls(page, 'knowledge_service_reveal'), [])
      // the note's real chip still works
      assert.equal(await page.locator('[data-testid="note-body"] .vlr-secret-chip[data-chip="0"] code').textContent(), '[REDACTED:db_pass:0123abcd]')
    },
  },
  {
    name: 'knowledge: a secret shown in one note never shows in the next note\'s chip',
    async fn({ open }) {
      const { page } = await open('/navigator', { answers: sections })
      await page.evaluate(() => {
        const fake = window.__VLR_FAKE__
        const hit = (path) => ({ path, title: path, line: 1, lines: '1', score: 1, snippet: path, refs: [] })
        const markers = { 'a.md': '[REDACTED:alpha:0000aaaa]', 'b.md': '[REDACTED:beta:0000bbbb]', 'c.md': '[REDACTED:gamma:0000cccc]' }
        window.__later = {}
        fake.setHandler('knowledge_service_search', () => ({ hits: ['a.md', 'b.md', 'c.md'].map(hit), refs: [], total: 3, root: '/r' }))
        fake.setHandler('knowledge_service_read_doc', (a) => ({ ok: true, path: a.path, root: '/r', content: `# ${a.path}\n\nkey ${markers[a.path]}` }))
        fake.setHandler('knowledge_service_reveal', (a) =>
          a.entry === markers['b.md'] ? new Promise((go) => (window.__later.b = () => go({ name: 'b', label: 'beta', value: 'secret-of-b' }))) : { name: 'x', label: 'x', value: `secret-of-${a.entry}` },
        )
      })
      const openNote = async (path) => {
        await page.keyboard.press('Control+Shift+P')
        await page.locator('[data-testid="palette-input"]').fill('key')
        await page.locator(`[data-testid="palette-row"][data-key="note:${path}"]`).click()
        await page.locator('[data-testid="note-body"] h1', { hasText: path }).waitFor()
      }
      const chip = () => page.locator('[data-testid="note-body"] .vlr-secret-chip[data-chip="0"] code').textContent()
      await page.locator('[data-testid="address-area"]').waitFor()
      await openNote('a.md')
      await page.locator('[data-testid="note-body"] [data-chip="0"] [data-act="show"]').click()
      await page.locator('[data-testid="note-body"] [data-chip="0"] code', { hasText: 'secret-of-' }).waitFor()
      await page.keyboard.press('Escape')
      await openNote('c.md')
      assert.equal(await chip(), '[REDACTED:gamma:0000cccc]')
      // a value that answers once another note is open is not shown there either
      await page.keyboard.press('Escape')
      await openNote('b.md')
      await page.locator('[data-testid="note-body"] [data-chip="0"] [data-act="show"]').click()
      await page.waitForFunction(() => typeof window.__later.b === 'function')
      await page.keyboard.press('Escape')
      await openNote('c.md')
      await page.evaluate(() => window.__later.b())
      assert.equal(await chip(), '[REDACTED:gamma:0000cccc]')
    },
  },
  {
    name: 'knowledge: a link in a note, in the view or in its dialog, never moves or reloads the page',
    async fn({ open }) {
      const { page } = await open('/extensions/knowledge', { answers: { ...sections, knowledge_service_read_doc: { ok: true, path: 'ops/deploy.md', root: '/home/demo/notes', content: LINK_NOTE } } })
      await page.locator('[data-testid="knowledge-query"]').fill('password')
      await page.locator('[data-testid="knowledge-search-run"]').click()
      await page.locator('[data-hit="ops/deploy.md"]').click()
      await page.locator('[data-testid="knowledge-doc"] h1', { hasText: 'Links' }).waitFor()
      const inView = await clickLinks(page, '[data-testid="knowledge-doc"]')
      assert.ok(inView.length >= 1, 'the view shows the svg link')
      for (const r of inView) assert.deepEqual(r, ['/extensions/knowledge', true])

      await page.keyboard.press('Control+Shift+P')
      await page.locator('[data-testid="palette-input"]').fill('password')
      await page.locator('[data-testid="palette-row"][data-key="note:ops/deploy.md"]').click()
      await page.locator('[data-testid="note-body"] h1', { hasText: 'Links' }).waitFor()
      const inDialog = await clickLinks(page, '[data-testid="note-body"]')
      assert.equal(inDialog.length, 4, 'the dialog shows every link')
      for (const r of inDialog) assert.deepEqual(r, ['/extensions/knowledge', true])
      // none of them is an address for the opener either
      assert.deepEqual(await calls(page, 'plugin:opener|open_url'), [])
    },
  },
]
