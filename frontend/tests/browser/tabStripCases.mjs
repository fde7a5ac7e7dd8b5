// The navigator's tab strip on the fake bridge: reordering by pointer, the work-group menu,
// sending a tab to another work group, the places menu and the shortcut guide's badges.
import assert from 'node:assert/strict'

const HOME = '/home/demo'
const tab = (id, path) => ({ id, name: '', path, type: 'directory' })
const state = (paths, current = 0) => ({ tabGroups: paths.map((p, i) => [tab(`t${i}`, p)]), currentTabGroupIndex: current, currentTabIndex: 0 })
const tabs = (page) => page.locator('[data-testid="nav-tab"]').allInnerTexts()
const calls = (page, name) => page.evaluate((n) => window.__VLR_FAKE__.callsOf(n).map((c) => c.args), name)
const at = (page, path) =>
  page.waitForFunction((p) => window.__VLR_DEBUG__.navigatorStore.currentPath === p && !window.__VLR_DEBUG__.navigatorStore.loading, path, { timeout: 15000 })
const toasts = (page) => page.locator('.vlr-toast').allInnerTexts()
const lastSaved = (page) => page.evaluate(() => window.__VLR_FAKE__.callsOf('work_groups_save_open_state').at(-1)?.args)

/** Drags the tab at `from` with the pointer and lets go over the middle of the tab at `over`, a little past it. */
async function dragTab(page, from, over, beforeRelease) {
  const a = await page.locator('[data-testid="nav-tab"]').nth(from).boundingBox()
  const b = await page.locator('[data-testid="nav-tab"]').nth(over).boundingBox()
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2)
  await page.mouse.down()
  const x = b.x + b.width / 2 + (over > from ? 8 : -8)
  for (let i = 1; i <= 6; i++) await page.mouse.move(a.x + a.width / 2 + ((x - a.x - a.width / 2) * i) / 6, a.y + a.height / 2)
  if (beforeRelease) await beforeRelease()
  await page.mouse.up()
}

const twoGroups = (openState) => ({
  workGroups: [
    { id: 'default-work-group', name: 'Default', isDefault: true, memberPaths: [], openState },
    { id: 'wg-photos', name: 'Photos', isDefault: false, memberPaths: [`${HOME}/Pictures`], openState: state([`${HOME}/Pictures`]) },
  ],
  activeWorkGroupId: 'default-work-group',
  pinnedTab: null,
})

export const tabStripTests = [
  {
    name: 'tab strip: dragging a tab reorders the groups, the pinned group stays first, New tab waits for the drop',
    async fn({ open }) {
      const openState = state(['/etc', '/tmp', `${HOME}/Projects`, `${HOME}/Documents`], 1)
      const { page, logs } = await open('/', { workGroups: twoGroups(openState) })
      await at(page, '/tmp')
      assert.deepEqual(await tabs(page), ['etc', 'tmp', 'Projects', 'Documents'])
      // the current tab goes last; Ctrl+T pressed while it is dragged opens nothing
      await dragTab(page, 1, 3, () => page.keyboard.press('Control+t'))
      assert.deepEqual(await tabs(page), ['etc', 'Projects', 'Documents', 'tmp'])
      assert.equal(await page.locator('[data-testid="nav-tab"][aria-selected="true"]').innerText(), 'tmp')
      assert.equal(await page.locator('#address-input').count(), 0)
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('work_groups_save_open_state').at(-1)?.args.liveOpenState.tabGroups.flat()[3]?.path === '/tmp')
      assert.equal((await lastSaved(page)).liveOpenState.currentTabGroupIndex, 3)
      // a drag is not a click: the dropped tab was not activated again, and the current one stays
      assert.equal(await page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.currentPath), '/tmp')

      // pin "Documents": it goes first; no drag moves another group before it, nor it away
      await page.locator('[data-testid="nav-tab"]').nth(2).dblclick()
      await page.locator('[data-testid="tab-pin"]').waitFor()
      assert.deepEqual(await tabs(page), ['Documents', 'etc', 'Projects', 'tmp'])
      await dragTab(page, 3, 0)
      assert.deepEqual(await tabs(page), ['Documents', 'tmp', 'etc', 'Projects'])
      await dragTab(page, 0, 3)
      assert.deepEqual(await tabs(page), ['Documents', 'tmp', 'etc', 'Projects'])
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('work_groups_save_open_state').at(-1)?.args.liveOpenState.tabGroups.flat()[0]?.path === '/tmp')
      const saved = (await lastSaved(page)).liveOpenState
      assert.deepEqual(saved.tabGroups.flat().map((t) => t.path), ['/tmp', '/etc', `${HOME}/Projects`], 'the pinned group is not part of the saved tabs')

      // a small wobble is a click, not a drag
      const box = await page.locator('[data-testid="nav-tab"]').nth(2).boundingBox()
      await page.mouse.move(box.x + 20, box.y + 8)
      await page.mouse.down()
      await page.mouse.move(box.x + 22, box.y + 8)
      await page.mouse.up()
      await at(page, '/etc')
      assert.deepEqual(await tabs(page), ['Documents', 'tmp', 'etc', 'Projects'])
      // after the drop, New tab works again
      await page.keyboard.press('Control+t')
      await page.locator('#address-input').waitFor()
      assert.equal((await tabs(page)).length, 5)
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'tab strip: the work-group menu lists the groups default first, switches, saves members and makes a new group',
    async fn({ open }) {
      const doc = twoGroups(state(['/etc', '/tmp']))
      // the default group listed after another one in the document still comes first in the menu
      doc.workGroups.reverse()
      const { page } = await open('/', { workGroups: doc })
      await at(page, '/etc')
      const menuItems = () => page.locator('[data-testid="wg-menu"] [data-group]').allInnerTexts()
      assert.equal(await page.locator('[data-testid="wg-menu-button"]').innerText(), 'Default')
      await page.click('[data-testid="wg-menu-button"]')
      assert.deepEqual(await menuItems(), ['Default', 'Photos'])
      assert.equal(await page.locator('[data-testid="wg-menu"] [aria-checked="true"]').innerText(), 'Default')

      // switching: the live tabs travel with the call; Photos' tabs show
      await page.click('[data-testid="wg-menu"] [data-group="wg-photos"]')
      await at(page, `${HOME}/Pictures`)
      assert.deepEqual(await tabs(page), ['Pictures'])
      const [sw] = await calls(page, 'work_groups_silent_switch')
      assert.equal(sw.targetWorkGroupId, 'wg-photos')
      assert.deepEqual(sw.liveOpenState.tabGroups.flat().map((t) => t.path), ['/etc', '/tmp'])
      assert.equal(await page.locator('[data-testid="wg-menu-button"]').innerText(), 'Photos')
      // later saves go to the new group
      await page.click('[data-testid="nav-new-tab"]')
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('work_groups_save_open_state').length > 0)
      assert.equal((await lastSaved(page)).workGroupId, 'wg-photos')

      // "Open tabs → member config" for the active group
      await page.click('[data-testid="wg-menu-button"]')
      await page.locator('[data-testid="wg-menu"]', { hasText: 'Save to config' }).waitFor()
      await page.click('[data-testid="wg-menu"] [data-action="members"]')
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('work_groups_save_members_from_open_state').length === 1)
      const [members] = await calls(page, 'work_groups_save_members_from_open_state')
      assert.equal(members.workGroupId, 'wg-photos')
      assert.equal(await page.locator('[data-testid="wg-menu"]').count(), 0)

      // back to the default group: its tabs as they were left
      await page.click('[data-testid="wg-menu-button"]')
      await page.click('[data-testid="wg-menu"] [data-group="default-work-group"]')
      await at(page, '/etc')
      assert.deepEqual(await tabs(page), ['etc', 'tmp'])

      // New Work Group: made from the open tabs, which become its members; the work-groups view opens
      await page.click('[data-testid="wg-menu-button"]')
      await page.click('[data-testid="wg-menu"] [data-action="new"]')
      await page.waitForURL(/\/work-groups/)
      const [created] = await calls(page, 'work_groups_create')
      assert.equal(created.name, null)
      const saved = (await calls(page, 'work_groups_save_members_from_open_state')).at(-1)
      assert.deepEqual(saved.liveOpenState.tabGroups.flat().map((t) => t.path), ['/etc', '/tmp'])
      const stored = await page.evaluate(() => window.__VLR_FAKE__.invoke('work_groups_get', '{}').then(JSON.parse))
      const made = stored.workGroups.find((g) => g.id === stored.activeWorkGroupId)
      assert.equal(made.name, 'Work Group 3')
      assert.deepEqual(made.memberPaths, ['/etc', '/tmp'])
      assert.equal(saved.workGroupId, made.id)
    },
  },
  {
    name: 'tab strip: a failed or refused switch puts the tabs back and says why; opened members are named',
    async fn({ open }) {
      const { page } = await open('/', { workGroups: twoGroups(state(['/etc', '/tmp'])) })
      await at(page, '/etc')
      const pick = async (id) => {
        await page.click('[data-testid="wg-menu-button"]')
        await page.click(`[data-testid="wg-menu"] [data-group="${id}"]`)
      }
      await page.evaluate(() => window.__VLR_FAKE__.fail('work_groups_silent_switch', 'disk full'))
      await pick('wg-photos')
      await page.locator('.vlr-toast', { hasText: 'disk full' }).waitFor()
      assert.deepEqual(await tabs(page), ['etc', 'tmp'])
      await at(page, '/etc')
      assert.equal(await page.locator('[data-testid="wg-menu-button"]').innerText(), 'Default')

      await page.evaluate(() => {
        window.__VLR_FAKE__.fail('work_groups_silent_switch', null)
        window.__VLR_FAKE__.setHandler('work_groups_silent_switch', () => ({ requireSavePrompt: true, document: null, openStateToRestore: null, notice: null }))
      })
      await pick('wg-photos')
      await page.locator('.vlr-toast', { hasText: 'Unexpected save prompt on silent switch' }).waitFor()
      assert.deepEqual(await tabs(page), ['etc', 'tmp'])

      // members opened by the switch: the first path and how many more
      await page.evaluate(() => {
        window.__VLR_FAKE__.setHandler('work_groups_silent_switch', (a) => {
          const doc = { workGroups: [{ id: 'default-work-group', name: 'Default', isDefault: true, memberPaths: [], openState: null }, { id: 'wg-photos', name: 'Photos', isDefault: false, memberPaths: [], openState: null }], activeWorkGroupId: a.targetWorkGroupId, pinnedTab: null }
          const t = (p) => [{ id: `x${p.length}`, name: '', path: p, type: 'directory' }]
          return { requireSavePrompt: false, document: doc, openStateToRestore: { tabGroups: [t('/home/demo/Pictures'), t('/home/demo/Music'), t('/home/demo/Videos')], currentTabGroupIndex: 0, currentTabIndex: 0 }, notice: { openedMemberPaths: ['/home/demo/Music', '/home/demo/Videos'] } }
        })
      })
      await pick('wg-photos')
      await page.locator('.vlr-toast', { hasText: 'Also opened: /home/demo/Music (+1)' }).waitFor()
      assert.deepEqual(await tabs(page), ['Pictures', 'Music', 'Videos'])
    },
  },
  {
    name: 'tab strip: "Send to work group" switches to that group and opens the folder there',
    async fn({ open }) {
      const { page } = await open('/', { workGroups: twoGroups(state(['/etc', `${HOME}/Documents`])) })
      await at(page, '/etc')
      // the guide has no path to send
      await page.click('[data-testid="nav-new-tab"]')
      await at(page, 'vlr://guide')
      await page.locator('[data-testid="nav-tab"]').nth(2).click({ button: 'right' })
      await page.locator('[data-testid="tab-menu"]').waitFor()
      assert.equal(await page.locator('[data-testid="tab-menu"] [data-action="send"]').count(), 0)
      await page.keyboard.press('Escape')
      await page.locator('[data-testid="tab-menu"]').waitFor({ state: 'detached' })

      await page.locator('[data-testid="nav-tab"]').nth(1).click({ button: 'right' })
      await page.click('[data-testid="tab-menu"] [data-action="send"]')
      // the submenu offers the other groups only
      assert.deepEqual(await page.locator('[data-testid="tab-send-menu"] button').allInnerTexts(), ['Photos'])
      await page.click('[data-testid="tab-send-menu"] [data-group="wg-photos"]')
      await at(page, `${HOME}/Documents`)
      assert.deepEqual(await tabs(page), ['Pictures', 'Documents'])
      assert.equal(await page.locator('[data-testid="nav-tab"][aria-selected="true"]').innerText(), 'Documents')
      const [sw] = await calls(page, 'work_groups_silent_switch')
      assert.equal(sw.targetWorkGroupId, 'wg-photos')
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('work_groups_save_open_state').at(-1)?.args.liveOpenState.tabGroups.length === 2)
      const saved = await lastSaved(page)
      assert.equal(saved.workGroupId, 'wg-photos')
      assert.deepEqual(saved.liveOpenState.tabGroups.flat().map((t) => t.path), [`${HOME}/Pictures`, `${HOME}/Documents`])
      // the default group kept its own three tabs
      const stored = await page.evaluate(() => window.__VLR_FAKE__.invoke('work_groups_get', '{}').then(JSON.parse))
      assert.deepEqual(stored.workGroups[0].openState.tabGroups.flat().map((t) => t.path), ['/etc', `${HOME}/Documents`, 'vlr://guide'])
    },
  },
  {
    name: 'tab strip: with no work groups the menu says so',
    async fn({ open }) {
      const { page } = await open('/', { workGroups: { workGroups: [], activeWorkGroupId: '', pinnedTab: null } })
      await at(page, HOME)
      await page.click('[data-testid="wg-menu-button"]')
      await page.locator('[data-testid="wg-empty"]', { hasText: 'No Work Groups yet' }).waitFor()
      await page.click('[data-testid="wg-menu"] [data-action="manage"]')
      await page.waitForURL(/\/work-groups/)
    },
  },
  {
    name: 'tab strip: the places menu ranks recent visits, removes one, clears them, and offers favorites and the Trash',
    async fn({ open }) {
      const now = Date.now()
      const day = 86_400_000
      const visits = [
        { path: '/old-but-busy', openCount: 14, lastOpenedAt: now - 60 * day },
        { path: '/fresh', openCount: 1, lastOpenedAt: now },
        { path: '/week', openCount: 3, lastOpenedAt: now - 7 * day },
        // equal scores: the later visit first, then the path in text order
        { path: '/tie-b', openCount: 2, lastOpenedAt: now - 90 * day },
        { path: '/tie-a', openCount: 2, lastOpenedAt: now - 90 * day },
        { path: '/tie-late', openCount: 2, lastOpenedAt: now - 40 * day },
        ...Array.from({ length: 8 }, (_, i) => ({ path: `/rare${i}`, openCount: 1, lastOpenedAt: now - 200 * day })),
      ]
      const { page } = await open('/', { visits, settings: { 'core.trackRecentVisits': false } })
      await at(page, HOME)
      await page.click('[data-testid="places-button"]')
      const recent = () => page.locator('[data-testid="places-recent"] [data-path]').evaluateAll((els) => els.map((e) => e.dataset.path))
      await page.locator('[data-testid="places-recent"]').first().waitFor()
      const shown = await recent()
      assert.equal(shown.length, 12)
      assert.deepEqual(shown.slice(0, 6), ['/old-but-busy', '/fresh', '/week', '/tie-late', '/tie-a', '/tie-b'])
      assert.equal(await page.locator('[data-testid="places-recent"]').first().locator('.vlr-places-count').innerText(), 'Opened 14 times')
      assert.equal(await page.locator('[data-testid="places-recent"]').nth(1).locator('.vlr-places-count').innerText(), 'Opened 1 time')
      assert.equal(await page.locator('[data-testid="places-no-favorites"]').innerText(), 'Pin folders from the context menu')

      await page.locator('[data-testid="places-recent"]').nth(1).locator('[data-testid="places-remove"]').click()
      await page.waitForFunction(() => !document.querySelector('[data-testid="places-recent"] [data-path="/fresh"]'))
      assert.deepEqual(await calls(page, 'visit_stats_remove'), [{ path: '/fresh' }])
      assert.equal((await recent())[1], '/week')

      await page.click('[data-testid="places-clear"]')
      await page.locator('[data-testid="places-recent"]').first().waitFor({ state: 'detached' })
      assert.equal((await calls(page, 'visit_stats_clear')).length, 1)
      const stored = await page.evaluate(() => window.__VLR_FAKE__.invoke('visit_stats_get', '{}').then(JSON.parse))
      assert.deepEqual(stored.visits, [])

      await page.click('[data-testid="places-trash"]')
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('open_recycle_bin_system').length === 1)
      assert.equal(await page.locator('[data-testid="places-menu"]').count(), 0)

      // favorites, and a visit chosen from the menu
      await page.evaluate(() => window.__VLR_FAKE__.setHandler('favorites_get', () => ({ favorites: [{ path: '/etc', name: 'System settings' }] })))
      await page.click('[data-testid="places-button"]')
      await page.click('[data-testid="places-favorite"]', { timeout: 5000 })
      await at(page, '/etc')
    },
  },
  {
    name: 'tab strip: holding Ctrl shows tab numbers, holding Alt opens the work-group menu with its numbers',
    async fn({ open }) {
      const { page } = await open('/', { workGroups: twoGroups(state(['/etc', '/tmp', `${HOME}/Projects`])) })
      await at(page, '/etc')
      await page.keyboard.down('Control')
      await page.locator('[data-testid="tab-badge"]').first().waitFor()
      assert.deepEqual(await page.locator('[data-testid="tab-badge"]').allInnerTexts(), ['1', '2', '3'])
      // Ctrl+3 shows the third tab
      await page.keyboard.press('3')
      await at(page, `${HOME}/Projects`)
      await page.keyboard.up('Control')
      await page.locator('[data-testid="tab-badge"]').first().waitFor({ state: 'detached' })

      await page.keyboard.down('Alt')
      await page.locator('[data-testid="wg-menu"]').waitFor()
      assert.deepEqual(await page.locator('[data-testid="wg-badge"]').allInnerTexts(), ['`', '1'])
      await page.keyboard.up('Alt')
      await page.locator('[data-testid="wg-menu"]').waitFor({ state: 'detached' })

      // Alt+1 switches to the group at position 1
      await page.keyboard.press('Alt+1')
      await at(page, `${HOME}/Pictures`)
      assert.equal(await page.locator('[data-testid="wg-menu-button"]').innerText(), 'Photos')

      // with the guide turned off, no badges
      const off = await open('/', { workGroups: twoGroups(state(['/etc'])), settings: { 'power.shortcutGuideEnabled': false } })
      await at(off.page, '/etc')
      await off.page.keyboard.down('Control')
      await off.page.waitForTimeout(400)
      assert.equal(await off.page.locator('[data-testid="tab-badge"]').count(), 0)
      await off.page.keyboard.up('Control')
    },
  },
  {
    name: 'navigator keys: Ctrl+W closes the current tab; Escape, a press outside and leaving close every toolbar and breadcrumb menu',
    async fn({ open }) {
      const openState = state(['/etc', '/tmp', `${HOME}/Projects`], 1)
      const { page, logs } = await open('/', { workGroups: twoGroups(openState) })
      await at(page, '/tmp')
      await page.locator('[data-testid="nav-list"]').focus()
      await page.keyboard.press('Control+w')
      await at(page, '/etc')
      assert.deepEqual(await tabs(page), ['etc', 'Projects'])
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('work_groups_save_open_state').at(-1)?.args.liveOpenState.tabGroups.length === 2)

      // each menu opened by its button, then closed three ways
      const menus = [
        ['[data-testid="menu-view"]', '[data-testid="view-menu"]'],
        ['[data-testid="menu-sort"]', '[data-testid="sort-menu"]'],
        ['[data-testid="menu-group"]', '[data-testid="group-menu"]'],
        ['[data-testid="menu-type"]', '[data-testid="type-menu"]'],
        ['[data-testid="menu-drill"]', '[data-testid="drill-menu"]'],
        ['[data-testid="crumb-chevron"] >> nth=0', '[data-testid="crumb-menu"]'],
        ['[data-testid="wg-menu-button"]', '[data-testid="wg-menu"]'],
      ]
      const closes = [
        ['Escape', () => page.keyboard.press('Escape')],
        ['a press outside', () => page.mouse.click(600, 700)],
        ['leaving the navigator', async () => {
          await page.click('[data-nav-id="settings"]')
          await page.waitForFunction(() => location.pathname.startsWith('/settings'))
        }],
      ]
      for (const [how, close] of closes) {
        for (const [button, menu] of menus) {
          if (!(await page.locator('[data-testid="nav-list"]').count())) {
            await page.click('[data-nav-id="navigator"]')
            await page.locator('[data-testid="nav-list"]').waitFor()
          }
          await page.click(button)
          await page.locator(menu).waitFor({ timeout: 5000 })
          await close()
          await page.locator(menu).waitFor({ state: 'detached', timeout: 5000 }).catch(() => {
            throw new Error(`${menu} stays open after ${how}`)
          })
        }
      }
      // a menu's own button still closes it, and one menu replaces another
      await page.click('[data-nav-id="navigator"]')
      await page.click('[data-testid="menu-view"]')
      await page.click('[data-testid="menu-sort"]')
      assert.equal(await page.locator('[data-testid="view-menu"]').count(), 0)
      await page.click('[data-testid="menu-sort"]')
      assert.equal(await page.locator('[data-testid="sort-menu"]').count(), 0)
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
]

tabStripTests.push({
  name: 'tooltips and the task pill: a button shows no tooltip over the menu it opened, and the pill never lies over a page control',
  async fn({ open }) {
    const { page, logs } = await open('/', { workGroups: twoGroups(state(['/etc', '/tmp'])) })
    await at(page, '/etc')
    // the tooltip under the pointer: the nearest element with a title, from the point the pointer rests on
    const tooltipAt = (css) =>
      page.evaluate((c) => {
        const b = document.querySelector(c).getBoundingClientRect()
        const el = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2)
        return el?.closest('[title]')?.getAttribute('title') ?? null
      }, css)
    const table = [
      ['[data-testid="wg-menu-button"]', '[data-testid="wg-menu"]', 'click'],
      ['[data-testid="places-button"]', '[data-testid="places-menu"]', 'click'],
      ['[data-testid="menu-view"]', '[data-testid="view-menu"]', 'click'],
      ['[data-testid="menu-sort"]', '[data-testid="sort-menu"]', 'click'],
      ['[data-testid="crumb-chevron"]', '[data-testid="crumb-menu"]', 'click'],
      ['[data-testid="nav-tab"]', '.vlr-tab-menu[role="menu"]:not(.vlr-places-menu)', 'right'],
    ]
    for (const [button, menu, how] of table) {
      const css = button
      const before = await tooltipAt(css)
      assert.ok(before, `${button} has a tooltip while its menu is closed`)
      await page.locator(button).first().click({ button: how === 'right' ? 'right' : 'left' })
      await page.locator(menu).first().waitFor()
      assert.equal(await tooltipAt(css), null, `${button} shows its tooltip over its open menu`)
      await page.keyboard.press('Escape')
      await page.locator(menu).first().waitFor({ state: 'detached' })
      assert.equal(await tooltipAt(css), before)
    }

    // a finished copy leaves the pill; on no page does it lie over a control, scrolled or not
    await page.evaluate(() => {
      const id = window.__VLR_DEBUG__.taskCenter.create('copy', ['/src/a.bin'], '/dest')
      window.__VLR_FAKE__.emit('file-ops-progress', { taskId: id, phase: 'start', bytesDone: 0, bytesTotal: 1 })
      window.__VLR_FAKE__.emit('file-ops-progress', { taskId: id, phase: 'done', bytesDone: 1, bytesTotal: 1, ok: true })
    })
    await page.locator('[data-testid="task-pill"]').waitFor({ timeout: 10000 })
    const covered = () =>
      page.evaluate(() => {
        const pill = document.querySelector('[data-testid="task-pill"]').getBoundingClientRect()
        const hits = []
        for (const el of document.querySelectorAll('button, input, select, textarea, a, [role="button"], [data-testid="nav-item"]')) {
          if (el.closest('.vlr-tasks')) continue
          // the part of it that shows: clipped by every scrolling ancestor
          const r = el.getBoundingClientRect()
          const b = { left: r.left, right: r.right, top: r.top, bottom: r.bottom }
          for (let a = el.parentElement; a; a = a.parentElement) {
            if (getComputedStyle(a).overflowY === 'visible') continue
            const c = a.getBoundingClientRect()
            Object.assign(b, { left: Math.max(b.left, c.left), right: Math.min(b.right, c.right), top: Math.max(b.top, c.top), bottom: Math.min(b.bottom, c.bottom) })
          }
          b.width = b.right - b.left
          b.height = b.bottom - b.top
          if (b.width > 0 && b.height > 0 && b.left < pill.right && b.right > pill.left && b.top < pill.bottom && b.bottom > pill.top) hits.push(el.outerHTML.slice(0, 60))
        }
        return hits
      })
    for (const route of ['/settings/file-types', '/settings/about', '/settings/discovery', '/settings', '/navigator']) {
      await page.evaluate((r) => window.__VLR_DEBUG__.router.push(r), route)
      await page.waitForTimeout(600)
      assert.deepEqual(await covered(), [], `${route}: under the pill`)
      await page.evaluate(() => {
        for (const el of document.querySelectorAll('*')) if (el.scrollHeight > el.clientHeight + 5 && ['auto', 'scroll'].includes(getComputedStyle(el).overflowY)) el.scrollTop = el.scrollHeight / 2
      })
      assert.deepEqual(await covered(), [], `${route} scrolled: under the pill`)
    }
    assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
  },
})
