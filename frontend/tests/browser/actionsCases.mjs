// File actions on the fake bridge's file system: the item menu, paste conflicts,
// multi-rename, delete and undo.
import assert from 'node:assert/strict'

const HOME = '/home/demo'
const names = (page) => page.locator('[data-testid="item-name"]').allInnerTexts()
const calls = (page, name) => page.evaluate((n) => window.__VLR_FAKE__.callsOf(n).map((c) => c.args), name)
const item = (page, name) => page.locator(`[data-testid="nav-item"]:has([data-testid="item-name"]:text-is("${name}"))`)
const at = (page, path) => page.waitForFunction((p) => window.__VLR_DEBUG__.navigatorStore.currentPath === p && !window.__VLR_DEBUG__.navigatorStore.loading, path, { timeout: 5000 })
const menuItem = (page, id) => page.locator(`[data-menu-id="${id}"]`)
const toastText = (page) => page.locator('.vlr-toast').allInnerTexts()

async function openFolder(open, path, config = {}) {
  const r = await open('/', config)
  await at(r.page, HOME)
  if (path !== HOME) {
    await item(r.page, path.split('/').pop()).dblclick()
    await at(r.page, path)
  }
  await r.page.locator('[data-testid="nav-item"]').first().waitFor()
  return r
}

async function menuOn(page, name, id) {
  await item(page, name).click({ button: 'right' })
  await page.locator('[data-testid="context-menu"]').waitFor()
  await menuItem(page, id).click()
}

export const actionsTests = [
  {
    name: 'actions: copying two files into a folder that holds them asks per file; "Apply to all conflicts" answers the rest, and the next paste asks again',
    async fn({ open }) {
      const { page } = await openFolder(open, `${HOME}/Pictures`)
      await item(page, 'a.png').click()
      await item(page, 'b.jpg').click({ modifiers: ['Control'] })
      await menuOn(page, 'b.jpg', 'copy')
      assert.deepEqual((await calls(page, 'file_ops_clipboard_set')).at(-1), { paths: [`${HOME}/Pictures/a.png`, `${HOME}/Pictures/b.jpg`], mode: 'copy' })
      // paste on the background: each copy lands on its own name
      await page.locator('[data-testid="nav-list"]').click({ button: 'right', position: { x: 400, y: 300 } })
      await menuItem(page, 'paste').click()
      const dialog = page.locator('#vlr-conflict-dialog')
      await dialog.waitFor()
      assert.match(await dialog.innerText(), /"a\.png" already exists/)
      await dialog.locator('input[type="checkbox"]').check()
      await dialog.getByRole('button', { name: 'Keep both' }).click()
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('file_ops_copy').length === 2)
      assert.equal(await dialog.count(), 0)
      assert.deepEqual((await calls(page, 'file_ops_copy')).map((c) => [c.sources[0].split('/').pop(), c.conflict]), [['a.png', 'keep'], ['b.jpg', 'keep']])
      // every call carries the task's id, and the task center shows it done
      const tasks = await calls(page, 'file_ops_copy')
      assert.ok(tasks[0].taskId && tasks[0].taskId === tasks[1].taskId)
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="item-name"]')].some((e) => e.textContent === 'b (2).jpg'))
      assert.deepEqual(await names(page), ['a (2).png', 'a.png', 'A.png', 'b (2).jpg', 'b.jpg'])
      assert.deepEqual(await page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.selection.map((p) => p.split('/').pop())), ['a (2).png', 'b (2).jpg'])
      assert.ok((await toastText(page)).some((x) => x.includes('Pasted 2 item(s)')))
      // the remembered answer lived for that paste only; "Skip" on a fresh paste creates nothing
      await page.keyboard.press('Control+v')
      await dialog.waitFor()
      await dialog.getByRole('button', { name: 'Skip' }).click()
      await dialog.waitFor()
      await dialog.getByRole('button', { name: 'Cancel' }).click()
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('file_ops_copy').length === 3)
      assert.equal((await calls(page, 'file_ops_copy'))[2].conflict, 'skip')
      assert.equal((await names(page)).length, 5)
    },
  },
  {
    name: 'actions: renaming three selected files to "photo.jpg" names them photo.jpg, photo (2).jpg, photo (3).jpg; undo puts the last one back',
    async fn({ open }) {
      const { page } = await openFolder(open, `${HOME}/Pictures`)
      await item(page, 'a.png').click()
      await item(page, 'b.jpg').click({ modifiers: ['Shift'] })
      await menuOn(page, 'A.png', 'rename')
      const input = page.locator('[data-testid="rename-input"]')
      await input.fill('photo.jpg')
      await input.press('Enter')
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="item-name"]')].some((e) => e.textContent === 'photo (3).jpg'))
      assert.deepEqual((await names(page)).sort(), ['photo (2).jpg', 'photo (3).jpg', 'photo.jpg'])
      assert.deepEqual((await calls(page, 'file_ops_rename')).map((c) => c.newName), ['photo.jpg', 'photo (2).jpg', 'photo (3).jpg'])
      await page.keyboard.press('Control+z')
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="item-name"]')].some((e) => e.textContent === 'b.jpg'))
      assert.deepEqual((await names(page)).sort(), ['b.jpg', 'photo (2).jpg', 'photo.jpg'])
    },
  },
  {
    name: 'actions: delete to the Trash asks once and then not, Shift+Delete always asks, undo restores',
    async fn({ open }) {
      const { page } = await openFolder(open, `${HOME}/Documents`)
      await menuOn(page, 'cv.docx', 'delete')
      const confirm = page.locator('.vlr-dialog').filter({ hasText: 'Confirm delete' })
      await confirm.waitFor()
      assert.match(await confirm.innerText(), /Move “cv\.docx” to the Trash\?/)
      await confirm.locator('input[type="checkbox"]').check()
      await confirm.getByRole('button', { name: 'Delete' }).click()
      await page.waitForFunction(() => ![...document.querySelectorAll('[data-testid="item-name"]')].some((e) => e.textContent === 'cv.docx'))
      assert.deepEqual(await page.evaluate(() => window.__VLR_FAKE__.settings['power.confirmBeforeDelete']), false)
      // the next entry takes the selection
      assert.deepEqual(await page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.selection.map((p) => p.split('/').pop())), ['photo.jpg'])
      // no question now
      await page.keyboard.press('Delete')
      await page.waitForFunction(() => ![...document.querySelectorAll('[data-testid="item-name"]')].some((e) => e.textContent === 'photo.jpg'))
      // the nearest entry before takes the selection when none follows; Shift+Delete still asks, permanently
      await page.waitForFunction(() => window.__VLR_DEBUG__.navigatorStore.selection.join() === '/home/demo/Documents/budget.xlsx')
      await page.keyboard.press('Shift+Delete')
      await confirm.waitFor()
      assert.match(await confirm.innerText(), /Permanently delete budget\.xlsx\? This cannot be undone\./)
      await confirm.getByRole('button', { name: 'Cancel' }).click()
      // undo twice: photo.jpg, then cv.docx come back from the Trash
      await page.keyboard.press('Control+z')
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="item-name"]')].some((e) => e.textContent === 'photo.jpg'))
      await page.keyboard.press('Control+z')
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="item-name"]')].some((e) => e.textContent === 'cv.docx'))
      assert.deepEqual((await calls(page, 'file_ops_restore')).map((c) => c.paths), [[`${HOME}/Documents/photo.jpg`], [`${HOME}/Documents/cv.docx`]])
      assert.deepEqual(await page.evaluate(() => window.__VLR_DEBUG__.taskCenter.state.tasks.map((t) => `${t.kind}:${t.status}`)), ['restore:completed', 'restore:completed', 'delete:completed', 'delete:completed'])
    },
  },
  {
    name: 'actions: where the Trash can be listed it opens in a tab with each item\'s original place; Restore puts an item back, Delete permanently removes it after asking',
    async fn({ open }) {
      const TRASH = `${HOME}/.local/share/Trash/files`
      const { page } = await openFolder(open, `${HOME}/Documents`, { caps: { trashListRestore: true }, settings: { 'power.confirmBeforeDelete': false } })
      for (const name of ['cv.docx', 'photo.jpg']) {
        await item(page, name).click()
        await page.keyboard.press('Delete')
        await page.waitForFunction((n) => ![...document.querySelectorAll('[data-testid="item-name"]')].some((e) => e.textContent === n), name)
      }
      await page.click('[data-testid="places-button"]')
      await page.click('[data-testid="places-trash"]')
      await at(page, 'vlr://recycle-bin')
      const rows = page.locator('[data-testid="trash-item"]')
      await rows.nth(1).waitFor()
      assert.equal((await calls(page, 'open_recycle_bin_system')).length, 0)
      assert.deepEqual(await page.locator('[data-testid="trash-origin"]').allInnerTexts(), [`${HOME}/Documents/cv.docx`, `${HOME}/Documents/photo.jpg`])
      assert.equal(await page.locator('[data-testid="trash-count"]').innerText(), '2 items')
      assert.equal(await page.locator('[data-testid="tab-strip"] [data-path="vlr://recycle-bin"]').innerText(), 'Trash')
      // nothing chosen, nothing to do
      assert.equal(await page.locator('[data-testid="trash-restore"]').isDisabled(), true)

      await rows.nth(0).click()
      await page.click('[data-testid="trash-restore"]')
      await rows.nth(1).waitFor({ state: 'detached' })
      assert.deepEqual(await calls(page, 'file_ops_restore'), [{ paths: [`${TRASH}/cv.docx`] }])
      assert.ok((await toastText(page)).some((x) => x.includes('Restored 1 item')))

      // a permanent delete asks first; cancelling keeps the item
      await rows.nth(0).click()
      await page.click('[data-testid="trash-purge"]')
      const confirm = page.locator('.vlr-dialog').filter({ hasText: 'Confirm delete' })
      await confirm.waitFor()
      assert.match(await confirm.innerText(), /Permanently delete “photo\.jpg”\? This cannot be undone\./)
      await confirm.getByRole('button', { name: 'Cancel' }).click()
      assert.equal((await calls(page, 'file_ops_delete_permanent')).length, 0)
      await page.click('[data-testid="trash-purge"]')
      await confirm.getByRole('button', { name: 'Delete permanently' }).click()
      await page.locator('[data-testid="trash-empty"]').waitFor()
      assert.equal(await page.locator('[data-testid="trash-empty"]').innerText(), 'The Trash is empty.')
      assert.deepEqual(await calls(page, 'file_ops_delete_permanent'), [{ paths: [`${TRASH}/photo.jpg`] }])

      // the restored file is back in its folder, the deleted one is not
      await page.click('[data-testid="nav-back"]').catch(() => page.goBack())
      await at(page, `${HOME}/Documents`)
      await item(page, 'cv.docx').waitFor()
      assert.equal(await item(page, 'photo.jpg').count(), 0)
    },
  },
  {
    name: 'actions: where the Trash is shown by another program, a failure to start it is told as a sentence, never as the launcher\'s words',
    async fn({ open }) {
      const { page } = await openFolder(open, HOME, { failing: { open_recycle_bin_system: 'spawn gio: exit status 2 (stderr: gio: file:///x: No application)' } })
      await page.click('[data-testid="places-button"]')
      await page.click('[data-testid="places-trash"]')
      await page.locator('.vlr-toast').first().waitFor()
      const texts = (await toastText(page)).join('\n')
      assert.match(texts, /The Trash could not be opened\./)
      assert.doesNotMatch(await page.locator('body').innerText(), /gio|exit status/)
      assert.equal(await page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.currentPath), HOME)
    },
  },
  {
    name: 'actions: a key acts on the rows shown selected in the pane pressed last, never on rows a filter hides or on the other pane\'s selection',
    async fn({ open }) {
      const shownSelected = (page, id) => page.locator(`[data-testid="${id}"][aria-selected="true"] [data-testid="${id === 'nav-item' ? 'item-name' : 'secondary-name'}"]`).allInnerTexts()
      const cases = [
        {
          what: 'Select All, then the type filter',
          async setup(page) {
            await item(page, 'notes.txt').click()
            await page.keyboard.press('Control+a')
            await page.click('[data-testid="menu-type"]')
            await page.click('[data-testid="type-menu"] [data-ext="png"]')
            await page.keyboard.press('Escape')
            await page.locator('[data-testid="nav-list"]').focus()
          },
          pane: 'nav-item',
          trashed: [`${HOME}/alpha.png`],
        },
        {
          what: 'Select All, then the folder filter',
          async setup(page) {
            await item(page, 'notes.txt').click()
            await page.keyboard.press('Control+a')
            await page.click('[data-testid="nav-filter-toggle"]')
            await page.locator('[data-testid="navigator-folder-filter"]').fill('notes')
            await page.waitForFunction(() => document.querySelectorAll('[data-testid="nav-item"]').length === 1)
            await page.locator('[data-testid="nav-list"]').focus()
          },
          // the matches came after the selection was made: none is shown chosen, so nothing goes
          pane: 'nav-item',
          trashed: [],
        },
        {
          what: 'a row chosen in the second pane after one in the first',
          async setup(page) {
            await page.click('[data-testid="nav-dual-pane"]')
            await page.locator('[data-testid="secondary-item"]', { hasText: 'report.pdf' }).waitFor()
            await item(page, 'notes.txt').click()
            await page.locator('[data-testid="secondary-item"]', { hasText: 'report.pdf' }).click()
          },
          pane: 'secondary-item',
          trashed: [`${HOME}/report.pdf`],
        },
      ]
      const wrong = []
      for (const c of cases) {
        const { page } = await openFolder(open, HOME, { settings: { 'power.confirmBeforeDelete': false } })
        await c.setup(page)
        const seen = (await shownSelected(page, c.pane)).map((n) => `${HOME}/${n}`)
        if (JSON.stringify(seen) !== JSON.stringify(c.trashed)) wrong.push(`${c.what}: rows shown selected ${JSON.stringify(seen)}`)
        await page.keyboard.press('Delete')
        if (c.trashed.length) await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('file_ops_delete').length > 0)
        else await page.waitForTimeout(150)
        const asked = (await calls(page, 'file_ops_delete')).map((a) => a.paths)
        if (JSON.stringify(asked) !== JSON.stringify(c.trashed.length ? [c.trashed] : [])) wrong.push(`${c.what}: Delete handed over ${JSON.stringify(asked)}`)
        await page.context().close()
      }
      assert.deepEqual(wrong, [])
    },
  },
  {
    name: 'actions: while a question or the search palette is open the keys act on nothing under it: no undo, cut, rename, select-all or delete',
    async fn({ open }) {
      const { page } = await openFolder(open, `${HOME}/Documents`)
      await item(page, 'cv.docx').click()
      await page.keyboard.press('Control+c')
      await page.keyboard.press('Control+v')
      await page.locator('#vlr-conflict-dialog').getByRole('button', { name: 'Keep both' }).click()
      await item(page, 'cv (2).docx').waitFor()
      const confirm = page.locator('.vlr-dialog').filter({ hasText: 'Confirm delete' })
      const cases = [
        {
          what: 'the delete question',
          async show() {
            await page.keyboard.press('Delete')
            await confirm.waitFor()
          },
          async close() {
            assert.match(await confirm.innerText(), /budget\.xlsx/)
            await confirm.getByRole('button', { name: 'Cancel' }).click()
          },
        },
        {
          what: 'the search palette, with a scope chip pressed',
          async show() {
            await page.keyboard.press('Control+Shift+p')
            await page.locator('[data-testid="palette"]').waitFor()
            await page.locator('.vlr-palette__chip').first().click()
          },
          async close() {
            // its own chord still closes it
            await page.keyboard.press('Control+Shift+p')
            await page.locator('[data-testid="palette"]').waitFor({ state: 'detached' })
          },
        },
      ]
      const wrong = []
      for (const c of cases) {
        // a second click on the name of the one chosen row starts renaming it half a second
        // later, unless the person turned elsewhere meanwhile
        await item(page, 'cv.docx').click()
        await item(page, 'budget.xlsx').click()
        await page.waitForTimeout(600)
        await item(page, 'budget.xlsx').locator('[data-testid="item-name"]').click()
        await c.show()
        await page.waitForTimeout(600)
        const before = await page.evaluate(() => window.__VLR_FAKE__.calls.length)
        for (const key of ['Control+z', 'Control+x', 'Control+a', 'F2', 'Delete', 'Shift+Delete', 'Control+v', 'Control+Shift+n']) await page.keyboard.press(key)
        await page.waitForTimeout(150)
        const reached = (await page.evaluate((n) => window.__VLR_FAKE__.calls.slice(n).map((c) => c.name), before)).filter((n) => /^file_ops_|clipboard/.test(n))
        if (reached.length) wrong.push(`${c.what}: the keys reached ${reached}`)
        if (await page.locator('[data-testid="rename-input"]').count()) wrong.push(`${c.what}: F2 opened the name field under it`)
        const sel = await page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.selection)
        if (sel.join() !== `${HOME}/Documents/budget.xlsx`) wrong.push(`${c.what}: the selection became ${sel}`)
        if ((await page.locator('.vlr-dialog').count()) > (c.what.includes('question') ? 1 : 0)) wrong.push(`${c.what}: a second question opened`)
        await c.close()
      }
      assert.deepEqual(wrong, [])
      // once it is answered the keys work again: undo takes the copy away
      await page.locator('[data-testid="nav-list"]').focus()
      await page.keyboard.press('Control+z')
      await item(page, 'cv (2).docx').waitFor({ state: 'detached' })
    },
  },
  {
    name: 'actions: a paste into the one chosen folder and an undo from another folder name the folder they acted in',
    async fn({ open }) {
      const { page } = await openFolder(open, `${HOME}/Documents`, { settings: { 'power.confirmBeforeDelete': false } })
      const undoToast = async () => {
        await page.waitForFunction(() => [...document.querySelectorAll('.vlr-toast')].some((e) => e.textContent.includes('Undone')))
        const shown = (await page.locator('.vlr-toast__text').allInnerTexts()).filter((x) => x.includes('Undone'))
        await page.evaluate(() => document.querySelectorAll('.vlr-toast__dismiss').forEach((b) => b.click()))
        await page.waitForFunction(() => !document.querySelector('.vlr-toast'))
        return shown
      }
      // Ctrl+V with one folder chosen pastes into it, out of sight: the toast says where, and so
      // does the undo that takes the copy away again
      await item(page, 'cv.docx').click()
      await page.keyboard.press('Control+c')
      await page.evaluate(() => document.querySelectorAll('.vlr-toast__dismiss').forEach((b) => b.click()))
      await item(page, 'Letters').click()
      await page.keyboard.press('Control+v')
      await page.waitForFunction(() => [...document.querySelectorAll('.vlr-toast__text')].some((e) => e.textContent.startsWith('Pasted')))
      assert.deepEqual((await page.locator('.vlr-toast__text').allInnerTexts()).filter((x) => x.startsWith('Pasted')), [`Pasted 1 item(s) into ${HOME}/Documents/Letters`])
      assert.deepEqual((await calls(page, 'file_ops_copy')).map((c) => [c.sources, c.destDir]), [[[`${HOME}/Documents/cv.docx`], `${HOME}/Documents/Letters`]])
      await page.evaluate(() => document.querySelectorAll('.vlr-toast__dismiss').forEach((b) => b.click()))
      await page.keyboard.press('Control+z')
      assert.deepEqual(await undoToast(), [`Undone in ${HOME}/Documents/Letters`])
      assert.deepEqual((await calls(page, 'file_ops_delete')).map((c) => c.paths), [[`${HOME}/Documents/Letters/cv.docx`]])
      // in the folder it was done in: a plain "Undone"
      await item(page, 'cv.docx').click()
      await page.keyboard.press('Delete')
      await item(page, 'cv.docx').waitFor({ state: 'detached' })
      await page.evaluate(() => document.querySelectorAll('.vlr-toast__dismiss').forEach((b) => b.click()))
      await page.keyboard.press('Control+z')
      assert.deepEqual(await undoToast(), ['Undone'])
      await item(page, 'cv.docx').waitFor()
      // from another folder: the undo still restores into Documents, and says so
      await item(page, 'cv.docx').click()
      await page.keyboard.press('Delete')
      await item(page, 'cv.docx').waitFor({ state: 'detached' })
      await page.evaluate(() => document.querySelectorAll('.vlr-toast__dismiss').forEach((b) => b.click()))
      await page.click('[data-testid="nav-up"]')
      await at(page, HOME)
      await item(page, 'Pictures').dblclick()
      await at(page, `${HOME}/Pictures`)
      await page.keyboard.press('Control+z')
      assert.deepEqual(await undoToast(), [`Undone in ${HOME}/Documents`])
      assert.deepEqual((await calls(page, 'file_ops_restore')).map((c) => c.paths), [[`${HOME}/Documents/cv.docx`], [`${HOME}/Documents/cv.docx`]])
      assert.deepEqual(await names(page), ['a.png', 'A.png', 'b.jpg'])
    },
  },
]

export const paletteTests = [
  {
    name: 'palette: g, u, p finds "Go up one folder"; turning off the only active scope turns every scope on; Escape closes',
    async fn({ open }) {
      const { page } = await openFolder(open, HOME)
      await page.keyboard.press('Control+Shift+P')
      const input = page.locator('[data-testid="palette-input"]')
      await input.waitFor()
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'palette-input')
      // no query: every command is listed (eight at most per source)
      await page.locator('[data-testid="palette-row"]').first().waitFor()
      assert.equal(await page.locator('[data-testid="palette-row"][data-key^="cmd:"]').count(), 8)
      await input.fill('gup')
      await page.waitForFunction(() => document.querySelector('[data-testid="palette-row"]')?.textContent?.includes('Go up one folder'))
      // scopes: only commands, then commands off again means all
      const chips = () => page.locator('.vlr-palette__chip.is-on').evaluateAll((els) => els.map((e) => e.getAttribute('data-scope')))
      const all = await chips()
      for (const s of all.filter((x) => x !== 'commands')) await page.click(`.vlr-palette__chip[data-scope="${s}"]`)
      assert.deepEqual(await chips(), ['commands'])
      assert.equal(await page.evaluate(() => localStorage.getItem('vlr.searchPaletteScopes')), '["commands"]')
      await page.keyboard.press('Alt+1')
      assert.deepEqual(await chips(), all)
      assert.equal(await page.evaluate(() => localStorage.getItem('vlr.searchPaletteScopes')), null)
      // Enter runs the active row: the navigator goes up
      await page.keyboard.press('Enter')
      await at(page, '/home')
      assert.equal(await page.locator('[data-testid="palette"]').count(), 0)
    },
  },
  {
    name: 'palette: kept unseen from the start and between openings: asks the native half nothing, keeps the focus, takes no keys or clicks',
    async fn({ open }) {
      const { page, context } = await open('/')
      await context.addInitScript(() => {
        window.__kept = []
        new MutationObserver((records) => {
          for (const r of records) for (const n of r.addedNodes) if (n.classList?.contains('vlr-palette-backdrop')) window.__kept.push({ focus: document.activeElement })
        }).observe(document, { childList: true, subtree: true })
      })
      await page.reload()
      await page.waitForFunction(() => window.__kept?.length === 1, null, { timeout: 10_000 })
      await page.waitForTimeout(200)
      const unseen = () =>
        page.evaluate(() => {
          const b = document.querySelector('.vlr-palette-backdrop')
          return {
            count: document.querySelectorAll('.vlr-palette-backdrop').length,
            hidden: getComputedStyle(b).visibility === 'hidden',
            inert: b.inert === true && b.getAttribute('aria-hidden') === 'true',
            testIds: b.querySelectorAll('[data-testid]').length,
            focusInside: b.contains(document.activeElement),
          }
        })
      assert.deepEqual(await unseen(), { count: 1, hidden: true, inert: true, testIds: 0, focusInside: false })
      assert.ok(await page.evaluate(() => window.__kept[0].focus === document.activeElement))
      assert.equal(await page.locator('[data-testid="palette"]').count(), 0)
      // the navigator's rows take clicks through it
      assert.ok(await page.evaluate(() => !document.elementFromPoint(640, 300)?.closest('.vlr-palette-backdrop')))
      // (the navigator reads the work groups and the root of the providers at its start)
      const asked = await page.evaluate(() => window.__VLR_FAKE__.calls.filter((c) => c.name !== 'provider_list' || c.args.uri !== 'dorq://root').map((c) => c.name))
      for (const name of ['projects_workspace_list', 'provider_list', 'tool_runtime_list_tools', 'discovery_search', 'knowledge_service_search'])
        assert.ok(!asked.includes(name), `${name} was asked before the palette opened`)
      // the real opening afterwards works as ever, in the same element
      await page.keyboard.press('Control+Shift+P')
      await page.locator('[data-testid="palette-row"]').first().waitFor()
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'palette-input')
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('projects_workspace_list').length === 1)
      assert.equal(await page.evaluate(() => window.__kept.length), 1)
      // closed: unseen again, the focus leaves it and the keys go to the page, not to its rows
      await page.keyboard.type('zzz-no-such-row')
      await page.keyboard.press('Escape')
      await page.waitForFunction(() => !document.querySelector('[data-testid="palette"]'))
      assert.deepEqual(await unseen(), { count: 1, hidden: true, inert: true, testIds: 0, focusInside: false })
      const before = await page.evaluate(() => location.pathname)
      await page.keyboard.press('Enter')
      await page.waitForTimeout(150)
      assert.equal(await page.evaluate(() => location.pathname), before)
      // and the next opening starts from an empty query
      await page.keyboard.press('Control+Shift+P')
      await page.locator('[data-testid="palette-row"]').first().waitFor()
      assert.equal(await page.locator('[data-testid="palette-input"]').inputValue(), '')
    },
  },
  {
    name: 'palette: an opening draws the kept palette once, in place: nothing shown in its task is taken away in that task',
    async fn({ open }) {
      // the native half answers in a later task, as the desktop bridge does
      const { page } = await open('/', { latency: 1 })
      await page.waitForFunction(() => document.querySelector('.vlr-palette-backdrop'), null, { timeout: 10_000 })
      await page.evaluate(() => {
        window.__removed = []
        let inKey = false
        addEventListener('keydown', (e) => {
          if (e.code !== 'KeyP') return
          inKey = true
          setTimeout(() => (inKey = false), 0)
        }, true)
        new MutationObserver((records) => {
          if (inKey) for (const r of records) for (const n of r.removedNodes) if (n.nodeType === 1) window.__removed.push(n.textContent.trim())
        }).observe(document.querySelector('.vlr-palette-backdrop'), { childList: true, subtree: true })
      })
      await page.keyboard.press('Control+Shift+P')
      await page.locator('[data-testid="palette-row"]').first().waitFor()
      assert.deepEqual(await page.evaluate(() => window.__removed), [])
      // the sources that answer later still come in (the fake answers in a later task)
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('projects_workspace_list').length === 1)
    },
  },
  {
    name: 'palette: pressed at once after the start, before a kept palette exists: its first frame is the input alone, focused; every row follows, keys typed at once are kept',
    async fn({ open }) {
      const { page, context } = await open('/')
      // what each frame shows from the key on: whether the input has the focus, how many rows
      await context.addInitScript(() => {
        // quiet moments come only by their time limits: the palette is not kept before the key
        window.requestIdleCallback = () => 0
        window.__frames = []
        // the engine's own frames, however the case slows the page's
        const raf = window.requestAnimationFrame.bind(window)
        addEventListener('keydown', (e) => {
          if (e.code !== 'KeyP' || window.__frames.length) return
          const look = () => {
            const input = document.querySelector('[data-testid="palette-input"]')
            window.__frames.push({ shown: !!input, focused: !!input && document.activeElement === input, rows: document.querySelectorAll('[data-testid="palette-row"]').length })
            if (window.__frames.length < 30) raf(look)
          }
          raf(look)
        }, true)
      })
      await page.reload()
      await page.locator('[data-testid="address-area"]').waitFor()
      assert.equal(await page.locator('.vlr-palette-backdrop').count(), 0, 'a kept palette exists already: this case needs the opening that mounts it')
      // slow frames: the keys typed at once arrive before the palette's first frame has painted
      await page.evaluate(() => {
        const raf = window.requestAnimationFrame.bind(window)
        const later = window.setTimeout.bind(window)
        window.requestAnimationFrame = (cb) => later(() => raf(cb), 400)
        window.setTimeout = (cb, ms, ...a) => later(cb, ms === 100 ? 400 : ms, ...a)
        addEventListener('keydown', (e) => {
          if (e.key === 'g' && !window.__atG) window.__atG = { focused: document.activeElement?.getAttribute('data-testid'), rows: document.querySelectorAll('[data-testid="palette-row"]').length }
        }, true)
      })
      await page.keyboard.press('Control+Shift+P')
      await page.keyboard.type('gup')
      await page.waitForFunction(() => document.querySelector('[data-testid="palette-row"]')?.textContent?.includes('Go up one folder'))
      assert.equal(await page.locator('[data-testid="palette-input"]').inputValue(), 'gup')
      const atG = await page.evaluate(() => window.__atG)
      assert.equal(atG.focused, 'palette-input')
      assert.equal(atG.rows, 0, `rows drawn when the first key came, before the input's frame: ${atG.rows}`)
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'palette-input')
      // the first frame that shows the palette shows its input focused, without rows; rows follow
      const frames = await page.evaluate(() => window.__frames)
      const first = frames.findIndex((f) => f.shown)
      assert.ok(first >= 0 && frames[first].focused && frames[first].rows === 0, `frames: ${JSON.stringify(frames)}`)
      assert.ok(frames.slice(first).every((f) => f.focused) && frames.some((f) => f.rows > 0), `frames: ${JSON.stringify(frames)}`)
      // emptied again, the query lists every source's rows in full (eight commands)
      await page.locator('[data-testid="palette-input"]').fill('')
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="palette-row"][data-key^="cmd:"]').length === 8)
      await page.keyboard.press('Escape')
      await page.waitForFunction(() => !document.querySelector('[data-testid="palette"]'))
    },
  },
  {
    name: 'palette: the arrow keys keep the active row in view, wrapping from the first row to the last and back',
    async fn({ open }) {
      const { page } = await open('/', {}, { viewport: { width: 1000, height: 480 } })
      await page.keyboard.press('Control+Shift+P')
      await page.locator('[data-testid="palette-row"]').first().waitFor()
      await page.waitForTimeout(400) // the sources that answer later are in
      const inView = () =>
        page.evaluate(() => {
          const list = document.querySelector('[data-testid="palette-results"]').getBoundingClientRect()
          const row = document.querySelector('[data-testid="palette-row"].is-active').getBoundingClientRect()
          return row.top >= list.top - 1 && row.bottom <= list.bottom + 1
        })
      const activeKey = () => page.locator('[data-testid="palette-row"].is-active').getAttribute('data-key')
      const keys = await page.locator('[data-testid="palette-row"]').evaluateAll((els) => els.map((e) => e.getAttribute('data-key')))
      assert.ok(await page.evaluate(() => { const l = document.querySelector('[data-testid="palette-results"]'); return l.scrollHeight > l.clientHeight + 40 }), 'the rows overflow the list')
      await page.keyboard.press('ArrowUp')
      assert.equal(await activeKey(), keys[keys.length - 1])
      await page.waitForFunction(() => document.querySelector('[data-testid="palette-results"]').scrollTop > 0)
      assert.ok(await inView())
      await page.keyboard.press('ArrowDown')
      assert.equal(await activeKey(), keys[0])
      await page.waitForFunction(() => document.querySelector('[data-testid="palette-results"]').scrollTop === 0)
      assert.ok(await inView())
    },
  },
  {
    name: 'palette: each opening starts afresh: an empty query, every source listed again, the work groups read again, the list at its top',
    async fn({ open }) {
      const { page } = await open('/', {}, { viewport: { width: 1000, height: 480 } })
      await page.locator('[data-testid="address-area"]').waitFor()
      const input = page.locator('[data-testid="palette-input"]')
      const reads = () => page.evaluate(() => window.__VLR_FAKE__.callsOf('work_groups_get').length)
      await page.keyboard.press('Control+Shift+P')
      await page.locator('[data-testid="palette-row"][data-key^="wg:"]').first().waitFor()
      const before = await reads()
      await input.fill('gup')
      await page.waitForFunction(() => document.querySelector('[data-testid="palette-row"]')?.textContent?.includes('Go up one folder'))
      await page.keyboard.press('Escape')
      await page.waitForFunction(() => !document.querySelector('[data-testid="palette"]'))
      await page.keyboard.press('Control+Shift+P')
      await page.locator('[data-testid="palette-row"][data-key^="wg:"]').first().waitFor()
      assert.equal(await input.inputValue(), '')
      // the rows come after the first frame, source by source: every command row, once they are all there
      await page
        .waitForFunction(() => document.querySelectorAll('[data-testid="palette-row"][data-key^="cmd:"]').length >= 8, null, { timeout: 5000 })
        .catch(() => {})
      assert.equal(await page.locator('[data-testid="palette-row"][data-key^="cmd:"]').count(), 8)
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'palette-input')
      assert.equal(await reads(), before + 1)
      // scrolled down to the last row, closed and opened again: the list shows its top
      await page.keyboard.press('ArrowUp')
      await page.waitForFunction(() => document.querySelector('[data-testid="palette-results"]').scrollTop > 0)
      await page.keyboard.press('Escape')
      await page.waitForFunction(() => !document.querySelector('[data-testid="palette"]'))
      await page.keyboard.press('Control+Shift+P')
      await page.locator('[data-testid="palette-row"]').first().waitFor()
      assert.equal(await page.evaluate(() => document.querySelector('[data-testid="palette-results"]').scrollTop), 0)
    },
  },
  {
    name: 'palette: closed and opened again before the first opening settled, it still lists the work groups',
    async fn({ open }) {
      const { page } = await open('/')
      await page.locator('[data-testid="address-area"]').waitFor()
      const shown = await page.evaluate(async () => {
        // slow frames: the first opening has painted, the second has not, when the first one's
        // fallback timer (100 ms) runs out
        const raf = window.requestAnimationFrame.bind(window)
        window.requestAnimationFrame = (cb) => raf((t) => setTimeout(() => cb(t), 50))
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const toggle = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'P', code: 'KeyP', ctrlKey: true, shiftKey: true, bubbles: true }))
        toggle()
        await sleep(85)
        toggle()
        await sleep(0)
        toggle()
        for (let i = 0; i < 100; i++) {
          if (document.querySelector('[data-testid="palette-row"][data-key^="wg:"]')) return true
          await sleep(20)
        }
        return false
      })
      assert.ok(shown, 'the work groups read "Searching…" for ever')
    },
  },
  {
    name: 'palette: dictation closed while transcribing is dropped; its late text never reaches the query of the next opening',
    async fn({ open }) {
      const { page } = await open('/')
      await page.locator('[data-testid="address-area"]').waitFor()
      const emit = (event, payload) => page.evaluate(([e, p]) => window.__VLR_FAKE__.emit(e, p), [event, payload])
      const input = page.locator('[data-testid="palette-input"]')
      const dictate = async () => {
        await page.click('[data-testid="palette-mic"]')
        await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('voice_start').length > 0)
        await emit('voice://state', { source: 'palette', state: 'recording' })
        await page.click('[data-testid="palette-mic"]')
        await emit('voice://state', { source: 'palette', state: 'transcribing' })
        await page.waitForFunction(() => document.querySelector('[data-testid="palette-input"]')?.placeholder === 'Transcribing…')
      }
      await page.keyboard.press('Control+Shift+P')
      await input.waitFor()
      await dictate()
      // closed during the upload: the dictation is cancelled
      await page.keyboard.press('Escape')
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('voice_cancel').length === 1)
      await page.keyboard.press('Control+Shift+P')
      await input.waitFor()
      await input.fill('notes')
      await emit('voice://transcript', { source: 'palette', text: 'late words', elapsedMs: 900 })
      await emit('voice://state', { source: 'palette', state: 'idle' })
      assert.equal(await input.inputValue(), 'notes')
      // dictation of this opening is appended as ever
      await dictate()
      await emit('voice://transcript', { source: 'palette', text: 'fresh', elapsedMs: 700 })
      await emit('voice://state', { source: 'palette', state: 'idle' })
      await page.waitForFunction(() => document.querySelector('[data-testid="palette-input"]')?.value === 'notes fresh')
      // nor does a cancelled upload's failure come back as a toast
      await dictate()
      await page.keyboard.press('Escape')
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('voice_cancel').length === 2)
      await emit('voice://error', { source: 'palette', code: 'network', message: 'transcription request failed' })
      await emit('voice://state', { source: 'palette', state: 'idle' })
      await emit('voice://error', { source: 'palette', code: 'no-device', message: 'no microphone' })
      await page.locator('.vlr-toast', { hasText: 'No microphone found' }).waitFor()
      assert.equal(await page.locator('.vlr-toast', { hasText: 'Transcription service unreachable' }).count(), 0)
    },
  },
  {
    name: 'palette: closed while its dictation is still starting, the recording that then starts is cancelled; a start that failed is not',
    async fn({ open }) {
      const { page } = await open('/', { held: ['voice_start'] })
      await page.locator('[data-testid="address-area"]').waitFor()
      const cancels = () => page.evaluate(() => window.__VLR_FAKE__.callsOf('voice_cancel').length)
      await page.keyboard.press('Control+Shift+P')
      await page.locator('[data-testid="palette-input"]').waitFor()
      await page.click('[data-testid="palette-mic"]')
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('voice_start').length === 1)
      await page.keyboard.press('Escape')
      await page.locator('[data-testid="palette"]').waitFor({ state: 'detached' })
      assert.equal(await cancels(), 0)
      // the microphone opens only now: the closed palette ends it
      await page.evaluate(() => window.__VLR_FAKE__.release('voice_start'))
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('voice_cancel').length === 1)
      // a start that fails leaves nothing to cancel (another recording may be running)
      await page.evaluate(() => window.__VLR_FAKE__.setHandler('voice_start', () => new Promise((_, no) => setTimeout(() => no(new Error('busy')), 300))))
      await page.keyboard.press('Control+Shift+P')
      await page.locator('[data-testid="palette-input"]').waitFor()
      await page.click('[data-testid="palette-mic"]')
      await page.keyboard.press('Escape')
      await page.locator('.vlr-toast', { hasText: 'A voice recording is already active' }).waitFor()
      assert.equal(await cancels(), 1)
    },
  },
  {
    name: 'panes: Shift+Alt+P shows the details of the selection; Alt+Enter opens Properties',
    async fn({ open }) {
      const { page } = await openFolder(open, `${HOME}/Documents`)
      await item(page, 'cv.docx').click()
      await page.keyboard.press('Shift+Alt+P')
      const pane = page.locator('[data-testid="details-pane"]')
      await page.waitForFunction(() => document.querySelector('[data-testid="details-pane"]')?.textContent?.includes('/home/demo/Documents/cv.docx'))
      await item(page, 'budget.xlsx').click({ modifiers: ['Control'] })
      await page.waitForFunction(() => document.querySelector('[data-testid="details-pane"]')?.textContent?.includes('2 items'))
      assert.match(await pane.innerText(), /Select one item for full details, or open Properties \(Alt\+Enter\)\./)
      await page.keyboard.press('Alt+Enter')
      await page.locator('[data-testid="properties-panel"]').waitFor()
      assert.match(await page.locator('#vlr-properties-panel').innerText(), /budget\.xlsx|cv\.docx/)
    },
  },
  {
    name: 'panes: Properties offers Hidden only where the system has the attribute, and an attribute the system kept is not told as changed',
    async fn({ open }) {
      // [what, the platform's flag, the answer of the command, the toast]
      const cases = [
        ['hidden by its name (Linux)', false, null, 'Attributes updated'],
        ['an attribute of its own', true, null, 'Attributes updated'],
        ['an attribute the system kept', true, { hidden: false, readonly: false }, 'Some attributes could not be changed; they are shown as they are now.'],
      ]
      for (const [what, flag, answer, told] of cases) {
        const { page } = await openFolder(open, `${HOME}/Documents`, { caps: { hiddenFileAttributes: flag } })
        if (answer) await page.evaluate((a) => window.__VLR_FAKE__.setHandler('navigator_set_attributes', () => a), answer)
        await item(page, 'cv.docx').click()
        await page.keyboard.press('Alt+Enter')
        await page.locator('[data-testid="properties-panel"]').waitFor()
        const hidden = page.locator('[data-testid="properties-hidden"]')
        assert.equal(await hidden.isDisabled(), !flag, what)
        // where the name rules, the box says so in its tooltip (the panel keeps its height)
        const hint = await page.locator('[data-testid="properties-hidden-label"]').getAttribute('title')
        assert.equal(hint, flag ? null : 'An item is hidden here when its name begins with a dot; rename it to hide or show it.', what)
        if (!flag) {
          await page.locator('#vlr-properties-panel label', { hasText: 'Read-only' }).locator('input').check()
        } else await hidden.check()
        await page.click('[data-testid="properties-apply"]')
        await page.locator('.vlr-toast', { hasText: told }).waitFor()
        assert.equal(await page.locator('.vlr-toast', { hasText: 'Attributes updated' }).count(), told === 'Attributes updated' ? 1 : 0, what)
        // the panel shows what the item has now
        assert.equal(await hidden.isChecked(), flag && !answer, what)
        await page.close()
      }
    },
  },
  {
    name: 'actions: "Add as skill" toasts the added name, and a refusal as its message, never as a bare code',
    async fn({ open }) {
      const { page } = await openFolder(open, HOME)
      // [the native answer, the toast]
      const cases = [
        [null, 'Added “Projects” to the AI Skill library'],
        ['AI_SKILL_EXISTS', '“Projects” is already in the Skill library'],
        ['AI_SKILL_MANIFEST_MISSING', 'SKILL.md is required at the skill folder root'],
        ['Failed to read the folder: permission denied', 'Failed to read the folder: permission denied'],
      ]
      for (const [refusal, told] of cases) {
        await page.evaluate((r) => window.__VLR_FAKE__.setHandler('ai_skills_import', (a) => {
          if (r) throw new Error(r)
          return [{}, { name: a.sourcePath.split('/').pop() }]
        }), refusal)
        await item(page, 'Projects').click({ button: 'right' })
        await page.locator('[data-menu-id="skill"]').click()
        await page.locator('.vlr-toast', { hasText: told }).waitFor()
        assert.equal(await page.locator('.vlr-toast', { hasText: /AI_SKILL_/ }).count(), 0, String(refusal))
      }
    },
  },
  {
    name: 'shortcuts: on macOS Command+C copies the selected items and Control+C does nothing',
    async fn({ open }) {
      const { page } = await open('/', { os: 'macos' })
      await at(page, '/Users/demo')
      await item(page, 'notes.txt').click()
      await page.keyboard.press('Control+c')
      await page.keyboard.press('Meta+c')
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('file_ops_clipboard_set').length > 0)
      await page.waitForTimeout(200)
      assert.deepEqual(await calls(page, 'file_ops_clipboard_set'), [{ paths: ['/Users/demo/notes.txt'], mode: 'copy' }])
    },
  },
]
