// Folder tree, second pane and drops onto folders, on the fake bridge's file system.
import assert from 'node:assert/strict'

const HOME = '/home/demo'
const at = (page, path) => page.waitForFunction((p) => window.__VLR_DEBUG__.navigatorStore.currentPath === p && !window.__VLR_DEBUG__.navigatorStore.loading, path, { timeout: 5000 })
const calls = (page, name) => page.evaluate((n) => window.__VLR_FAKE__.callsOf(n).map((c) => c.args), name)
const names = (page, id) => page.locator(`[data-testid="${id}"]`).allInnerTexts()

async function openNav(open, config = {}, opts = {}) {
  const r = await open('/', config, opts)
  await at(r.page, HOME)
  await r.page.locator('[data-testid="nav-item"]').first().waitFor()
  return r
}

/** Fires a drop on the element as the web view does, with the given data and keys. */
async function drop(page, selector, data, keys = {}) {
  await page.locator(selector).first().evaluate(
    (el, { data, keys }) => {
      const dt = new DataTransfer()
      for (const [type, value] of Object.entries(data)) dt.setData(type, value)
      const init = { bubbles: true, cancelable: true, dataTransfer: dt, clientX: 100, clientY: 100, ...keys }
      el.dispatchEvent(new DragEvent('dragover', init))
      el.dispatchEvent(new DragEvent('drop', init))
    },
    { data, keys },
  )
}

export const navigatorPanesTests = [
  {
    name: 'navigator tree: volumes under the root, folders only and sorted, opened on click with the current branch marked',
    async fn({ open }) {
      const { page } = await openNav(open, { networkShares: [] })
      const tree = page.locator('[data-testid="folder-tree-view"]')
      await tree.locator('[data-testid="tree-branch"][data-path="/"]').waitFor()
      assert.deepEqual(await tree.locator('[data-testid="tree-branch"]').allInnerTexts(), ['System (/)'])
      await tree.locator('[data-path="/"] [data-testid="tree-twisty"]').click()
      await tree.locator('[data-testid="tree-branch"][data-path="/etc"]').waitFor()
      assert.deepEqual((await tree.locator('[data-testid="tree-branch"]').allInnerTexts()).slice(1), ['etc', 'home', 'tmp'])
      // a folder with files only shows "Empty"; the branch asks for folders once
      await tree.locator('[data-path="/etc"] [data-testid="tree-twisty"]').click()
      await tree.getByText('Empty').waitFor()
      await tree.locator('[data-path="/etc"] [data-testid="tree-twisty"]').click()
      await tree.locator('[data-path="/etc"] [data-testid="tree-twisty"]').click()
      assert.equal((await calls(page, 'navigator_list')).filter((a) => a.path === '/etc').length, 1)
      await tree.locator('[data-testid="tree-branch"][data-path="/etc"]').click()
      await at(page, '/etc')
      assert.equal(await tree.locator('.vlr-tree__row.is-current').getAttribute('data-path'), '/etc')
      await tree.locator('[data-testid="tree-network"]').click()
      await tree.getByText('No network shares found').waitFor()
      await tree.locator('[data-testid="tree-guide"]').click()
      await page.locator('[data-testid="guide"]').waitFor()
    },
  },
  {
    name: 'navigator tree: a volume or share mounted or unmounted while the window is open appears in or leaves the tree',
    async fn({ open }) {
      const { page } = await openNav(open, { networkShares: [] })
      const tree = page.locator('[data-testid="folder-tree-view"]')
      await tree.locator('[data-testid="tree-branch"][data-path="/"]').waitFor()
      await tree.locator('[data-testid="tree-network"]').click()
      await tree.getByText('No network shares found').waitFor()
      const changed = (drives, shares) =>
        page.evaluate(([drives, shares]) => {
          const fake = window.__VLR_FAKE__
          fake.setHandler('navigator_list_drives', () => drives)
          fake.setHandler('navigator_network_shares', () => shares)
          fake.emit('navigator://volumes-changed', null)
        }, [drives, shares])
      const root = { letter: '/', path: '/', label: 'System', kind: 'fixed' }
      const stick = { letter: 'USB', path: '/media/demo/USB', label: 'USB', kind: 'removable' }
      await changed([root, stick], [{ name: 'team', path: '/mnt/team' }])
      await tree.locator('[data-testid="tree-branch"][data-path="/mnt/team"]').waitFor()
      await tree.locator('[data-testid="tree-branch"][data-path="/media/demo/USB"]').waitFor()
      assert.deepEqual(await tree.locator('[data-testid="tree-branch"]').allInnerTexts(), ['System (/)', 'Removable volume (USB)', 'team'])
      // closed, the share list is read again when next opened
      await tree.locator('[data-testid="tree-network"]').click()
      await changed([root], [])
      await tree.locator('[data-testid="tree-branch"][data-path="/media/demo/USB"]').waitFor({ state: 'detached' })
      await tree.locator('[data-testid="tree-network"]').click()
      await tree.getByText('No network shares found').waitFor()
      assert.deepEqual(await tree.locator('[data-testid="tree-branch"]').allInnerTexts(), ['System (/)'])
    },
  },
  {
    name: 'navigator panes: the second pane lists a folder of its own; its double clicks never move the first pane',
    async fn({ open }) {
      const { page } = await openNav(open)
      await page.click('[data-testid="nav-dual-pane"]')
      await page.locator('[data-testid="secondary-item"]').first().waitFor()
      assert.equal(await page.locator('[data-testid="secondary-path"]').innerText(), HOME)
      await page.locator('[data-testid="secondary-item"]', { hasText: 'Documents' }).dblclick()
      await page.locator('[data-testid="secondary-path"]', { hasText: `${HOME}/Documents` }).waitFor()
      assert.deepEqual(await names(page, 'secondary-name'), ['Letters', 'budget.xlsx', 'cv.docx', 'photo.jpg'])
      assert.equal(await page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.currentPath), HOME)
      // the pane follows the view's sorting; Up goes to the parent
      await page.click('[data-testid="list-header"] [data-col="size"]')
      await page.waitForFunction(() => document.querySelector('[data-testid="secondary-name"]:nth-child(2)') !== null)
      assert.deepEqual(await names(page, 'secondary-name'), ['Letters', 'cv.docx', 'budget.xlsx', 'photo.jpg'])
      await page.click('[data-testid="secondary-up"]')
      await page.locator('[data-testid="secondary-path"]', { hasText: /^\/home\/demo$/ }).waitFor()
      // above a folder at the top of the file system comes the root, and there Up rests
      await page.click('[data-testid="secondary-up"]')
      await page.locator('[data-testid="secondary-path"]', { hasText: /^\/home$/ }).waitFor()
      await page.click('[data-testid="secondary-up"]')
      await page.locator('[data-testid="secondary-path"]', { hasText: /^\/$/ }).waitFor()
      assert.equal(await page.locator('[data-testid="secondary-up"]').isDisabled(), true)
      await page.locator('[data-testid="secondary-item"]', { hasText: 'home' }).dblclick()
      await page.locator('[data-testid="secondary-item"]', { hasText: 'demo' }).dblclick()
      await page.locator('[data-testid="secondary-path"]', { hasText: /^\/home\/demo$/ }).waitFor()
      // the window's minimum size follows the two panes, and goes back with one
      assert.deepEqual(await page.evaluate(() => window.__VLR_FAKE__.state.minSize), { width: 720, height: 400 })
      await page.click('[data-testid="secondary-close"]')
      await page.locator('[data-testid="secondary-pane"]').waitFor({ state: 'detached' })
      assert.deepEqual(await page.evaluate(() => window.__VLR_FAKE__.state.minSize), { width: 330, height: 400 })
    },
  },
  {
    name: 'navigator links: "Copy as link" and an Alt drop name what pasting makes on each system (symbolic links on Linux)',
    async fn({ open }) {
      const cases = [
        ['linux', '/home/demo', 'Copied as link — pasting will create symbolic links', 'Created 1 symbolic link in Downloads'],
        ['macos', '/Users/demo', 'Copied as link — pasting will create symbolic links', 'Created 1 shortcut in Downloads'],
      ]
      for (const [os, home, copied, dropped] of cases) {
        const { page } = await open('/', { os })
        await at(page, home)
        await page.locator(`[data-testid="nav-item"][data-path="${home}/notes.txt"]`).click({ button: 'right' })
        await page.locator('[data-menu-id="copyLink"]').click()
        await page.locator('.vlr-toast', { hasText: copied }).waitFor()
        assert.equal(await page.locator('.vlr-toast', { hasText: 'shortcut' }).count(), 0, os)
        await page.click('[data-testid="nav-dual-pane"]')
        await page.locator('[data-testid="secondary-item"]', { hasText: 'Downloads' }).dblclick()
        await page.locator('[data-testid="secondary-path"]', { hasText: 'Downloads' }).waitFor()
        await drop(page, '[data-testid="secondary-list"]', { 'text/uri-list': `file://${home}/report.pdf` }, { altKey: true })
        await page.locator('.vlr-toast', { hasText: dropped }).waitFor()
        await page.close()
      }
    },
  },
  {
    name: 'navigator drops: between panes, onto folders and from outside; mode from the keys; a move into the same folder is refused',
    async fn({ open }) {
      const { page } = await openNav(open)
      await page.click('[data-testid="nav-dual-pane"]')
      await page.locator('[data-testid="secondary-item"]', { hasText: 'Downloads' }).dblclick()
      await page.locator('[data-testid="secondary-path"]', { hasText: 'Downloads' }).waitFor()
      const ours = (paths) => ({ 'application/x-vlr-paths': JSON.stringify(paths) })
      // two files of the first pane dropped on the second pane's background: copied there, both panes listed again
      await drop(page, '[data-testid="secondary-list"]', ours([`${HOME}/notes.txt`, `${HOME}/README`]))
      await page.locator('[data-testid="secondary-name"]', { hasText: 'notes.txt' }).waitFor()
      // the transfer of the file actions: one command per item, under one task
      const copied = await calls(page, 'file_ops_copy')
      assert.deepEqual(copied.map((c) => [c.sources, c.destDir, c.conflict]), [
        [[`${HOME}/notes.txt`], `${HOME}/Downloads`, 'keep'],
        [[`${HOME}/README`], `${HOME}/Downloads`, 'keep'],
      ])
      assert.ok(copied[0].taskId && copied[0].taskId === copied[1].taskId)
      await page.locator('.vlr-toast', { hasText: 'Copied 2 items into Downloads' }).waitFor()
      // Shift moves; onto a folder row of the first pane
      await drop(page, '[data-testid="nav-item"][data-path="/home/demo/Projects"]', ours([`${HOME}/Downloads/setup.sh`]), { shiftKey: true })
      await page.locator('.vlr-toast', { hasText: 'Moved 1 item into Projects' }).waitFor()
      const moved = (await calls(page, 'file_ops_move')).at(-1)
      assert.deepEqual([moved.sources, moved.destDir], [[`${HOME}/Downloads/setup.sh`], `${HOME}/Projects`])
      await page.waitForFunction(() => ![...document.querySelectorAll('[data-testid="secondary-name"]')].some((e) => e.textContent === 'setup.sh'))
      // a move of items onto the folder that holds them does nothing
      const moves = (await calls(page, 'file_ops_move')).length
      await drop(page, '[data-testid="nav-list"]', ours([`${HOME}/notes.txt`, `${HOME}/Zeta.md`]), { shiftKey: true })
      await page.waitForTimeout(150)
      assert.equal((await calls(page, 'file_ops_move')).length, moves)
      // from outside: file URLs decoded ("+" kept), comments and other schemes skipped, duplicates once; Alt links
      await drop(page, '[data-testid="secondary-list"]', {
        'text/uri-list': `# dragged\r\nfile:///home/demo/Documents/cv.docx\r\nfile:///home/demo/a%20b+c.txt\r\nhttps://example.invalid/x\r\nfile://localhost/home/demo/Documents/cv.docx\r\n`,
      })
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('file_ops_copy').length === 4)
      assert.deepEqual((await calls(page, 'file_ops_copy')).slice(-2).flatMap((c) => c.sources), [`${HOME}/Documents/cv.docx`, `${HOME}/a b+c.txt`])
      await drop(page, '[data-testid="secondary-list"]', { 'text/uri-list': 'file:///home/demo/report.pdf' }, { altKey: true })
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('file_ops_create_shortcuts').length === 1)
      // links made on Linux are symbolic links, and the toast calls them so
      await page.locator('.vlr-toast', { hasText: 'Created 1 symbolic link in Downloads' }).waitFor()
      // never onto the guide
      await page.click('[data-testid="tree-guide"]')
      await page.locator('[data-testid="guide"]').waitFor()
      const before = (await calls(page, 'file_ops_copy')).length
      await drop(page, '[data-testid="guide"]', ours([`${HOME}/notes.txt`]))
      await page.waitForTimeout(100)
      assert.equal((await calls(page, 'file_ops_copy')).length, before)
    },
  },
  {
    name: 'navigator drops: a copy onto the folder that holds the item asks about the conflict; "Keep both" lands a copy that undo takes away',
    async fn({ open }) {
      const { page } = await openNav(open)
      const ours = (paths) => ({ 'application/x-vlr-paths': JSON.stringify(paths) })
      await drop(page, '[data-testid="nav-list"]', ours([`${HOME}/notes.txt`]), { ctrlKey: true })
      const dialog = page.locator('#vlr-conflict-dialog')
      await dialog.waitFor()
      assert.match(await dialog.innerText(), /"notes\.txt" already exists/)
      await dialog.getByRole('button', { name: 'Keep both' }).click()
      await page.locator('.vlr-toast', { hasText: 'Copied 1 item into demo' }).waitFor()
      await page.locator('[data-testid="item-name"]', { hasText: 'notes (2).txt' }).waitFor()
      await page.keyboard.press('Control+z')
      await page.waitForFunction(() => ![...document.querySelectorAll('[data-testid="item-name"]')].some((e) => e.textContent === 'notes (2).txt'))
      // "Cancel" in the question: nothing copied, the failure is said
      const before = (await calls(page, 'file_ops_copy')).length
      await drop(page, '[data-testid="nav-list"]', ours([`${HOME}/notes.txt`]), { ctrlKey: true })
      await dialog.getByRole('button', { name: 'Cancel' }).click()
      await page.waitForTimeout(100)
      assert.equal((await calls(page, 'file_ops_copy')).length, before)
    },
  },
  {
    name: 'navigator drops: a copy the disk has no room for says why, and skipped it is toasted as left out, never as copied',
    async fn({ open }) {
      const full = { ok: false, paths: [], error: 'Failed to write destination file: No space left on device (os error 28)', errorCode: 'io_failed', errorParams: null, errorClass: 'disk-full', cancelled: false }
      const { page } = await openNav(open, { answers: { file_ops_copy: full } })
      const ours = (paths) => ({ 'application/x-vlr-paths': JSON.stringify(paths) })
      await drop(page, '[data-testid="nav-item"][data-path="/home/demo/Projects"]', ours([`${HOME}/notes.txt`]), { ctrlKey: true })
      const dialog = page.locator('#vlr-transfer-error-dialog')
      await dialog.waitFor()
      assert.equal(await dialog.locator('[data-testid="transfer-error-reason"]').innerText(), 'There is not enough free space at the destination.')
      await dialog.getByRole('button', { name: 'Skip' }).click()
      await page.locator('.vlr-toast', { hasText: 'Skipped 1 item(s) that could not be copied or moved.' }).waitFor()
      assert.deepEqual(await page.locator('.vlr-toast--success').allInnerTexts(), [])
      const task = await page.evaluate(() => JSON.parse(localStorage.getItem('vlr.taskCenter.tasks.v1'))[0])
      assert.deepEqual([task.kind, task.status, task.resultCount], ['copy', 'failed', 0])
    },
  },
  {
    name: 'navigator: Ctrl with the wheel steps through icon sizes and is stored; window focus lists the folders again, at most once per 400 ms',
    async fn({ open }) {
      const { page } = await openNav(open)
      const list = page.locator('[data-testid="nav-list"]')
      await list.hover()
      await page.keyboard.down('Control')
      await page.mouse.wheel(0, -100)
      await page.locator('.vlr-nav-list--iconsMedium').waitFor()
      await page.mouse.wheel(0, -100)
      await page.locator('.vlr-nav-list--iconsLarge').waitFor()
      await page.keyboard.up('Control')
      // a plain wheel scrolls and changes nothing
      await page.mouse.wheel(0, -100)
      await page.waitForTimeout(50)
      assert.equal(await page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.view.viewMode), 'iconsLarge')
      const patches = (await calls(page, 'settings_set')).map((a) => a.patch['core.navigatorViewMode'])
      assert.deepEqual(patches, ['iconsMedium', 'iconsLarge'])
      const lists = async () => (await calls(page, 'navigator_list')).filter((a) => a.path === HOME).length
      const before = await lists()
      // a listing or a focus younger than 400 ms is not repeated: let the opening's own age past that
      await page.waitForTimeout(450)
      await page.evaluate(() => {
        window.dispatchEvent(new Event('focus'))
        window.dispatchEvent(new Event('focus'))
      })
      await page.waitForFunction((n) => window.__VLR_FAKE__.callsOf('navigator_list').filter((c) => c.args.path === '/home/demo').length > n, before)
      await page.waitForTimeout(100)
      assert.equal(await lists(), before + 1)
    },
  },
  {
    name: 'navigator breadcrumbs: a chevron lists the folders of its crumb and opens one; the root chevron lists Home and the volumes',
    async fn({ open }) {
      const { page } = await openNav(open)
      const chevrons = page.locator('[data-testid="crumb-chevron"]')
      // crumbs: Computer > home > demo, then the chevron of the last crumb
      assert.equal(await chevrons.count(), 3)
      await chevrons.nth(2).click()
      const menu = page.locator('[data-testid="crumb-menu"]')
      await menu.locator('button').first().waitFor()
      assert.deepEqual(await menu.locator('button').allInnerTexts(), ['Desktop', 'Documents', 'Downloads', 'Pictures', 'Projects'])
      await menu.locator('button', { hasText: 'Documents' }).click()
      await at(page, `${HOME}/Documents`)
      await page.locator('[data-testid="crumb-menu"]').waitFor({ state: 'detached' })
      // Letters has no folders
      await page.locator('[data-testid="nav-item"]', { hasText: 'Letters' }).dblclick()
      await at(page, `${HOME}/Documents/Letters`)
      await page.locator('[data-testid="crumb-chevron"]').last().click()
      await menu.getByText('No folders here').waitFor()
      await page.locator('[data-testid="nav-list"]').click({ position: { x: 300, y: 300 } })
      await menu.waitFor({ state: 'detached' })
      await chevrons.first().click()
      await menu.locator('button').first().waitFor()
      assert.deepEqual(await menu.locator('button').allInnerTexts(), ['Home', 'Volume: System'])
      await menu.locator('button', { hasText: 'Home' }).click()
      await at(page, HOME)
    },
  },
  {
    name: 'navigator breadcrumbs: the root chevron\'s Home opens the default location byte for byte, else the home folder',
    async fn({ open }) {
      const cases = [
        // [core.defaultLocation, the folder Home opens]
        ['', HOME],
        ['   ', HOME],
        [`${HOME}/Documents`, `${HOME}/Documents`],
        [`${HOME}/ Work `, `${HOME}/ Work `],
        [`${HOME}/Work `, `${HOME}/Work `],
      ]
      for (const [configured, opens] of cases) {
        const folders = { [`${HOME}/ Work `]: [{ name: 'a.txt', kind: 'file', size: 1 }], [`${HOME}/Work `]: [{ name: 'b.txt', kind: 'file', size: 1 }], [`${HOME}/Work`]: [{ name: 'c.txt', kind: 'file', size: 1 }] }
        const { page } = await openNav(open, { settings: { 'core.defaultLocation': configured }, folders })
        await page.locator('[data-testid="crumb-chevron"]').first().click()
        const home = page.locator('[data-testid="crumb-menu"] button', { hasText: 'Home' })
        await home.waitFor()
        assert.equal(await home.getAttribute('title'), opens, `${JSON.stringify(configured)}: Home names the folder`)
        await home.click()
        if (opens !== HOME) await at(page, opens)
        assert.equal(await page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.currentPath), opens, `${JSON.stringify(configured)}: Home opens it`)
        await page.close()
      }
    },
  },
  {
    name: 'navigator tabs: the context menu closes the tabs to the right or the others, duplicates a tab and opens it in the second pane',
    async fn({ open }) {
      const tab = (id, path) => [{ id, name: '', path, type: 'directory' }]
      const openState = { tabGroups: [tab('t1', '/etc'), tab('t2', `${HOME}/Downloads`), tab('t3', `${HOME}/Projects`)], currentTabGroupIndex: 1, currentTabIndex: 0 }
      const { page } = await open('/', { workGroups: { workGroups: [{ id: 'wg', name: 'Default', isDefault: true, memberPaths: [], openState }], activeWorkGroupId: 'wg', pinnedTab: null } })
      await at(page, `${HOME}/Downloads`)
      const tabs = () => page.locator('[data-testid="nav-tab"]').evaluateAll((els) => els.map((e) => e.title))
      const menu = page.locator('[data-testid="tab-menu"]')
      await page.locator('[data-testid="nav-tab"]').nth(0).click({ button: 'right' })
      await menu.locator('[data-action="right"]').click()
      await at(page, '/etc')
      assert.deepEqual(await tabs(), ['/etc'])
      await page.locator('[data-testid="nav-tab"]').nth(0).click({ button: 'right' })
      assert.equal(await menu.locator('[data-action="others"]').count(), 0)
      await menu.locator('[data-action="duplicate"]').click()
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="nav-tab"]').length === 2)
      await page.locator('[data-testid="nav-tab"]').nth(0).click({ button: 'right' })
      await menu.locator('[data-action="others"]').click()
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="nav-tab"]').length === 1)
      await page.locator('[data-testid="nav-tab"]').nth(0).click({ button: 'right' })
      await menu.locator('[data-action="second"]').click()
      await page.locator('[data-testid="secondary-path"]', { hasText: /^\/etc$/ }).waitFor()
      // the open state is saved a moment after the last change: one tab group, the second pane added none
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('work_groups_save_open_state').at(-1)?.args.liveOpenState.tabGroups.length === 1)
    },
  },
  {
    name: 'navigator: a provider location that needs query keys asks for them and lists with the values applied',
    async fn({ open }) {
      const { page } = await openNav(open)
      await page.evaluate(() =>
        window.__VLR_FAKE__.setHandler('provider_list', (a) => {
          const uri = String(a.uri)
          // the parameters come as the native side writes them
          if (!/[?&]q=/.test(uri)) return { uri, entries: [], error: 'Missing query: q', requiredQuery: [{ key: 'q', label: 'Query', required: true }, { key: 'site', required: false }] }
          return { uri, entries: [{ name: 'result one', uri: 'dorq://web/r1', isDir: false, size: 3, modifiedTime: 0 }], error: '', requiredQuery: [] }
        }),
      )
      await page.locator('[data-testid="address-area"]').click()
      await page.locator('#address-input').fill('DORQ://Web/')
      await page.keyboard.press('Enter')
      const bar = page.locator('[data-testid="provider-query"]')
      await bar.waitFor()
      assert.equal(await page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.currentPath), 'dorq://web')
      // a note that only says the query is missing is not repeated above the fields
      assert.equal(await bar.locator('[role="alert"]').count(), 0)
      await bar.locator('[data-key="q"]').fill('cats & dogs')
      await bar.locator('[data-testid="provider-query-apply"]').click()
      await page.locator('[data-testid="item-name"]', { hasText: 'result one' }).waitFor()
      assert.equal(await page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.currentPath), 'dorq://web?q=cats%20%26%20dogs')
      await bar.waitFor({ state: 'detached' })
    },
  },
  {
    name: 'navigator marquee: a rectangle from the background selects the rows it crosses; Ctrl adds to the selection; a plain click clears it',
    async fn({ open }) {
      const { page } = await openNav(open)
      const list = await page.locator('[data-testid="nav-list"]').boundingBox()
      const row = async (name) => page.locator(`[data-testid="nav-item"]:has([data-testid="item-name"]:text-is("${name}"))`).boundingBox()
      const selection = () => page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.selection.map((p) => p.slice(p.lastIndexOf('/') + 1)))
      const x = list.x + list.width / 2
      const fromY = list.y + list.height - 10
      const notes = await row('notes.txt')
      await page.mouse.move(x, fromY)
      await page.mouse.down()
      await page.mouse.move(x + 30, notes.y + 5, { steps: 4 })
      await page.locator('[data-testid="marquee"]').waitFor()
      await page.mouse.up()
      await page.locator('[data-testid="marquee"]').waitFor({ state: 'detached' })
      assert.deepEqual(await selection(), ['notes.txt', 'README', 'report.pdf', 'unknown.bin', 'Zeta.md'])
      // with Ctrl held the rows crossed join what was selected
      await page.locator('[data-testid="nav-item"]:has([data-testid="item-name"]:text-is("Documents"))').click()
      const unknown = await row('unknown.bin')
      await page.keyboard.down('Control')
      await page.mouse.move(x, fromY)
      await page.mouse.down()
      await page.mouse.move(x + 20, unknown.y + 5, { steps: 3 })
      await page.mouse.up()
      await page.keyboard.up('Control')
      assert.deepEqual(await selection(), ['Documents', 'unknown.bin', 'Zeta.md'])
      await page.mouse.click(x, fromY)
      assert.deepEqual(await selection(), [])
    },
  },
]

navigatorPanesTests.push({
  name: 'navigator panes: the second pane takes the folder filter, drills through on its own, draws system icons and shares the row component',
  async fn({ open }) {
    const { page } = await openNav(open, { folders: { '/deep': [{ name: 'sub', kind: 'dir' }, { name: 'top.txt', kind: 'file', size: 1 }] }, bigFolders: { '/deep/sub': 3000 } })
    await page.click('[data-testid="nav-dual-pane"]')
    await page.locator('[data-testid="secondary-item"]').first().waitFor()
    // system icons for the second pane's rows, in its own row markup
    await page.locator('[data-testid="secondary-item"][data-path="/home/demo/Documents"] [data-testid="item-icon"]:visible').waitFor()
    // the shared filter query searches both folders; each pane lists its own matches
    await page.locator('[data-testid="secondary-item"]', { hasText: 'Documents' }).dblclick()
    await page.locator('[data-testid="secondary-path"]', { hasText: `${HOME}/Documents` }).waitFor()
    await page.click('[data-testid="nav-filter-toggle"]')
    await page.locator('[data-testid="navigator-folder-filter"]').fill('letter')
    await page.locator('[data-testid="secondary-matches"]', { hasText: '3 matches' }).waitFor()
    assert.deepEqual(await names(page, 'secondary-name'), ['Letters', 'letter-1.txt', 'letter-2.txt'])
    const searched = (await calls(page, 'navigator_search')).map((a) => a.path).sort()
    assert.deepEqual(searched, [HOME, `${HOME}/Documents`])
    // each pane searches under a key of its own
    const keys = (await calls(page, 'navigator_search')).map((a) => a.searchId.split(':')[0]).sort()
    assert.deepEqual(keys, ['primary', 'secondary'])
    await page.locator('[data-testid="navigator-folder-filter"]').fill('nothing-like-this')
    await page.locator('[data-testid="secondary-search-empty"] button', { hasText: 'Clear search' }).click()
    assert.deepEqual(await names(page, 'secondary-name'), ['Letters', 'budget.xlsx', 'cv.docx', 'photo.jpg'])
    // a query and then a new folder in the second pane: the shared query is cleared
    await page.locator('[data-testid="navigator-folder-filter"]').fill('cv')
    await page.locator('[data-testid="secondary-matches"]', { hasText: '1 match' }).waitFor()
    await page.locator('[data-testid="secondary-item"]', { hasText: 'cv.docx' }).waitFor()
    await page.click('[data-testid="secondary-up"]')
    await page.locator('[data-testid="secondary-path"]', { hasText: /^\/home\/demo$/ }).waitFor()
    assert.equal(await page.locator('[data-testid="navigator-folder-filter"]').inputValue(), '')
    await page.locator('[data-testid="secondary-matches"]').waitFor({ state: 'detached' })
    // drill-through acts on the active pane: the second pane opens on /deep and a press there makes it active
    await page.click('[data-testid="secondary-close"]')
    await page.locator('[data-testid="address-area"]').click()
    await page.locator('#address-input').fill('/deep')
    await page.keyboard.press('Enter')
    await at(page, '/deep')
    await page.click('[data-testid="nav-dual-pane"]')
    await page.locator('[data-testid="secondary-path"]', { hasText: '/deep' }).waitFor()
    await page.click('[data-testid="secondary-path"]')
    await page.click('[data-testid="menu-drill"]')
    await page.click('[data-testid="drill-menu"] [data-depth="2"]')
    await page.locator('[data-testid="secondary-drill-banner"]', { hasText: 'Showing the first 2000 items — more results are available.' }).waitFor()
    assert.equal(await page.locator('[data-testid="drill-banner"]').count(), 0, 'the primary pane is not drilled')
    assert.deepEqual((await names(page, 'secondary-name')).slice(0, 2), ['sub', 'sub/file-000000.txt'])
    await page.click('[data-testid="secondary-drill-more"]')
    await page.locator('[data-testid="secondary-drill-more"]').waitFor({ state: 'detached' })
    assert.equal((await page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.entries.length)), 2, 'the primary pane still lists /deep itself')
    assert.deepEqual((await calls(page, 'navigator_drill_list')).map((a) => [a.path, a.depth, a.limit]), [['/deep', 2, 2000], ['/deep', 2, 4000]])
    // into a folder inside the root keeps it on, and so does Up back to the root
    await page.locator('[data-testid="secondary-item"]:has([data-testid="secondary-name"]:text-is("sub"))').dblclick()
    await page.locator('[data-testid="secondary-path"]', { hasText: '/deep/sub' }).waitFor()
    await page.locator('[data-testid="secondary-drill-banner"]').waitFor()
    await page.click('[data-testid="secondary-up"]')
    await page.locator('[data-testid="secondary-path"]', { hasText: /^\/deep$/ }).waitFor()
    await page.locator('[data-testid="secondary-drill-banner"]').waitFor()
    // the chip next to the pane's path turns it off; the pane lists its folder again
    await page.click('[data-testid="secondary-drill-banner"] .vlr-nav-drill__chip')
    await page.locator('[data-testid="secondary-drill-banner"]').waitFor({ state: 'detached' })
    assert.deepEqual(await names(page, 'secondary-name'), ['sub', 'top.txt'])
    assert.equal(await page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.drill.enabled), false)
  },
})

navigatorPanesTests.push({
  name: 'navigator panes: a file action in the first pane lists the second pane again when it shows the same folder',
  async fn({ open }) {
    const { page } = await openNav(open, { settings: { 'power.confirmBeforeDelete': false } })
    await page.click('[data-testid="nav-dual-pane"]')
    await page.locator('[data-testid="secondary-item"]', { hasText: 'notes.txt' }).waitFor()
    assert.equal(await page.locator('[data-testid="secondary-path"]').innerText(), HOME)
    await page.locator('[data-testid="nav-item"]', { hasText: 'notes.txt' }).click()
    await page.keyboard.press('Delete')
    await page.waitForFunction(() => ![...document.querySelectorAll('[data-testid="item-name"]')].some((e) => e.textContent === 'notes.txt'))
    await page.waitForFunction(() => ![...document.querySelectorAll('[data-testid="secondary-name"]')].some((e) => e.textContent === 'notes.txt'))
  },
})

navigatorPanesTests.push({
  name: 'transfers: a paste or drop the person stopped, in the question or with the task list\'s Cancel, is told as a notice, never as an error',
  async fn({ open }) {
    const stopped = { ok: false, paths: [], error: 'cancelled', errorCode: null, errorParams: null, errorClass: null, cancelled: true }
    const ours = (paths) => ({ 'application/x-vlr-paths': JSON.stringify(paths) })
    const NOTES = `${HOME}/notes.txt`
    // [language, how it is started, how it is stopped, the words of the notice]
    const cases = [
      ['en', 'drop', 'question', 'Cancelled'],
      ['fr', 'paste', 'question', 'Annulé'],
      ['de', 'paste', 'task list', 'Abgebrochen'],
      ['ja', 'drop', 'task list', 'キャンセルしました'],
    ]
    for (const [lang, how, stop, want] of cases) {
      const where = `${lang} ${how} ${stop}`
      const { page } = await openNav(open, { settings: { 'core.language': lang }, answers: stop === 'task list' ? { file_ops_copy: stopped } : {} })
      // onto itself the copy asks first; into another folder it goes straight to the native side
      const into = stop === 'question' ? HOME : `${HOME}/Projects`
      if (how === 'drop') {
        await drop(page, stop === 'question' ? '[data-testid="nav-list"]' : `[data-testid="nav-item"][data-path="${into}"]`, ours([NOTES]), { ctrlKey: true })
      } else {
        await page.locator(`[data-testid="nav-item"][data-path="${NOTES}"]`).click()
        await page.keyboard.press('Control+c')
        if (stop === 'task list') await page.locator(`[data-testid="nav-item"][data-path="${into}"]`).click()
        else await page.locator('[data-testid="nav-list"]').click({ position: { x: 600, y: 400 } })
        await page.keyboard.press('Control+v')
      }
      if (stop === 'question') {
        const dialog = page.locator('#vlr-conflict-dialog')
        await dialog.waitFor()
        // its first button is Cancel
        await dialog.locator('button.vlr-btn:not([data-keep]):not([data-replace])').first().click()
      }
      const notice = page.locator('.vlr-toast', { hasText: want })
      await notice.waitFor({ timeout: 5000 })
      assert.equal(await notice.getAttribute('data-kind'), 'info', where)
      assert.deepEqual(await page.locator('.vlr-toast--error').allInnerTexts(), [], where)
      const task = await page.evaluate(() => JSON.parse(localStorage.getItem('vlr.taskCenter.tasks.v1'))[0])
      assert.equal(task.status, 'cancelled', where)
    }
  },
})

navigatorPanesTests.push({
  name: 'navigator panes: the status line tells the counts, selection and free space of the pane the keys act on',
  async fn({ open }) {
    const GB = 1024 ** 3
    const diskSpace = { [HOME]: { freeBytes: 5 * GB, totalBytes: 9 * GB }, [`${HOME}/Documents`]: { freeBytes: 5 * GB, totalBytes: 9 * GB }, '/tmp': { freeBytes: 2 * GB, totalBytes: 9 * GB } }
    const { page } = await openNav(open, { diskSpace })
    const status = page.locator('[data-testid="status-left"]')
    await page.click('[data-testid="nav-dual-pane"]')
    await page.locator('[data-testid="secondary-item"]').first().waitFor()
    await page.locator('[data-testid="secondary-item"]', { hasText: 'Documents' }).dblclick()
    await page.locator('[data-testid="secondary-path"]', { hasText: `${HOME}/Documents` }).waitFor()
    // a press on a row of the second pane: the line describes that pane and its selection
    const cases = [
      ['secondary', 'cv.docx', false, '1 folder · 3 files · 1 selected (17.6 KB) · 5.00 GB free'],
      ['secondary', 'photo.jpg', true, '1 folder · 3 files · 2 selected (896.5 KB) · 5.00 GB free'],
    ]
    for (const [pane, name, ctrl, line] of cases) {
      await page.locator(`[data-testid="${pane}-item"]`, { hasText: name }).click({ modifiers: ctrl ? ['Control'] : [] })
      await status.getByText(line, { exact: true }).waitFor({ timeout: 3000 }).catch(async () => assert.fail(`${name}: ${await status.innerText()}`))
    }
    // the second pane's own folder on another volume gives its own free space
    await page.click('[data-testid="secondary-up"]')
    await page.click('[data-testid="secondary-up"]')
    await page.click('[data-testid="secondary-up"]')
    await page.locator('[data-testid="secondary-path"]', { hasText: /^\/$/ }).waitFor()
    await page.locator('[data-testid="secondary-item"]', { hasText: 'tmp' }).dblclick()
    await page.locator('[data-testid="secondary-path"]', { hasText: /^\/tmp$/ }).waitFor()
    await status.getByText(/2\.00 GB free$/).waitFor({ timeout: 3000 }).catch(async () => assert.fail(await status.innerText()))
    // a press in the first pane: its line again
    await page.locator('[data-testid="nav-item"]').first().click()
    await page.locator('[data-testid="nav-item"]').first().click({ modifiers: ['Control'] })
    await status.getByText('5 folders · 8 files · 5.00 GB free', { exact: true }).waitFor({ timeout: 3000 }).catch(async () => assert.fail(await status.innerText()))
  },
})
