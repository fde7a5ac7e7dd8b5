// The item panes on the fake bridge: the properties panel's View section and the rows
// shown for locations without a local file.
import assert from 'node:assert/strict'

const HOME = '/home/demo'
const DOCS = `${HOME}/Documents`
const LETTERS = `${DOCS}/Letters`
const at = (page, path) => page.waitForFunction((p) => window.__VLR_DEBUG__.navigatorStore.currentPath === p && !window.__VLR_DEBUG__.navigatorStore.loading, path, { timeout: 5000 })
const calls = (page, name) => page.evaluate((n) => window.__VLR_FAKE__.callsOf(n).map((c) => c.args), name)
const item = (page, name) => page.locator(`[data-testid="nav-item"]:has([data-testid="item-name"]:text-is("${name}"))`)
const field = (page, key) => page.locator(`#vlr-properties-panel [data-view-field="${key}"]`).innerText()
const view = () => window.__VLR_DEBUG__.navigatorStore.view
const waitToast = (page, text) => page.locator('.vlr-toast', { hasText: text }).waitFor()

async function openDocs(open, config = {}, opts = {}, shown = 'Letters') {
  const r = await open('/', config, opts)
  await at(r.page, HOME)
  await item(r.page, 'Documents').dblclick()
  await at(r.page, DOCS)
  await item(r.page, shown).waitFor()
  return r
}

async function propertiesOf(page, name) {
  await item(page, name).click({ button: 'right' })
  await page.locator('[data-menu-id="properties"]').click()
  await page.locator('[data-testid="properties-view"] dl').waitFor()
}

export const itemPanesTests = [
  {
    name: 'properties View: a folder shows its remembered view over the global one; "Forget this folder" and "Clear all" remove the memory',
    async fn({ open }) {
      const letters = { viewMode: 'list', sortColumn: 'size', sortDirection: 'desc', iconSize: 96, columns: ['name', 'size'], columnWidths: { name: 300 }, filterCategories: ['document'], filterExtensions: ['TXT'] }
      const { page } = await openDocs(open, { folderViews: { [LETTERS]: letters, '/tmp': { viewMode: 'tiles' } } })
      await propertiesOf(page, 'Letters')
      const expect = {
        viewMode: 'List',
        sort: 'Size',
        sortDirection: 'Descending',
        groupDirection: 'Ascending',
        iconSize: '96 px',
        columns: 'Name, Size',
        columnWidths: 'Name 300 px · Size 88 px',
        filter: 'Documents, .txt',
      }
      for (const [k, v] of Object.entries(expect)) assert.equal(await field(page, k), v, k)
      // the folder on screen keeps its own view: the panel is about another folder
      assert.equal(await page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.view.viewMode), 'details')

      await page.locator('[data-testid="folder-view-forget"]').click()
      await waitToast(page, 'Folder view memory removed')
      assert.deepEqual((await calls(page, 'folder_view_clear')).at(-1), { path: LETTERS })
      await page.locator('[data-testid="folder-view-forget"]').waitFor({ state: 'detached' })
      assert.equal(await field(page, 'viewMode'), 'Details')
      assert.equal(await field(page, 'iconSize'), 'Follow view mode')
      assert.equal(await field(page, 'columnWidths'), 'Name 280 px · Type 120 px · Size 88 px · Date modified 152 px')
      assert.equal(await field(page, 'filter'), 'All types')

      const clearAll = page.locator('[data-testid="folder-view-clear-all"]')
      assert.equal(await clearAll.innerText(), 'Clear all (1)')
      await clearAll.click()
      const confirm = page.locator('#vlr-confirm-dialog')
      await confirm.waitFor()
      const text = await confirm.innerText()
      for (const s of ['Clear all folder view memory?', '1 folder has a saved view.', 'Remembered folders fall back to the system or global view. This cannot be undone.']) assert.ok(text.includes(s), s)
      await confirm.locator('.vlr-btn--danger', { hasText: 'Clear all' }).click()
      await waitToast(page, 'All folder view memory cleared')
      assert.deepEqual((await calls(page, 'folder_view_clear')).at(-1), { path: null })
      await page.waitForFunction(() => document.querySelector('[data-testid="folder-view-clear-all"]')?.textContent?.includes('(0)'))
      assert.equal(await clearAll.isDisabled(), true)
    },
  },
  {
    name: 'properties View: for the folder on screen "Reset" applies the global view and stores no grouping; "Save view for this folder" stores the live view',
    async fn({ open }) {
      const { page } = await openDocs(open, { folderViews: { [DOCS]: { viewMode: 'tiles', groupBy: 'size', groupDirection: 'desc', filterCategories: ['image'] } } }, {}, 'photo.jpg')
      await page.waitForFunction(() => window.__VLR_DEBUG__.navigatorStore.view.viewMode === 'tiles')
      // Alt+Enter with nothing selected: the current folder
      await page.locator('[data-testid="nav-list"]').click({ position: { x: 300, y: 400 } })
      await page.keyboard.press('Alt+Enter')
      await page.locator('[data-testid="properties-view"] dl').waitFor()
      assert.equal(await field(page, 'viewMode'), 'Tiles')
      assert.equal(await field(page, 'groupDirection'), 'Descending')
      assert.equal(await field(page, 'filter'), 'Images')

      await page.locator('[data-testid="folder-view-reset"]').click()
      await waitToast(page, 'Folder view reset to defaults')
      assert.deepEqual((await calls(page, 'folder_view_save')).at(-1), { path: DOCS, view: { groupBy: 'none', groupDirection: 'asc', filterCategories: [], filterExtensions: [] } })
      assert.deepEqual(await page.evaluate(view), { viewMode: 'details', sortColumn: 'name', sortDirection: 'asc', groupBy: 'none', groupDirection: 'asc' })
      assert.deepEqual(await page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.typeFilter), { categories: [], extensions: [] })
      assert.equal(await field(page, 'viewMode'), 'Details')

      // the live view changes without being saved; saving from the panel stores it
      await page.evaluate(() => Object.assign(window.__VLR_DEBUG__.navigatorStore.view, { viewMode: 'list', sortColumn: 'modified' }))
      await page.locator('[data-testid="folder-view-save"]').click()
      await waitToast(page, 'Folder view saved')
      assert.deepEqual((await calls(page, 'folder_view_save')).at(-1), {
        path: DOCS,
        view: { viewMode: 'list', sortColumn: 'modified', sortDirection: 'asc', groupBy: 'none', groupDirection: 'asc', filterCategories: [], filterExtensions: [] },
      })
      assert.equal(await field(page, 'sort'), 'Date modified')
    },
  },
  {
    name: 'panes: provider items show rows built in the page (kind, backend, query, magnet) and never ask the native half',
    async fn({ open }) {
      const { page } = await openDocs(open)
      await page.evaluate(() =>
        window.__VLR_FAKE__.setHandler('provider_list', (a) => ({
          uri: a.uri,
          entries: [
            { name: 'Ubuntu ISO', uri: 'dorq://torrents/iso?dn=ubuntu&magnet=magnet%3A%3Fxt%3Durn%3Abtih%3Aabc', isDir: false, size: 2048, modifiedTime: 1765000000000 },
            { name: 'Docs site', uri: 'dorq://browser/bar/1', isDir: false, extra: { url: 'https://example.org' } },
            { name: 'sub', uri: 'dorq://torrents/sub', isDir: true },
          ],
          error: '',
          requiredQuery: [],
        })),
      )
      await page.keyboard.press('Shift+Alt+P')
      await page.keyboard.press('Alt+P')
      await page.locator('[data-testid="address-area"]').click()
      await page.locator('#address-input').fill('dorq://torrents')
      await page.keyboard.press('Enter')
      await item(page, 'Ubuntu ISO').click()
      const details = page.locator('[data-testid="details-pane"] [data-testid="virtual-details"]')
      await details.waitFor()
      const f = (k) => details.locator(`[data-virtual-field="${k}"]`).innerText()
      assert.equal(await f('kind'), 'Remote file')
      assert.equal(await f('backend'), 'torrents')
      assert.equal(await f('size'), '2.0 KB')
      assert.equal(await details.locator('[data-query-key="dn"]').innerText(), 'ubuntu')
      assert.match(await details.locator('[data-testid="virtual-hint"]').innerText(), /^Remote items cannot be previewed locally\. Connection details from the listing are shown below\.$/)
      await page.locator('[data-testid="preview-pane"] [data-testid="virtual-details"]').waitFor()
      const copy = details.locator('[data-testid="copy-magnet"]')
      assert.equal(await copy.innerText(), 'Click to copy magnet link')
      await copy.click()
      await details.locator('[data-testid="copy-magnet"]', { hasText: 'Copied' }).waitFor()

      await item(page, 'Docs site').click()
      await details.locator('[data-virtual-field="kind"]', { hasText: 'Bookmark' }).waitFor()
      await item(page, 'sub').click()
      await details.locator('[data-virtual-field="kind"]', { hasText: 'Remote folder' }).waitFor()
      // Properties of the provider folder on screen
      await page.locator('[data-testid="nav-list"]').click({ position: { x: 300, y: 400 } })
      await page.keyboard.press('Alt+Enter')
      const props = page.locator('#vlr-properties-panel [data-testid="virtual-details"]')
      await props.waitFor()
      assert.equal(await props.locator('[data-virtual-field="kind"]').innerText(), 'Remote connection')
      assert.equal(await page.locator('#vlr-properties-panel [data-testid="properties-view"]').count(), 0)
      assert.equal(await page.locator('#vlr-properties-panel .vlr-btn--accent').count(), 0)
      assert.deepEqual(await calls(page, 'navigator_stat'), [])
      assert.deepEqual(await calls(page, 'preview_load'), [])
    },
  },
  {
    name: 'panes: the guide\'s Properties are rows of the page with the virtual-location hint; Space on provider items toggles the built-in preview',
    async fn({ open }) {
      const { page } = await open('/', {
        answers: { provider_list: { uri: 'dorq://root', entries: [{ name: 'webdav', uri: 'dorq://webdav', isDir: true }], error: '', requiredQuery: [] } },
      })
      await at(page, HOME)
      await page.locator('[data-testid="tree-guide"]').click()
      await page.locator('[data-testid="guide"]').waitFor()
      await page.keyboard.press('Alt+Enter')
      const props = page.locator('#vlr-properties-panel [data-testid="virtual-details"]')
      await props.waitFor()
      assert.equal(await props.locator('[data-virtual-field="kind"]').innerText(), 'Guide page')
      assert.equal(await props.locator('[data-virtual-field="path"]').innerText(), 'vlr://guide')
      assert.equal(
        await props.locator('[data-testid="virtual-hint"]').innerText(),
        "This is a virtual location with no local file. The details below come from the application's own data.",
      )
      await page.keyboard.press('Escape')
      await page.locator('#vlr-properties-panel').waitFor({ state: 'detached' })

      await page.locator('[data-testid="address-area"]').click()
      await page.locator('#address-input').fill('dorq://root')
      await page.keyboard.press('Enter')
      await item(page, 'webdav').click()
      await page.keyboard.press('Space')
      const pane = page.locator('[data-testid="preview-pane"] [data-testid="virtual-details"]')
      await pane.waitFor()
      assert.equal(await pane.locator('[data-virtual-field="kind"]').innerText(), 'Remote connection')
      await page.keyboard.press('Space')
      await pane.waitFor({ state: 'detached' })
      assert.deepEqual(await calls(page, 'preview_bridge_invoke'), [])
    },
  },
]

// A folder's totals that leave out folders the system would not let be read say so: the size is
// a least size and a note says how many folders were left out, in the details and the properties.
itemPanesTests.push({
  name: 'panes: folder totals that leave out unreadable folders read "at least" with how many were left out; complete ones read as they are',
  async fn({ open }) {
    const stat = (unreadable) => ({
      name: 'Letters', path: LETTERS, kind: 'dir', size: 0, modifiedMs: 1765000000000, createdMs: 1765000000000, readonly: false, hidden: false,
      totalSize: 2048, fileCount: 3, dirCount: 4, totalSizeTruncated: false, unreadableDirCount: unreadable, link: null,
    })
    const cases = [
      { lang: 'en', unreadable: 2, size: 'at least 2.0 KB · 3 files · 4 folders', note: 'Folders that could not be read: 2' },
      { lang: 'ja', unreadable: 1, size: '2.0 KB 以上', note: '読み取れなかったフォルダー: 1 個' },
      { lang: 'en', unreadable: 0, size: '2.0 KB · 3 files · 4 folders', note: null },
      { lang: 'fr', unreadable: 0, size: '2,0 KB · ', note: null },
    ]
    for (const c of cases) {
      const { page } = await openDocs(open, { settings: { 'core.language': c.lang }, answers: { navigator_stat: stat(c.unreadable) } })
      await propertiesOf(page, 'Letters')
      const size = await page.locator('[data-testid="properties-size"]').innerText()
      assert.ok(size.startsWith(c.size), `${c.lang}: ${size}`)
      const note = page.locator('[data-testid="properties-unreadable"]')
      if (c.note) assert.equal(await note.innerText(), c.note, c.lang)
      else assert.equal(await note.count(), 0)
      const body = await page.locator('body').innerText()
      assert.doesNotMatch(body, /\bpanes\.[a-zA-Z]+/, c.lang)
      // a look for people when asked (VLR_BROWSER_SHOTS), in light and dark; never a verdict
      if (process.env.VLR_BROWSER_SHOTS && c.note) {
        for (const theme of ['light', 'dark']) {
          await page.evaluate((th) => (document.documentElement.dataset.theme = th), theme)
          await page.screenshot({ path: `${process.env.VLR_BROWSER_SHOTS}/properties-unreadable-${c.lang}-${theme}.png` })
        }
        await page.evaluate(() => (document.documentElement.dataset.theme = 'light'))
      }
      // the details pane beside the listing says the same
      await page.keyboard.press('Escape')
      await item(page, 'Letters').click()
      await page.keyboard.press('Shift+Alt+P')
      const details = page.locator('[data-testid="details-pane"]')
      await details.locator('dl').waitFor()
      const text = await details.innerText()
      if (c.note) assert.ok(text.includes(c.note), `${c.lang} details: ${text}`)
      else assert.doesNotMatch(text, /could not be read/)
    }
  },
})

// The times of an item read as the listing writes them, whatever they are: 0 is 1970-01-01
// 00:00 UTC (files built to be reproducible carry it), a time past 2038 is a date, and only a
// time the file system keeps none of (a birth time on ext2, a time before 1970) is unknown.
itemPanesTests.push({
  name: 'panes: modified and created times read as dates for 0 and past 2038, "Unknown" only where the system has none, in the page\'s language',
  async fn({ open }) {
    const stat = (modifiedMs, createdMs) => ({
      name: 'Letters', path: LETTERS, kind: 'dir', size: 0, modifiedMs, createdMs, readonly: false, hidden: false,
      totalSize: 0, fileCount: 0, dirCount: 0, totalSizeTruncated: false, unreadableDirCount: 0, link: null,
    })
    const cases = [
      { lang: 'en', modifiedMs: 0, createdMs: null, unknown: 'Unknown' },
      { lang: 'de', modifiedMs: 2209032000987, createdMs: 0, unknown: null },
      { lang: 'ja', modifiedMs: null, createdMs: 1765000000000, unknown: '不明' },
    ]
    for (const c of cases) {
      const { page } = await openDocs(open, { settings: { 'core.language': c.lang }, answers: { navigator_stat: stat(c.modifiedMs, c.createdMs) } })
      const written = (ms) =>
        ms === null
          ? c.unknown
          : page.evaluate(
              ([lang, t]) => new Intl.DateTimeFormat(lang, { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' }).format(t),
              [c.lang, ms],
            )
      await propertiesOf(page, 'Letters')
      assert.equal(await page.locator('[data-testid="properties-modified"]').innerText(), await written(c.modifiedMs), `${c.lang} modified`)
      assert.equal(await page.locator('[data-testid="properties-created"]').innerText(), await written(c.createdMs), `${c.lang} created`)
      await page.keyboard.press('Escape')
      await item(page, 'Letters').click()
      await page.keyboard.press('Shift+Alt+P')
      assert.equal(await page.locator('[data-testid="details-modified"]').innerText(), await written(c.modifiedMs), `${c.lang} details`)
    }
  },
})

// A pipe, a socket or a device holds no bytes of its own: its row and its properties say what it
// is, with no size, never "TXT File, 0 B" as if it were an empty file to throw away.
itemPanesTests.push({
  name: 'panes: a named pipe, a socket and a device read as what they are in the row and the properties, with no size; an empty file reads 0 B; sizes take the language\'s decimal sign',
  async fn({ open }) {
    const folders = {
      [DOCS]: [
        { name: 'Letters', kind: 'dir', size: 0, modifiedMs: 1765000000000 },
        { name: 'feed.txt', kind: 'file', special: 'pipe', size: 0, modifiedMs: 1765000000000 },
        { name: 'agent.sock', kind: 'file', special: 'socket', size: 0, modifiedMs: 1765000000000 },
        { name: 'ttyS0', kind: 'file', special: 'charDevice', size: 0, modifiedMs: 1765000000000 },
        { name: 'empty.txt', kind: 'file', size: 0, modifiedMs: 1765000000000 },
      ],
    }
    const cases = [
      { lang: 'en', name: 'feed.txt', type: 'Named pipe', size: '—', free: '42.00 GB' },
      { lang: 'en', name: 'empty.txt', type: 'TXT File', size: '0 B', free: '42.00 GB' },
      { lang: 'de', name: 'agent.sock', type: 'Socket', size: '—', free: '42,00 GB' },
      { lang: 'zh-CN', name: 'ttyS0', type: '字符设备', size: '—', free: '42.00 GB' },
    ]
    for (const c of cases) {
      const { page } = await openDocs(open, { settings: { 'core.language': c.lang }, folders }, {}, c.name)
      const row = item(page, c.name)
      // the free space in the status line is written with the language's decimal sign
      await page.waitForFunction((free) => document.querySelector('[data-testid="status-left"]')?.textContent.includes(free), c.free, { timeout: 5000 })
      assert.equal(await row.locator('.vlr-nav-cell--type').innerText(), c.type, `${c.lang} ${c.name} row type`)
      assert.equal(await row.locator('.vlr-nav-cell--size').innerText(), c.size, `${c.lang} ${c.name} row size`)
      await row.click({ button: 'right' })
      await page.locator('[data-menu-id="properties"]').click()
      await page.locator('[data-testid="properties-panel"]').waitFor()
      const type = await page.locator('[data-testid="properties-type"]').innerText()
      const size = await page.locator('[data-testid="properties-size"]').innerText()
      assert.equal(type, c.type === 'TXT File' ? 'File' : c.type, `${c.lang} ${c.name} properties type`)
      assert.equal(size, c.size, `${c.lang} ${c.name} properties size`)
      assert.doesNotMatch(await page.locator('body').innerText(), /\bnavigator\.type[A-Za-z]+/, c.lang)
      if (c.name === 'feed.txt') {
        // grouped by type, the pipe called feed.txt stands under what its row says, apart from the TXT files
        await page.keyboard.press('Escape')
        await page.click('[data-testid="menu-group"]')
        await page.click('[data-testid="group-menu"] [data-group="type"]')
        const groups = await page.locator('[data-testid="group-header"] .vlr-nav-group__label').allInnerTexts()
        assert.deepEqual(groups, ['Character device', 'File folder', 'Named pipe', 'Socket', 'TXT File'])
        if (process.env.VLR_BROWSER_SHOTS)
          for (const theme of ['light', 'dark']) {
            await page.evaluate((th) => (document.documentElement.dataset.theme = th), theme)
            await page.screenshot({ path: `${process.env.VLR_BROWSER_SHOTS}/group-by-type-pipe-${theme}.png` })
          }
        await page.evaluate(() => (document.documentElement.dataset.theme = 'light'))
        await page.click('[data-testid="menu-group"]')
        await page.click('[data-testid="group-menu"] [data-group="none"]')
      }
      if (process.env.VLR_BROWSER_SHOTS && c.name === 'feed.txt') {
        for (const theme of ['light', 'dark']) {
          await page.evaluate((th) => (document.documentElement.dataset.theme = th), theme)
          await page.screenshot({ path: `${process.env.VLR_BROWSER_SHOTS}/properties-pipe-${c.lang}-${theme}.png` })
        }
      }
    }
  },
})

// A folder's bytes are not in the selected total (it would take a walk of the folder): a selection
// holding one says its size counts the files alone, never "1 selected (0 B)" for a full folder.
itemPanesTests.push({
  name: 'panes: the selected total says it counts the files alone when the selection holds a folder, in the status line and the details pane',
  async fn({ open }) {
    const folders = {
      [DOCS]: [
        { name: 'Letters', kind: 'dir', size: 0, modifiedMs: 1765000000000 },
        { name: 'a.txt', kind: 'file', size: 1536, modifiedMs: 1765000000000 },
        { name: 'b.txt', kind: 'file', size: 512, modifiedMs: 1765000000000 },
      ],
    }
    const cases = [
      { lang: 'en', pick: ['Letters'], status: '1 selected (files: 0 B)', details: null },
      { lang: 'en', pick: ['a.txt', 'b.txt'], status: '2 selected (2.0 KB)', details: '2 items · 2.0 KB' },
      { lang: 'de', pick: ['Letters', 'a.txt'], status: '2 ausgewählt (Dateien: 1,5 KB)', details: '2 Elemente · Dateien: 1,5 KB' },
      { lang: 'ja', pick: ['Letters', 'b.txt'], status: '2 個選択 (ファイル: 512 B)', details: '2 個の項目 · ファイル: 512 B' },
    ]
    for (const c of cases) {
      const { page } = await openDocs(open, { settings: { 'core.language': c.lang }, folders })
      await item(page, c.pick[0]).click()
      for (const name of c.pick.slice(1)) await item(page, name).click({ modifiers: ['Control'] })
      const status = page.locator('[data-testid="status-left"]')
      await page.waitForFunction((want) => document.querySelector('[data-testid="status-left"]')?.textContent.includes(want), c.status, { timeout: 5000 }).catch(() => null)
      assert.ok((await status.innerText()).includes(c.status), `${c.lang} ${c.pick}: ${await status.innerText()}`)
      if (c.details) {
        await page.keyboard.press('Shift+Alt+P')
        const pane = page.locator('[data-testid="details-pane"]')
        await pane.waitFor()
        await page.waitForFunction((want) => document.querySelector('[data-testid="details-pane"]')?.textContent.includes(want), c.details, { timeout: 5000 }).catch(() => null)
        assert.ok((await pane.innerText()).includes(c.details), `${c.lang} details: ${await pane.innerText()}`)
      }
      if (process.env.VLR_BROWSER_SHOTS && c.lang === 'de') {
        for (const theme of ['light', 'dark']) {
          await page.evaluate((th) => (document.documentElement.dataset.theme = th), theme)
          await page.screenshot({ path: `${process.env.VLR_BROWSER_SHOTS}/selected-files-${c.lang}-${theme}.png` })
        }
      }
    }
  },
})

// A folder the system would not list (no read permission for the person) comes with no
// counts: the pane says its contents could not be read, never that it is empty.
itemPanesTests.push({
  name: 'preview pane: a folder that cannot be listed is told as unreadable, not as 0 files and 0 folders',
  async fn({ open }) {
    const { page } = await openDocs(open)
    const folder = (fileCount, dirCount) => ({ kind: 'dir', path: LETTERS, text: null, dataUrl: null, truncated: false, error: null, link: null, dir: { fileCount, dirCount, modifiedMs: 1765000000000, createdMs: null } })
    const pane = page.locator('[data-testid="preview-pane"]')
    await page.keyboard.press('Alt+P')
    await pane.waitFor()
    for (const [counts, want] of [[[null, null], 'The contents of this folder could not be read'], [[0, 0], '0 files · 0 folders'], [[3, 1], '3 files · 1 folders']]) {
      await page.evaluate((answer) => window.__VLR_FAKE__.setHandler('preview_load', () => answer), folder(...counts))
      await item(page, 'cv.docx').click()
      await item(page, 'Letters').click()
      await page.waitForFunction((w) => document.querySelector('[data-testid="preview-pane"]')?.innerText.includes(w), want, { timeout: 5000 }).catch(() => null)
      const text = await pane.innerText()
      assert.ok(text.includes(want), `${counts}: ${text}`)
      if (want !== '0 files · 0 folders') assert.ok(!text.includes('0 files'), `${counts}: ${text}`)
    }
  },
})

// What the native half answers for a file the pane does not show is said in the page's language.
itemPanesTests.push({
  name: 'preview pane: "Not a file", "Binary file" and an image too large are said in German',
  async fn({ open }) {
    const { page } = await openDocs(open, { settings: { 'core.language': 'de' } })
    const pane = page.locator('[data-testid="preview-pane"]')
    await page.keyboard.press('Alt+P')
    await pane.waitFor()
    const cases = [
      ['Not a file', false, 'Keine Datei'],
      ['Binary file', false, 'Binärdatei'],
      ['Image too large for preview (max 8 MB)', true, 'Bild zu groß für die Vorschau (max. 8 MB)'],
    ]
    for (const [error, truncated, want] of cases) {
      await page.evaluate(([e, tr]) => window.__VLR_FAKE__.setHandler('preview_load', (a) => ({ kind: 'unsupported', path: a.path, text: null, dataUrl: null, truncated: tr, error: e, link: null, dir: null })), [error, truncated])
      await item(page, 'Letters').click()
      await item(page, 'cv.docx').click()
      await page.waitForFunction((w) => document.querySelector('[data-testid="preview-pane"] .vlr-pane__error')?.innerText === w, want, { timeout: 5000 }).catch(() => null)
      assert.equal(await page.locator('[data-testid="preview-pane"] .vlr-pane__error').innerText(), want)
    }
  },
})
