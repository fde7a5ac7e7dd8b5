// Navigator journeys on the fake bridge's file system (home folder /home/demo).
import assert from 'node:assert/strict'

const HOME = '/home/demo'
const names = (page) => page.locator('[data-testid="item-name"]').allInnerTexts()
const status = (page) => page.locator('[data-testid="status-left"]').innerText()
const crumbs = (page) => page.locator('[data-testid="crumb"]').allInnerTexts()
const current = (page) => page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.currentPath)
const calls = (page, name) => page.evaluate((n) => window.__VLR_FAKE__.callsOf(n).map((c) => c.args), name)
const item = (page, name) => page.locator(`[data-testid="nav-item"]:has([data-testid="item-name"]:text-is("${name}"))`)
const at = (page, path) => page.waitForFunction((p) => window.__VLR_DEBUG__.navigatorStore.currentPath === p && !window.__VLR_DEBUG__.navigatorStore.loading, path, { timeout: 5000 })
const selection = (page) => page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.selection.map((p) => p.slice(p.lastIndexOf('/') + 1)))

async function openNav(open, config = {}, opts = {}) {
  const r = await open('/', config, opts)
  await at(r.page, HOME)
  await r.page.locator('[data-testid="nav-item"]').first().waitFor()
  return r
}

async function typeAddress(page, text) {
  await page.locator('[data-testid="address-area"]').click()
  await page.locator('#address-input').fill(text)
  await page.keyboard.press('Enter')
}

export const navigatorTests = [
  {
    name: 'navigator: every view mode draws each icon at the size of the mode inside its item, and the content view the details',
    async fn({ open }) {
      // mode, icon px, the content view's line under a file's and a folder's name
      const table = [
        ['details', 16],
        ['list', 16],
        ['tiles', 48],
        ['content', 32],
        ['iconsSmall', 48],
        ['iconsMedium', 64],
      ]
      for (const [mode, px] of table) {
        const { page } = await openNav(open, { settings: { 'core.navigatorViewMode': mode } })
        await page.locator(`.vlr-nav-list--${mode}`).waitFor()
        const boxes = await page.evaluate(() =>
          [...document.querySelectorAll('[data-testid="nav-item"]')].map((item) => {
            const shown = [...item.querySelector('.vlr-nav-cell--icon').children].find((c) => getComputedStyle(c).display !== 'none')
            const i = shown.getBoundingClientRect()
            const it = item.getBoundingClientRect()
            return { w: i.width, h: i.height, inside: i.left >= it.left - 0.5 && i.right <= it.right + 0.5 && i.top >= it.top - 0.5 && i.bottom <= it.bottom + 0.5 }
          }),
        )
        assert.ok(boxes.length > 3, mode)
        for (const b of boxes) assert.deepEqual(b, { w: px, h: px, inside: true }, `${mode}: icon ${JSON.stringify(b)}`)
        const meta = await page.locator('[data-testid="item-meta"]').allInnerTexts()
        if (mode !== 'content') assert.deepEqual(meta, [], mode)
        else {
          const row = (name) => page.locator(`[data-testid="nav-item"]:has([data-testid="item-name"]:text-is("${name}")) [data-testid="item-meta"]`).innerText()
          assert.match(await row('notes.txt'), /^TXT File · \d[\d.]* (B|KB|MB) · \d\d\/\d\d\/\d{4}, \d\d:\d\d (AM|PM)$/)
          assert.match(await row('Desktop'), /^File folder · \d\d\/\d\d\/\d{4}, \d\d:\d\d (AM|PM)$/)
        }
      }
    },
  },
  {
    name: 'navigator: into a folder and out again with breadcrumbs, back, forward, Up and the address field',
    async fn({ open }) {
      const { page, logs } = await openNav(open)
      assert.deepEqual(await crumbs(page), ['Computer', 'home', 'demo'])
      assert.match(await status(page), /^5 folders · 8 files · 42\.00 GB free$/)
      await item(page, 'Documents').dblclick()
      await at(page, `${HOME}/Documents`)
      assert.deepEqual(await names(page), ['Letters', 'budget.xlsx', 'cv.docx', 'photo.jpg'])
      await item(page, 'Letters').dblclick()
      await at(page, `${HOME}/Documents/Letters`)
      await page.click('[data-testid="nav-back"]')
      await at(page, `${HOME}/Documents`)
      await page.click('[data-testid="nav-back"]')
      await at(page, HOME)
      assert.equal(await page.locator('[data-testid="nav-back"]').isDisabled(), true)
      await page.click('[data-testid="nav-forward"]')
      await at(page, `${HOME}/Documents`)
      // a new navigation clears the forward list
      await page.locator('[data-testid="crumb"]', { hasText: 'home' }).click()
      await at(page, '/home')
      assert.equal(await page.locator('[data-testid="nav-forward"]').isDisabled(), true)
      // Up from a folder right under "/" opens the guide; Up on the guide does nothing
      await page.click('[data-testid="nav-up"]')
      await page.locator('[data-testid="guide"]').waitFor()
      assert.equal(await current(page), 'vlr://guide')
      assert.equal(await status(page), 'Guide')
      await page.locator('[data-testid="guide-folder"]', { hasText: 'Pictures' }).dblclick()
      await at(page, `${HOME}/Pictures`)
      // "a.png" and "A.png" are two files on this platform's disks
      assert.deepEqual(await names(page), ['a.png', 'A.png', 'b.jpg'])
      // the address field takes quoted text; the same folder spelt with a trailing slash adds no history step
      await typeAddress(page, ` "'${HOME}/Pictures/'" `)
      await page.waitForTimeout(50)
      const backList = await page.evaluate(() => [...window.__VLR_DEBUG__.navigatorStore.backList])
      assert.equal(backList[backList.length - 1], 'vlr://guide')
      await typeAddress(page, '%HOME%/Projects')
      await at(page, `${HOME}/Projects`)
      assert.deepEqual(await crumbs(page), ['Computer', 'home', 'demo', 'Projects'])
      // a folder that cannot be listed: the error over an empty list, with nothing selected (rows of the
      // folder before would be taken for this one's); location, history and tab follow
      await item(page, 'plan.md').click()
      assert.deepEqual(await selection(page), ['plan.md'])
      await typeAddress(page, '/nowhere')
      await page.locator('[data-testid="nav-error"]', { hasText: 'The path does not exist.' }).waitFor()
      assert.equal(await current(page), '/nowhere')
      assert.equal(await status(page), 'Could not list folder')
      assert.deepEqual(await names(page), [])
      assert.deepEqual(await selection(page), [])
      const callsBefore = await page.evaluate(() => window.__VLR_FAKE__.calls.length)
      await page.locator('[data-testid="nav-list"]').focus()
      await page.keyboard.press('Delete')
      await page.keyboard.press('Control+c')
      await page.waitForTimeout(100)
      const reached = (await page.evaluate((n) => window.__VLR_FAKE__.calls.slice(n).map((c) => c.name), callsBefore)).filter((n) => /^file_ops_|clipboard/.test(n))
      assert.deepEqual(reached, [], 'no action reaches the files of the folder shown before')
      assert.equal(await page.locator('[data-testid="nav-tab"][aria-selected="true"]').getAttribute('title'), '/nowhere')
      await page.click('[data-testid="nav-up"]')
      await at(page, 'vlr://guide')
      // the open state was saved for the work group
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('work_groups_save_open_state').length > 0)
      const saved = (await calls(page, 'work_groups_save_open_state')).at(-1)
      assert.equal(saved.workGroupId, 'default-work-group')
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'navigator: tabs come back from the work group; a new tab, switching and closing',
    async fn({ open }) {
      const openState = {
        tabGroups: [[{ id: 't1', name: 'etc', path: '/etc', type: 'directory' }], [{ id: 't1', name: '', path: `${HOME}/Downloads`, type: 'directory' }]],
        currentTabGroupIndex: 1,
        currentTabIndex: 7,
      }
      const workGroups = {
        workGroups: [{ id: 'wg', name: 'Default', isDefault: true, memberPaths: [], openState }],
        activeWorkGroupId: 'wg',
        pinnedTab: null,
      }
      const { page } = await open('/', { workGroups })
      await at(page, `${HOME}/Downloads`)
      assert.deepEqual(await page.locator('[data-testid="nav-tab"]').allInnerTexts(), ['etc', 'Downloads'])
      await page.locator('[data-testid="nav-tab"]').first().click()
      await at(page, '/etc')
      assert.deepEqual(await names(page), ['fstab', 'hosts'])
      await page.click('[data-testid="nav-new-tab"]')
      await page.locator('#address-input').waitFor()
      assert.equal(await current(page), 'vlr://guide')
      await page.keyboard.type(`${HOME}/Desktop`)
      await page.keyboard.press('Enter')
      await at(page, `${HOME}/Desktop`)
      await page.locator('[data-testid="nav-empty"]', { hasText: 'This folder is empty.' }).waitFor()
      assert.deepEqual(await page.locator('[data-testid="nav-tab"]').allInnerTexts(), ['etc', 'Downloads', 'Desktop'])
      // closing the current tab shows its left neighbour; the save that follows the close is the one read
      const savesBefore = (await calls(page, 'work_groups_save_open_state')).length
      await page.locator('[data-testid="nav-tab"]').nth(2).locator('button').click()
      await at(page, `${HOME}/Downloads`)
      await page.waitForFunction((n) => {
        const saves = window.__VLR_FAKE__.callsOf('work_groups_save_open_state')
        return saves.length > n && saves.at(-1).args.liveOpenState.tabGroups.length === 2
      }, savesBefore)
      const saved = (await calls(page, 'work_groups_save_open_state')).at(-1).liveOpenState
      const ids = saved.tabGroups.flat().map((t) => t.id)
      assert.equal(new Set(ids).size, ids.length, 'duplicate tab ids were renewed')
      assert.deepEqual(saved.tabGroups.flat().map((t) => t.path), ['/etc', `${HOME}/Downloads`])
      assert.equal(saved.currentTabGroupIndex, 1)
    },
  },
  {
    name: 'navigator: sort by header, group by name with "#" last, switch view modes (written to the settings)',
    async fn({ open }) {
      const { page } = await openNav(open)
      const files = async () => (await names(page)).slice(5)
      assert.deepEqual(await files(), ['#todo.txt', 'alpha.png', 'archive.zip', 'notes.txt', 'README', 'report.pdf', 'unknown.bin', 'Zeta.md'])
      await page.click('[data-testid="list-header"] [data-col="size"]')
      assert.deepEqual(await files(), ['#todo.txt', 'unknown.bin', 'README', 'notes.txt', 'alpha.png', 'Zeta.md', 'report.pdf', 'archive.zip'])
      await page.locator('[data-testid="list-header"] [data-col="size"]', { hasText: 'Size ▲' }).waitFor()
      await page.click('[data-testid="list-header"] [data-col="size"]')
      await page.locator('[data-testid="list-header"] [data-col="size"]', { hasText: 'Size ▼' }).waitFor()
      assert.deepEqual((await names(page)).slice(0, 6), ['Projects', 'Pictures', 'Downloads', 'Documents', 'Desktop', 'archive.zip'])
      await page.click('[data-testid="menu-group"]')
      await page.click('[data-testid="group-menu"] [data-group="name"]')
      const headers = await page.locator('[data-testid="group-header"] .vlr-nav-group__label').allInnerTexts()
      assert.deepEqual(headers, ['A', 'D', 'N', 'P', 'R', 'U', 'Z', '#'])
      // collapsing a group hides its rows
      await page.locator('[data-testid="group-header"]', { hasText: 'P' }).click()
      assert.equal(await item(page, 'Pictures').count(), 0)
      await page.click('[data-testid="menu-view"]')
      await page.click('[data-testid="view-menu"] [data-mode="iconsMedium"]')
      await page.locator('.vlr-nav-list--iconsMedium').waitFor()
      assert.equal(await page.locator('[data-testid="list-header"]').count(), 0)
      assert.ok((await page.locator('.vlr-nav-row').nth(1).locator('[data-testid="nav-item"]').count()) > 1, 'icons are laid out in a grid')
      const patches = (await calls(page, 'settings_set')).map((a) => a.patch)
      assert.deepEqual(patches, [
        { 'core.navigatorSortColumn': 'size' },
        { 'core.navigatorSortDirection': 'asc' },
        { 'core.navigatorSortDirection': 'desc' },
        { 'core.navigatorGroupBy': 'name', 'core.navigatorGroupDirection': 'asc' },
        { 'core.navigatorViewMode': 'iconsMedium' },
      ])
      // after a visit to the guide page the grid still follows the pane's width
      const perRow = () => page.locator('.vlr-nav-row').nth(0).locator('[data-testid="nav-item"]').count()
      await page.locator('[data-testid="crumb"]').first().click()
      await page.locator('[data-testid="guide"]').waitFor()
      await page.click('[data-testid="nav-back"]')
      await at(page, HOME)
      await page.click('[data-testid="menu-group"]')
      await page.click('[data-testid="group-menu"] [data-group="none"]')
      const wide = await perRow()
      await page.setViewportSize({ width: 800, height: 760 })
      await page.waitForFunction((n) => document.querySelectorAll('.vlr-nav-row')[0]?.querySelectorAll('[data-testid="nav-item"]').length < n, wide)
    },
  },
  {
    name: 'navigator: selection by click, Shift and Ctrl ranges, arrow keys and type-ahead; status sums the size',
    async fn({ open }) {
      const { page } = await openNav(open)
      await item(page, 'alpha.png').click()
      await item(page, 'README').click({ modifiers: ['Shift'] })
      assert.deepEqual(await selection(page), ['alpha.png', 'archive.zip', 'notes.txt', 'README'])
      await item(page, 'archive.zip').click({ modifiers: ['Control'] })
      assert.deepEqual(await selection(page), ['alpha.png', 'notes.txt', 'README'])
      assert.match(await status(page), /· 3 selected \(17\.2 KB\) ·/)
      // the Shift range runs from the last Ctrl-clicked entry
      await item(page, 'Zeta.md').click({ modifiers: ['Shift'] })
      assert.deepEqual(await selection(page), ['archive.zip', 'notes.txt', 'README', 'report.pdf', 'unknown.bin', 'Zeta.md'])
      await page.keyboard.press('Escape')
      assert.deepEqual(await selection(page), [])
      await page.locator('[data-testid="nav-list"]').focus()
      await page.keyboard.press('ArrowDown')
      await page.keyboard.press('ArrowDown')
      await page.keyboard.press('Shift+ArrowDown')
      assert.deepEqual(await selection(page), ['Documents', 'Downloads'])
      await page.keyboard.type('re')
      assert.deepEqual(await selection(page), ['README'])
      await page.waitForTimeout(1300)
      await page.keyboard.type('rr')
      assert.deepEqual(await selection(page), ['report.pdf'])
      await page.keyboard.press('Enter')
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('open_path_default').length === 1)
      assert.deepEqual(await calls(page, 'open_path_default'), [{ path: `${HOME}/report.pdf` }])
      // a click on the background clears the selection
      const box = await page.locator('[data-testid="nav-list"]').boundingBox()
      await page.locator('[data-testid="nav-list"]').click({ position: { x: 400, y: box.height - 8 } })
      assert.deepEqual(await selection(page), [])
    },
  },
  {
    name: 'navigator: type filter by category and extension, counted in the status line',
    async fn({ open }) {
      const { page } = await openNav(open)
      await page.click('[data-testid="menu-type"]')
      await page.click('[data-testid="type-menu"] [data-ext="png"]')
      assert.deepEqual(await names(page), ['alpha.png'])
      assert.match(await status(page), /^0 folders · 1 file · 1 after filter/)
      await page.click('[data-testid="type-menu"] [data-cat="document"]')
      assert.deepEqual(await names(page), ['#todo.txt', 'alpha.png', 'notes.txt', 'report.pdf', 'Zeta.md'])
      await page.click('[data-testid="type-menu"] [data-cat="image"]')
      assert.deepEqual(await names(page), ['#todo.txt', 'notes.txt', 'report.pdf', 'Zeta.md'])
      await page.click('[data-testid="type-all"]')
      assert.equal((await names(page)).length, 13)
    },
  },
  {
    name: 'navigator: the type filter heads each category\'s extensions with "Specific formats"',
    async fn({ open }) {
      const { page } = await openNav(open)
      await page.click('[data-testid="menu-type"]')
      // each category with extensions: its button, the heading, then its extensions
      const menu = await page.locator('[data-testid="type-menu"] > *').evaluateAll((els) =>
        els.map((e) => e.dataset.cat ? `cat:${e.dataset.cat}` : e.dataset.ext ? `ext:${e.dataset.ext}` : e.dataset.testid === 'type-formats' ? `head:${e.textContent.trim()}` : e.tagName),
      )
      const cats = menu.filter((x) => x.startsWith('cat:'))
      assert.ok(cats.length >= 3, menu.join(' '))
      for (let i = 0; i < menu.length; i++) {
        if (menu[i].startsWith('ext:')) assert.ok(menu[i - 1].startsWith('ext:') || menu[i - 1] === 'head:Specific formats', menu.join(' '))
        if (menu[i].startsWith('head:')) {
          assert.equal(menu[i], 'head:Specific formats')
          assert.ok(menu[i - 1].startsWith('cat:') && menu[i + 1].startsWith('ext:'), menu.join(' '))
        }
      }
      assert.ok(menu.includes('ext:png') && menu.includes('head:Specific formats'), menu.join(' '))
      // the folder category has no extensions and so no heading
      assert.notEqual(menu[menu.indexOf('cat:folder') + 1], 'head:Specific formats')
    },
  },
  {
    name: 'navigator: items cut to the clipboard are dimmed in both panes until pasted or the clipboard changes',
    async fn({ open }) {
      const { page } = await openNav(open)
      await page.click('[data-testid="nav-dual-pane"]')
      await page.locator('[data-testid="secondary-item"]').first().waitFor()
      const cutIn = (testid) =>
        page.evaluate((id) => [...document.querySelectorAll(`[data-testid="${id}"].is-cut`)].map((e) => e.dataset.path.split('/').pop()), testid)
      const looks = (name) =>
        item(page, name).evaluate((el) => ({ icon: getComputedStyle(el.querySelector('.vlr-nav-cell--icon')).opacity, color: getComputedStyle(el).color }))
      await item(page, 'alpha.png').click()
      await item(page, 'notes.txt').click({ modifiers: ['Control'] })
      await page.keyboard.press('Control+x')
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="nav-item"].is-cut').length === 2)
      assert.deepEqual(await cutIn('nav-item'), ['alpha.png', 'notes.txt'])
      assert.deepEqual(await cutIn('secondary-item'), ['alpha.png', 'notes.txt'])
      const [cut, plain] = [await looks('notes.txt'), await looks('README')]
      assert.ok(Number(cut.icon) < 0.6 && plain.icon === '1', JSON.stringify({ cut, plain }))
      assert.notEqual(cut.color, plain.color)
      // copying something else replaces the cut: nothing is dimmed any more
      await item(page, 'README').click()
      await page.keyboard.press('Control+c')
      await page.waitForFunction(() => !document.querySelector('.vlr-nav-item.is-cut'))
      // cut again and paste into another folder: the moved item is not dimmed there, and the marks go
      await item(page, 'alpha.png').click()
      await page.keyboard.press('Control+x')
      await item(page, 'alpha.png').and(page.locator('.is-cut')).waitFor()
      await item(page, 'Desktop').dblclick()
      await at(page, `${HOME}/Desktop`)
      await page.keyboard.press('Control+v')
      await item(page, 'alpha.png').waitFor()
      assert.deepEqual((await calls(page, 'file_ops_move')).map((a) => [a.sources, a.destDir]), [[[`${HOME}/alpha.png`], `${HOME}/Desktop`]])
      await page.waitForFunction(() => !document.querySelector('.vlr-nav-item.is-cut'))
      assert.deepEqual(await cutIn('nav-item'), [])
      assert.deepEqual(await cutIn('secondary-item'), [])
    },
  },
  {
    name: 'navigator: an empty folder says so and offers "New folder", which makes the folder there (both panes)',
    async fn({ open }) {
      const { page } = await openNav(open)
      const create = async (button, name) => {
        await page.click(button)
        const prompt = page.locator('#vlr-prompt-dialog')
        await prompt.waitFor()
        assert.equal(await prompt.locator('input').inputValue(), 'New folder')
        await prompt.locator('input').fill(name)
        await prompt.locator('input').press('Enter')
      }
      await typeAddress(page, `${HOME}/Desktop`)
      await at(page, `${HOME}/Desktop`)
      const empty = page.locator('[data-testid="nav-empty"]')
      await empty.waitFor()
      assert.equal(await empty.innerText(), 'This folder is empty. New folder')
      await create('[data-testid="nav-empty-new-folder"]', 'Reports')
      await item(page, 'Reports').waitFor()
      assert.equal(await empty.count(), 0)
      assert.deepEqual(await calls(page, 'file_ops_create_dir'), [{ parent: `${HOME}/Desktop`, name: 'Reports' }])
      // the second pane's empty folder makes its folder in the pane's own folder
      await page.click('[data-testid="nav-dual-pane"]')
      await page.locator('[data-testid="secondary-item"]').first().waitFor()
      await page.locator('[data-testid="secondary-item"]', { hasText: 'Reports' }).dblclick()
      await page.locator('[data-testid="secondary-empty"]').waitFor()
      await create('[data-testid="secondary-empty-new-folder"]', 'Q1')
      await page.locator('[data-testid="secondary-name"]', { hasText: 'Q1' }).waitFor()
      assert.deepEqual((await calls(page, 'file_ops_create_dir'))[1], { parent: `${HOME}/Desktop/Reports`, name: 'Q1' })
    },
  },
  {
    name: 'navigator: a folder of 100,000 entries renders only the rows in view (timings printed)',
    async fn({ open }) {
      const { page } = await openNav(open, { bigFolders: { '/big': 100_000 } })
      await page.evaluate(() => {
        const fake = window.__VLR_FAKE__
        const orig = fake.invoke.bind(fake)
        fake.invoke = async (name, args) => {
          const r = await orig(name, args)
          if (name === 'navigator_list') window.__navAnswerAt = performance.now()
          return r
        }
      })
      await typeAddress(page, '/big')
      const firstPaint = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const tick = () => {
              if (window.__navAnswerAt && document.querySelector('[data-path="/big/file-000000.txt"]')) resolve(performance.now() - window.__navAnswerAt)
              else requestAnimationFrame(tick)
            }
            tick()
          }),
      )
      const rendered = await page.locator('[data-testid="nav-item"]').count()
      assert.ok(rendered < 120, `only the rows in view are in the page (${rendered})`)
      assert.match(await status(page), /^0 folders · 100000 files/)
      // Two figures per frame while scrolling 900 px a frame: the time between frames, which the
      // display's 60 Hz beat bounds from below (16.7 ms, more with its jitter, even on an empty
      // page), and the page's own work on the frame: from the frame's callback to the first task
      // after it, which runs once the frame's script, style, layout and paint are done.
      // The first 10 frames warm up and are left out.
      const { frames, work } = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const list = document.querySelector('[data-testid="nav-list"]')
            const times = []
            const work = []
            const after = new MessageChannel()
            let start = 0
            after.port1.onmessage = () => work.push(performance.now() - start)
            let last = performance.now()
            let n = 0
            const WARM = 10
            const step = () => {
              const now = performance.now()
              if (n > WARM) times.push(now - last)
              last = now
              start = now
              list.scrollTop += 900
              list.dispatchEvent(new Event('scroll'))
              after.port2.postMessage(null)
              if (++n < 240 + WARM) requestAnimationFrame(step)
              else setTimeout(() => resolve({ frames: times.sort((a, b) => a - b), work: work.slice(WARM).sort((a, b) => a - b) }))
            }
            requestAnimationFrame(step)
          }),
      )
      const p95 = frames[Math.floor(frames.length * 0.95)]
      const workP95 = work[Math.floor(work.length * 0.95)]
      assert.ok((await page.locator('[data-testid="nav-item"]').count()) < 120)
      const timeOf = async (fn) => page.evaluate(fn)
      await page.evaluate(() => (document.querySelector('[data-testid="nav-list"]').scrollTop = 0))
      const sortMs = await timeOf(async () => {
        const t = performance.now()
        document.querySelector('[data-testid="list-header"] [data-col="size"]').click()
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
        return performance.now() - t
      })
      await page.click('[data-testid="menu-group"]')
      await page.locator('[data-testid="group-menu"]').waitFor()
      const groupMs = await timeOf(async () => {
        const t = performance.now()
        document.querySelector('[data-testid="group-menu"] [data-group="name"]').click()
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
        return performance.now() - t
      })
      await page.locator('[data-testid="group-header"]').first().waitFor()
      console.log(
        `    100,000 entries: first rows ${firstPaint.toFixed(1)} ms after the answer; scrolling p95 frame ${p95.toFixed(1)} ms (median ${frames[frames.length >> 1].toFixed(1)} ms), p95 work per frame ${workP95.toFixed(1)} ms (median ${work[work.length >> 1].toFixed(1)} ms); sort by size ${sortMs.toFixed(0)} ms; group by name ${groupMs.toFixed(0)} ms`,
      )
    },
  },
]

navigatorTests.push({
  name: 'navigator: a folder applies its remembered view on entry and the next folder the global one; Space previews the selection',
  async fn({ open }) {
    const folderViews = { [`${HOME}/Pictures`]: { viewMode: 'iconsLarge', sortColumn: 'size', sortDirection: 'desc', filterCategories: ['image'], filterExtensions: ['png'] } }
    const { page } = await openNav(open, { folderViews })
    await item(page, 'Pictures').dblclick()
    await at(page, `${HOME}/Pictures`)
    await page.locator('.vlr-nav-list--iconsLarge').waitFor()
    assert.deepEqual(await names(page), ['A.png', 'a.png'])
    // leaving the folder does not keep its view: the global settings apply again
    await page.click('[data-testid="nav-back"]')
    await at(page, HOME)
    await page.locator('.vlr-nav-list--details').waitFor()
    assert.equal((await names(page))[0], 'Desktop')
    // store the current (global) view for Documents, switch the global mode, come back
    await item(page, 'Documents').dblclick()
    await at(page, `${HOME}/Documents`)
    await page.click('[data-testid="menu-sort"]')
    await page.click('[data-testid="sort-menu"] [data-dir="desc"]')
    await page.click('[data-testid="sort-menu"] [data-testid="save-folder-view"]')
    await page.locator('.vlr-toast', { hasText: 'Folder view saved' }).waitFor()
    const [saved] = await calls(page, 'folder_view_save')
    assert.equal(saved.path, `${HOME}/Documents`)
    assert.equal(saved.view.sortDirection, 'desc')
    await page.click('[data-testid="menu-sort"]')
    await page.click('[data-testid="sort-menu"] [data-dir="asc"]')
    await page.click('[data-testid="nav-back"]')
    await at(page, HOME)
    await page.click('[data-testid="nav-forward"]')
    await at(page, `${HOME}/Documents`)
    await page.waitForFunction(() => window.__VLR_DEBUG__.navigatorStore.view.sortDirection === 'desc')
    assert.deepEqual(await names(page), ['Letters', 'photo.jpg', 'cv.docx', 'budget.xlsx'])
    // Space with a selection asks the system previewer; "none" toasts its error
    await item(page, 'cv.docx').click()
    await page.keyboard.press('Space')
    await page.locator('.vlr-toast', { hasText: 'Select a local file to preview' }).waitFor()
    assert.deepEqual(await calls(page, 'preview_bridge_invoke'), [{ paths: [`${HOME}/Documents/cv.docx`] }])
  },
})

navigatorTests.push({
  name: 'navigator: the performance-baseline run times six tab-group switches and closes the extra tab',
  async fn({ open }) {
    const { page } = await open('/', { answers: { perf_baseline_enabled: true }, folders: { '/Applications': [{ name: 'Tool.app', kind: 'dir' }] } })
    await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('perf_baseline_report').some((c) => c.args.line === 'done'), null, { timeout: 20_000 })
    const lines = (await calls(page, 'perf_baseline_report')).map((a) => a.line)
    const s5 = JSON.parse(lines.find((l) => l.startsWith('s5 ')).slice(3))
    assert.equal(s5.tabA, HOME)
    assert.equal(s5.tabB, '/Applications')
    assert.equal(s5.rounds, 6)
    assert.equal(s5.samples.length, 6)
    assert.equal(await page.locator('[data-testid="nav-tab"]').count(), 1)
  },
})

navigatorTests.push({
  name: 'navigator: a pinned tab moves to the front, stays out of the saved open state and comes back first',
  async fn({ open }) {
    const tab = (id, path) => ({ id, name: '', path, type: 'directory' })
    const openState = { tabGroups: [[tab('a', '/etc')], [tab('b', '/tmp')], [tab('c', `${HOME}/Projects`)]], currentTabGroupIndex: 1, currentTabIndex: 0 }
    const workGroups = { workGroups: [{ id: 'wg', name: 'Default', isDefault: true, memberPaths: [], openState }], activeWorkGroupId: 'wg', pinnedTab: null }
    const tabs = (page) => page.locator('[data-testid="nav-tab"]').allInnerTexts()
    const { page } = await open('/', { workGroups })
    await at(page, '/tmp')
    await page.locator('[data-testid="nav-tab"]').nth(2).dblclick()
    await page.locator('[data-testid="tab-pin"]').waitFor()
    assert.deepEqual(await tabs(page), ['Projects', 'etc', 'tmp'])
    await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('work_groups_save_open_state').length > 0)
    const [pin] = await calls(page, 'work_groups_set_pinned_tab')
    assert.deepEqual(pin.pinned, { path: `${HOME}/Projects`, type: 'directory', name: 'Projects', stripIndex: 0 })
    const saved = (await calls(page, 'work_groups_save_open_state')).at(-1).liveOpenState
    assert.deepEqual(saved.tabGroups.flat().map((t) => t.path), ['/etc', '/tmp'])
    // a restart restores the work group's tabs with the pinned one first
    const stored = await page.evaluate(() => window.__VLR_FAKE__.invoke('work_groups_get', '{}').then(JSON.parse))
    const again = await open('/', { workGroups: stored })
    await at(again.page, '/etc')
    assert.deepEqual(await tabs(again.page), ['Projects', 'etc', 'tmp'])
    assert.equal(await again.page.locator('[data-testid="nav-tab"]').first().locator('[data-testid="tab-pin"]').count(), 1)
  },
})

navigatorTests.push({
  name: 'navigator: each tab keeps its scroll offset; a navigation within a tab starts at the top',
  async fn({ open }) {
    const { page } = await openNav(open, { bigFolders: { '/big': 2000 } })
    const top = () => page.evaluate(() => document.querySelector('[data-testid="nav-list"]').scrollTop)
    const scrollTo = (y) => page.evaluate((v) => {
      const l = document.querySelector('[data-testid="nav-list"]')
      l.scrollTop = v
      l.dispatchEvent(new Event('scroll'))
    }, y)
    await typeAddress(page, '/big')
    await at(page, '/big')
    await scrollTo(3200)
    await page.click('[data-testid="nav-new-tab"]')
    await page.keyboard.press('Escape')
    await at(page, 'vlr://guide')
    await page.locator('[data-testid="nav-tab"]').first().click()
    await at(page, '/big')
    await page.waitForFunction(() => document.querySelector('[data-testid="nav-list"]').scrollTop === 3200)
    assert.ok(await page.locator('[data-path="/big/file-000100.cpp"]').isVisible())
    await typeAddress(page, '/etc')
    await at(page, '/etc')
    assert.equal(await top(), 0)
  },
})

navigatorTests.push({
  name: 'navigator: drill-through flattens subfolders; "Load more" doubles the limit up to 20000; leaving the root turns it off',
  async fn({ open }) {
    const { page } = await openNav(open, { folders: { '/deep': [{ name: 'sub', kind: 'dir' }, { name: 'top.txt', kind: 'file', size: 1 }] }, bigFolders: { '/deep/sub': 30_000 } })
    await typeAddress(page, '/deep')
    await at(page, '/deep')
    await page.click('[data-testid="menu-drill"]')
    await page.click('[data-testid="drill-menu"] [data-depth="2"]')
    await page.locator('[data-testid="drill-banner"]', { hasText: 'Showing the first 2000 items — more results are available.' }).waitFor()
    assert.deepEqual((await names(page)).slice(0, 2), ['sub', 'sub/file-000000.txt'])
    assert.match(await status(page), /^1 folder · 1999 files · from 1 subfolder/)
    for (const n of [4000, 8000, 16000, 20000]) {
      await page.click('[data-testid="drill-more"]')
      await page.locator('[data-testid="drill-banner"]', { hasText: `Showing the first ${n} items` }).waitFor()
    }
    assert.equal(await page.locator('[data-testid="drill-more"]').count(), 0)
    const asked = (await calls(page, 'navigator_drill_list')).map((a) => [a.depth, a.limit])
    assert.deepEqual(asked, [[2, 2000], [2, 4000], [2, 8000], [2, 16000], [2, 20000]])
    assert.deepEqual((await calls(page, 'settings_set')).map((a) => a.patch), [{ 'core.navigatorDrillDepth': 2 }])
    await typeAddress(page, '/etc')
    await at(page, '/etc')
    assert.equal(await page.locator('[data-testid="drill-banner"]').count(), 0)
    assert.deepEqual(await names(page), ['fstab', 'hosts'])
  },
})

navigatorTests.push({
  name: 'navigator: inline rename selects the name before the extension, commits with Enter and lists the new name',
  async fn({ open }) {
    const { page } = await openNav(open)
    const table = [
      // entry, selected part, Escape instead of typing
      ['notes.txt', 'notes', false],
      ['Documents', 'Documents', true],
      ['README', 'README', true],
    ]
    for (const [name, part, cancel] of table) {
      await item(page, name).click()
      await page.keyboard.press('F2')
      const input = page.locator('[data-testid="rename-input"]')
      await input.waitFor()
      const sel = await input.evaluate((el) => el.value.slice(el.selectionStart, el.selectionEnd))
      assert.equal(sel, part, name)
      if (cancel) {
        await page.keyboard.press('Escape')
        await input.waitFor({ state: 'detached' })
        continue
      }
      await page.keyboard.type('diary')
      await page.keyboard.press('Enter')
    }
    await item(page, 'diary.txt').waitFor()
    assert.equal(await item(page, 'notes.txt').count(), 0)
    assert.deepEqual(await calls(page, 'file_ops_rename'), [{ path: `${HOME}/notes.txt`, newName: 'diary.txt', replace: false }])
    assert.deepEqual(await selection(page), ['README'])
    // a name that exists already asks first; anything but Replace leaves both items as they were
    await item(page, 'diary.txt').click()
    await page.keyboard.press('F2')
    await page.locator('[data-testid="rename-input"]').fill('README')
    await page.keyboard.press('Enter')
    const conflict = page.locator('#vlr-conflict-dialog')
    await conflict.waitFor()
    assert.match(await conflict.innerText(), /"README" already exists/)
    await conflict.getByRole('button', { name: 'Skip' }).click()
    await page.waitForFunction(() => !document.querySelector('#vlr-conflict-dialog'))
    assert.equal(await item(page, 'diary.txt').count(), 1)
    assert.equal((await calls(page, 'file_ops_rename')).length, 1)
  },
})

navigatorTests.push({
  name: 'navigator: icons are asked for in batches of at most 40, for the rows in view only, and replace the placeholders',
  async fn({ open }) {
    const { page } = await openNav(open, { bigFolders: { '/big': 5000 } })
    await typeAddress(page, '/big')
    await at(page, '/big')
    await page.locator('[data-path="/big/file-000000.txt"] [data-testid="item-icon"]').waitFor()
    const asked = await calls(page, 'shell_icon_get_many')
    const big = asked.filter((a) => a.paths[0].startsWith('/big/'))
    assert.ok(big.every((a) => a.paths.length <= 40 && a.size === 16 && a.preferThumbnail === false))
    const rendered = await page.evaluate(() => [...document.querySelectorAll('[data-testid="nav-item"]')].map((e) => e.dataset.path))
    const requested = big.flatMap((a) => a.paths)
    assert.ok(requested.length <= rendered.length, `${requested.length} asked for ${rendered.length} rows in the page`)
    assert.ok(requested.every((p) => rendered.includes(p)))
    assert.equal(new Set(requested).size, requested.length, 'no path asked twice')
  },
})

navigatorTests.push({
  name: 'navigator: the folder filter searches the folder after typing stops and is cleared by leaving the folder',
  async fn({ open }) {
    const { page } = await openNav(open)
    await page.click('[data-testid="nav-filter-toggle"]')
    assert.equal(await page.evaluate(() => document.activeElement.dataset.testid), 'navigator-folder-filter')
    await page.locator('[data-testid="navigator-folder-filter"]').fill('letter')
    await page.waitForFunction(() => document.querySelector('[data-testid="status-left"]').innerText === '3 matches')
    assert.deepEqual(await names(page), ['Letters', 'letter-1.txt', 'letter-2.txt'])
    // each match shows where it lies under its name, relative to the searched folder
    assert.deepEqual(await page.locator('[data-testid="item-location"]').allInnerTexts(), ['Documents', 'Documents/Letters', 'Documents/Letters'])
    const sent = await calls(page, 'navigator_search')
    assert.deepEqual(sent.map(({ searchId, ...rest }) => rest), [{ path: HOME, query: 'letter', showHidden: false }])
    assert.match(sent[0].searchId, /^primary:/) // the pane's own key, so a newer search stops only this pane's walk
    await page.locator('[data-testid="navigator-folder-filter"]').fill('nothing-like-this')
    await page.locator('[data-testid="search-empty"]', { hasText: 'No items match this search.' }).waitFor()
    await page.locator('[data-testid="search-empty"] button', { hasText: 'Clear search' }).click()
    assert.equal((await names(page)).length, 13)
    await page.locator('[data-testid="navigator-folder-filter"]').fill('txt')
    await page.waitForFunction(() => /matches$/.test(document.querySelector('[data-testid="status-left"]').innerText))
    await typeAddress(page, '/etc')
    await at(page, '/etc')
    assert.equal(await page.locator('[data-testid="navigator-folder-filter"]').inputValue(), '')
    assert.deepEqual(await names(page), ['fstab', 'hosts'])
    // Escape clears the query and closes the bar
    await page.locator('[data-testid="navigator-folder-filter"]').fill('host')
    await page.locator('[data-testid="navigator-folder-filter"]').press('Escape')
    await page.locator('[data-testid="navigator-folder-filter"]').waitFor({ state: 'detached' })
    assert.deepEqual(await names(page), ['fstab', 'hosts'])
  },
})

navigatorTests.push({
  name: 'navigator: a search or a drill-through that could not read every folder, or met a volume that did not answer, says so beside what it found; a search that failed says why',
  async fn({ open }) {
    const match = { name: 'letter-1.txt', path: `${HOME}/Documents/Letters/letter-1.txt`, kind: 'file', size: 1, modifiedMs: 1765000000000 }
    const leftOut = { unreadableDirCount: 2, unanswered: ['/mnt/share'] }
    const { page } = await openNav(open, {
      answers: {
        navigator_search: { path: HOME, query: 'letter', entries: [match], truncated: false, ...leftOut },
        navigator_drill_list: { path: HOME, entries: [{ ...match, relativePath: 'Documents/Letters/letter-1.txt', depth: 2 }], dirCount: 0, fileCount: 1, sourceDirCount: 0, truncated: false, limitReached: false, visited: 9, ...leftOut },
      },
    })
    const shots = async (name) => {
      // a look for people when asked (VLR_BROWSER_SHOTS), in light and dark; never a verdict
      if (!process.env.VLR_BROWSER_SHOTS) return
      for (const theme of ['light', 'dark']) {
        await page.evaluate((th) => (document.documentElement.dataset.theme = th), theme)
        await page.screenshot({ path: `${process.env.VLR_BROWSER_SHOTS}/${name}-${theme}.png` })
      }
      await page.evaluate(() => (document.documentElement.dataset.theme = 'light'))
    }
    await page.click('[data-testid="nav-filter-toggle"]')
    await page.locator('[data-testid="navigator-folder-filter"]').fill('letter')
    const line = '1 match · 2 folders could not be read · /mnt/share did not answer'
    await page.waitForFunction((want) => document.querySelector('[data-testid="status-left"]').innerText === want, line)
    assert.deepEqual(await names(page), ['letter-1.txt'])
    await shots('search-left-out')
    await page.locator('[data-testid="navigator-folder-filter"]').press('Escape')
    await page.click('[data-testid="menu-drill"]')
    await page.click('[data-testid="drill-menu"] [data-depth="2"]')
    await page.locator('[data-testid="drill-banner"]', { hasText: '2 folders could not be read · /mnt/share did not answer' }).waitFor()
    await shots('drill-left-out')

    // a search that could not be made says why, never "no matches"
    const failed = await openNav(open, { failing: { navigator_search: `Path is not a directory: ${HOME}` } })
    await failed.page.click('[data-testid="nav-filter-toggle"]')
    await failed.page.locator('[data-testid="navigator-folder-filter"]').fill('letter')
    // in the page's words, with the path it names; never the native side's English
    const why = `Search failed: The path is not a folder. (${HOME})`
    await failed.page.locator('[data-testid="search-empty"]', { hasText: why }).waitFor()
    assert.equal(await status(failed.page), why)
    assert.doesNotMatch(await failed.page.locator('[data-testid="search-empty"]').innerText(), /No items match/)
  },
})

navigatorTests.push({
  name: 'navigator icons: in an icon mode pictures ask for thumbnails, after the plain icons of the other entries',
  async fn({ open }) {
    const { page } = await openNav(open, { settings: { 'core.navigatorViewMode': 'iconsLarge' } })
    await item(page, 'Documents').dblclick()
    await at(page, `${HOME}/Documents`)
    await page.locator('[data-path$="/photo.jpg"] [data-testid="item-icon"]').waitFor()
    const docs = (await calls(page, 'shell_icon_get_many')).filter((a) => a.paths[0].startsWith(`${HOME}/Documents/`))
    assert.deepEqual(
      docs.map((a) => [a.size, a.preferThumbnail, a.paths.map((p) => p.slice(p.lastIndexOf('/') + 1)).sort()]),
      [
        [96, false, ['Letters', 'budget.xlsx', 'cv.docx']],
        [96, true, ['photo.jpg']],
      ],
    )
    assert.ok(await page.locator('[data-path$="/photo.jpg"] [data-testid="item-icon"]').getAttribute('src').then((s) => s.startsWith('data:')))
  },
})

navigatorTests.push({
  name: 'navigator: an item tooltip follows the entry a row shows, also when the rows change under a resting pointer',
  async fn({ open }) {
    const { page } = await openNav(open)
    const filter = page.locator('[data-testid="navigator-folder-filter"]')
    await page.click('[data-testid="nav-filter-toggle"]')
    await filter.fill('letter')
    await page.waitForFunction(() => document.querySelector('[data-testid="status-left"]').innerText === '3 matches')
    const box = await page.locator('[data-testid="nav-item"]').first().boundingBox()
    await page.mouse.move(box.x + 60, box.y + box.height / 2)
    const title = () => page.evaluate(() => document.querySelector('[data-testid="nav-item"]').title.split('\n')[0])
    await page.waitForFunction(() => document.querySelector('[data-testid="nav-item"]').title !== '')
    assert.equal(await title(), (await names(page))[0])
    // another query redraws the rows under the resting pointer, which then moves within its row
    await filter.fill('.txt')
    await page.waitForFunction(() => /matches$/.test(document.querySelector('[data-testid="status-left"]').innerText))
    const shown = (await names(page))[0]
    assert.notEqual(shown, 'Letters')
    await page.mouse.move(box.x + 62, box.y + box.height / 2)
    await page.mouse.move(box.x + 64, box.y + box.height / 2)
    assert.equal(await title(), shown)
  },
})

navigatorTests.push({
  name: 'navigator: after a scroll under a resting pointer, the item kept for the slot there shows the tooltip of its new entry',
  async fn({ open }) {
    const { page } = await openNav(open, { bigFolders: { '/big': 2000 } })
    await typeAddress(page, '/big')
    await at(page, '/big')
    const list = page.locator('[data-testid="nav-list"]')
    await list.evaluate((l) => {
      l.scrollTop = 3200
      l.dispatchEvent(new Event('scroll'))
    })
    await page.locator('[data-path="/big/file-000100.cpp"]').waitFor()
    const box = await list.boundingBox()
    const [x, y] = [box.x + 80, box.y + box.height / 2]
    // the item under the pointer (marked, to tell whether it is still the same element), its entry's name, its tooltip's first line
    const under = () =>
      page.evaluate(([px, py]) => {
        const el = document.elementFromPoint(px, py).closest('[data-testid="nav-item"]')
        el.dataset.probe ??= String(Math.random())
        return { probe: el.dataset.probe, name: el.querySelector('[data-testid="item-name"]').innerText, tip: el.title.split('\n')[0] }
      }, [x, y])
    await page.mouse.move(x, y)
    let before = await under()
    assert.equal(before.tip, before.name)
    // whole rows, so the same element stays under the pointer and is handed another entry
    const rowPx = await page.locator('.vlr-nav-row').first().evaluate((r) => r.offsetHeight)
    // the wheel under the pointer, and the offset set as keys and the scroll bar set it
    const wheel = (by) => page.mouse.wheel(0, by)
    const set = (by) =>
      list.evaluate((l, d) => {
        l.scrollTop += d
        l.dispatchEvent(new Event('scroll'))
      }, by)
    const scrolls = [
      ['the wheel, 3 rows', wheel, 3],
      ['the offset, 1 row', set, 1],
      ['the offset, 12 rows', set, 12],
    ]
    for (const [way, scroll, rows] of scrolls) {
      const top = await list.evaluate((l) => l.scrollTop)
      await scroll(rows * rowPx)
      await page.waitForFunction((t) => document.querySelector('[data-testid="nav-list"]').scrollTop === t, top + rows * rowPx)
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
      const after = await under()
      assert.equal(after.probe, before.probe, `${way}: the same element stays under the pointer`)
      assert.notEqual(after.name, before.name, way)
      assert.equal(after.tip, after.name, way)
      before = after
    }
  },
})

navigatorTests.push({
  name: 'navigator: Enter and the arrows start from the row shown selected after the rows moved under it (a sort, a type filter, a row added by a refresh)',
  async fn({ open }) {
    const cases = [
      { what: 'the name column sorted the other way', change: (page) => page.click('[data-testid="primary-pane"] button.vlr-nav-cell[data-col="name"]') },
      {
        what: 'a type filter that hides rows above it',
        async change(page) {
          await page.click('[data-testid="menu-type"]')
          await page.click('[data-testid="type-menu"] [data-cat="document"]')
          await page.keyboard.press('Escape')
        },
      },
      {
        what: 'a file another program made, listed by Refresh',
        async change(page) {
          // straight to the fake's files, as another program would: the page is not told
          await page.evaluate(() => window.__VLR_FAKE__.invoke('file_ops_create_file', JSON.stringify({ parent: '/home/demo', name: '#aaa.txt' })))
          await page.keyboard.press('F5')
          await page.locator('[data-testid="item-name"]:text-is("#aaa.txt")').waitFor()
        },
      },
    ]
    const wrong = []
    for (const c of cases) {
      const { page, context } = await openNav(open)
      await item(page, 'notes.txt').click()
      await c.change(page)
      await page.locator('[data-testid="nav-list"]').focus()
      await page.keyboard.press('Enter')
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('open_path_default').length > 0 || window.__VLR_DEBUG__.navigatorStore.currentPath !== '/home/demo', null, { timeout: 3000 }).catch(() => undefined)
      const opened = (await calls(page, 'open_path_default')).map((a) => a.path)
      if (opened.join() !== `${HOME}/notes.txt`) {
        wrong.push(`${c.what}: Enter opened ${opened.join() || await current(page)}`)
        await context.close()
        continue
      }
      // the arrow steps from the same row: the row after notes.txt as shown now
      const shown = await names(page)
      await page.keyboard.press('ArrowDown')
      const next = shown[shown.indexOf('notes.txt') + 1]
      if ((await selection(page)).join() !== next) wrong.push(`${c.what}: ArrowDown chose ${await selection(page)}, not ${next}`)
      await context.close()
    }
    assert.deepEqual(wrong, [])
  },
})

navigatorTests.push({
  name: 'navigator: a change in the settings view keeps the open folder\'s remembered view; a new global view mode reaches a folder without one at once',
  async fn({ open }) {
    const push = (page, route) => page.evaluate((r) => window.__VLR_DEBUG__.router.push(r), route)
    const field = (page, key) => page.locator(`.vlr-sfield[data-key="${key}"]`)
    const folderViews = { [`${HOME}/Pictures`]: { viewMode: 'iconsLarge', sortColumn: 'size', sortDirection: 'desc' } }
    const cases = [
      // [folder, setting changed, value, the view mode and sort direction the folder shows after]
      [`${HOME}/Pictures`, 'core.theme', 'dark', 'iconsLarge', 'desc'],
      [`${HOME}/Pictures`, 'core.showHidden', true, 'iconsLarge', 'desc'],
      [`${HOME}/Pictures`, 'core.navigatorViewMode', 'tiles', 'iconsLarge', 'desc'],
      [HOME, 'core.navigatorViewMode', 'tiles', 'tiles', 'asc'],
    ]
    for (const [folder, key, value, mode, direction] of cases) {
      const { page } = await openNav(open, { folderViews })
      if (folder !== HOME) {
        await item(page, folder.slice(folder.lastIndexOf('/') + 1)).dblclick()
        await at(page, folder)
      }
      await push(page, '/settings')
      await field(page, key).waitFor()
      if (typeof value === 'boolean') await field(page, key).locator('input[type=checkbox]').setChecked(value)
      else await field(page, key).locator('select').selectOption(value)
      await page.waitForFunction(([k, v]) => window.__VLR_FAKE__.settings[k] === v, [key, value])
      await push(page, '/navigator')
      await at(page, folder)
      await page.locator(`.vlr-nav-list--${mode}`).waitFor({ timeout: 3000 }).catch(() => undefined)
      const view = await page.evaluate(() => ({ ...window.__VLR_DEBUG__.navigatorStore.view }))
      assert.deepEqual([view.viewMode, view.sortDirection], [mode, direction], `${folder}, ${key} → ${value}`)
      await page.close()
    }
  },
})

navigatorTests.push({
  name: 'navigator: "Show hidden items" switched in the settings view shows or hides the dot files of the open folder on coming back, both ways, in each pane shown and among the folder filter\'s matches',
  async fn({ open }) {
    const push = (page, route) => page.evaluate((r) => window.__VLR_DEBUG__.router.push(r), route)
    const box = (page) => page.locator('.vlr-sfield[data-key="core.showHidden"] input[type=checkbox]')
    const lists = [
      { testid: 'item-name', label: 'first pane' },
      { testid: 'secondary-name', label: 'second pane' },
    ]
    // the open folder in one and in two panes, and the matches of a folder filter
    for (const { panes, filter } of [{ panes: 1 }, { panes: 2 }, { panes: 1, filter: 'o' }]) {
      const { page } = await openNav(open)
      if (panes === 2) {
        await page.click('[data-testid="nav-dual-pane"]')
        await page.locator('[data-testid="secondary-item"]').first().waitFor()
      }
      if (filter) {
        await page.evaluate((f) => (window.__VLR_DEBUG__.navigatorStore.folderFilter = f), filter)
        await page.locator('[data-testid="item-name"]', { hasText: 'Documents' }).first().waitFor()
      }
      const shownIn = (testid) => page.locator(`[data-testid="${testid}"]`).allInnerTexts()
      for (const l of lists.slice(0, panes)) assert.equal((await shownIn(l.testid)).includes('.config'), false, l.label)
      for (const shown of [true, false]) {
        await push(page, '/settings')
        await box(page).setChecked(shown)
        await page.waitForFunction((v) => window.__VLR_FAKE__.settings['core.showHidden'] === v, shown)
        await push(page, '/navigator')
        await at(page, HOME)
        for (const l of lists.slice(0, panes)) {
          await page
            .waitForFunction(([id, v]) => [...document.querySelectorAll(`[data-testid="${id}"]`)].some((e) => e.textContent === '.config') === v, [l.testid, shown], { timeout: 3000 })
            .catch(() => undefined)
          assert.equal((await shownIn(l.testid)).includes('.config'), shown, `${l.label} of ${panes}${filter ? `, filter ${filter}` : ''}, shown ${shown}`)
        }
      }
      await page.close()
    }
  },
})

navigatorTests.push({
  name: 'navigator: a type category pinned or reset in the settings view narrows the open folder by the new extensions on coming back',
  async fn({ open }) {
    const push = (page, route) => page.evaluate((r) => window.__VLR_DEBUG__.router.push(r), route)
    const { page } = await openNav(open)
    await page.evaluate(() => (window.__VLR_DEBUG__.navigatorStore.typeFilter = { categories: ['image'], extensions: [] }))
    const files = async () => (await names(page)).filter((n) => ['alpha.png', 'Zeta.md'].includes(n)).sort()
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="item-name"]')].every((e) => e.textContent !== 'Zeta.md'))
    assert.deepEqual(await files(), ['alpha.png'])
    const rounds = [
      { change: (p) => p.locator('#types-image').fill('md').then(() => p.locator('#types-image').dispatchEvent('change')), stored: '{"image":["md"]}', shown: ['Zeta.md'] },
      { change: (p) => p.click('[data-testid="types-reset-all"]'), stored: '', shown: ['alpha.png'] },
    ]
    for (const r of rounds) {
      await push(page, '/settings/file-types')
      await page.locator('#types-image').waitFor()
      await r.change(page)
      await page.waitForFunction((v) => window.__VLR_FAKE__.settings['core.typeCategoryExtensions'] === v, r.stored)
      await push(page, '/navigator')
      await at(page, HOME)
      await page
        .waitForFunction((want) => [...document.querySelectorAll('[data-testid="item-name"]')].some((e) => e.textContent === want), r.shown[0], { timeout: 3000 })
        .catch(() => undefined)
      assert.deepEqual(await files(), r.shown, `stored ${JSON.stringify(r.stored)}`)
    }
  },
})
