// The work-groups view's detail pane on the fake bridge: the title's own menu and rename,
// the card's inline rename, and what a press outside them does.
import assert from 'node:assert/strict'

const HOME = '/home/demo'
const tab = (id, path) => ({ id, name: '', path, type: 'directory' })
const state = (paths, current = 0) => ({ tabGroups: paths.map((p, i) => [tab(`t${i}`, p)]), currentTabGroupIndex: current, currentTabIndex: 0 })
const paths = (s) => s.tabGroups.flat().map((t) => t.path)
const calls = (page, name) => page.evaluate((n) => window.__VLR_FAKE__.callsOf(n).map((c) => c.args), name)
const menuTexts = async (menu) => (await menu.locator('button').allInnerTexts()).map((s) => s.trim())

export const workGroupsTests = [
  {
    name: 'work groups: the title has the card menu beside it; the default group offers only the copy',
    async fn({ open }) {
      const { page, logs } = await open('/work-groups')
      const title = page.locator('[data-testid="wg-title-row"]')
      await title.waitFor()
      // a table of the groups and what their title menu holds
      const cases = [
        ['default-work-group', 'Default', ['Copy Work Group']],
        ['work-group-example-1', '示例工作组一', ['Copy Work Group', 'Rename Work Group', 'Delete Work Group']],
      ]
      for (const [id, shown, items] of cases) {
        await page.locator(`[data-group-id="${id}"] [data-testid="wg-card-name"]`).click()
        await page.locator('[data-testid="wg-detail"] h2', { hasText: shown }).waitFor()
        await title.locator('[data-testid="wg-title-more"]').click()
        const menu = page.locator('[data-testid="wg-title-menu"]')
        assert.deepEqual(await menuTexts(menu), items, `title menu of ${id}`)
        // a press elsewhere closes it
        await page.locator('[data-testid="wg-detail"] h3').first().click()
        await menu.waitFor({ state: 'detached' })
      }
      // the title menu's copy makes the copy, as the card menu's does
      await title.locator('[data-testid="wg-title-more"]').click()
      await page.locator('[data-testid="wg-title-menu"] [data-testid="wg-menu-copy"]').click()
      await page.locator('[data-testid="wg-card"]', { hasText: '示例工作组一 (copy)' }).waitFor()
      // its rename starts the rename in the title row
      await title.locator('[data-testid="wg-title-more"]').click()
      await page.locator('[data-testid="wg-title-menu"] [data-testid="wg-menu-rename"]').click()
      const field = title.locator('[data-testid="wg-rename-input"]')
      await field.waitFor()
      assert.equal(await page.locator('[data-testid="wg-card-rename"]').count(), 0, 'the card keeps its name')
      await field.fill('Reading list')
      await field.press('Enter')
      await page.locator('[data-testid="wg-detail"] h2', { hasText: 'Reading list' }).waitFor()
      assert.equal((await calls(page, 'work_groups_rename')).length, 1)
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'work groups: a press outside a rename cancels it, in the title and in the card; the title field keeps the focus',
    async fn({ open }) {
      const { page, logs } = await open('/work-groups')
      await page.locator('[data-group-id="work-group-example-1"] [data-testid="wg-card-name"]').click()
      const heading = page.locator('[data-testid="wg-detail"] h2', { hasText: '示例工作组一' })
      await heading.waitFor()

      // the title: double-click, type, then a press outside the title row
      await heading.dblclick()
      const field = page.locator('[data-testid="wg-title-row"] [data-testid="wg-rename-input"]')
      await field.waitFor()
      await field.fill('Not kept')
      // moving the focus away leaves the field focused
      await page.keyboard.press('Tab')
      // the field takes it back on the next turn of the event loop, so look until it has
      const back = await field.elementHandle()
      const refocused = await page
        .waitForFunction((e) => document.activeElement === e, back, { timeout: 2000 })
        .then(() => true, () => false)
      assert.equal(refocused, true, 'the field takes the focus back')
      await page.locator('[data-testid="wg-detail"] h3').first().click()
      await field.waitFor({ state: 'detached' })
      await page.locator('[data-testid="wg-detail"] h2', { hasText: '示例工作组一' }).waitFor()
      // and the title renames again after that
      await heading.dblclick()
      await field.waitFor()
      await page.keyboard.press('Escape')
      await field.waitFor({ state: 'detached' })

      // the card: its menu's rename edits in place; a press outside the card's field cancels
      const card = page.locator('[data-group-id="work-group-example-1"]')
      await card.locator('[data-testid="wg-more"]').click()
      await card.locator('[data-testid="wg-menu-rename"]').click()
      const inline = card.locator('[data-testid="wg-card-rename"]')
      await inline.waitFor()
      await inline.fill('Not kept either')
      await page.locator('[data-testid="wg-detail"] h3').first().click()
      await inline.waitFor({ state: 'detached' })
      assert.equal(await card.locator('[data-testid="wg-card-name"]').innerText(), '示例工作组一')

      // Escape cancels too; Enter in the card saves
      await card.locator('[data-testid="wg-more"]').click()
      await card.locator('[data-testid="wg-menu-rename"]').click()
      await inline.fill('Kept')
      await inline.press('Enter')
      await card.locator('[data-testid="wg-card-name"]', { hasText: 'Kept' }).waitFor()
      assert.deepEqual((await calls(page, 'work_groups_rename')).map((a) => a.name), ['Kept'])
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'work groups: opening a member in the file manager says so; a refusal shows the answered error',
    async fn({ open }) {
      const { page, logs } = await open('/work-groups')
      await page.locator('[data-group-id="work-group-example-1"] [data-testid="wg-card-name"]').click()
      await page.locator('[data-testid="wg-member"]').first().waitFor()
      // what the file manager's opener does, the toast it gives, the error line it leaves
      const cases = [
        [null, 'Opened in file manager', []],
        ['Path does not exist: /home/demo', 'Path does not exist: /home/demo', ['Path does not exist: /home/demo']],
      ]
      for (const [failure, said, banner] of cases) {
        await page.evaluate((f) => window.__VLR_FAKE__.fail('open_path_default', f), failure)
        await page.locator('[data-testid="wg-member"]').first().click({ button: 'right' })
        await page.locator('[data-testid="wg-path-menu"] [data-action="filemanager"]').click()
        await page.locator('.vlr-toast', { hasText: said }).last().waitFor()
        assert.deepEqual(await page.locator('[data-testid="wg-error"]').allInnerTexts(), banner, `error line after ${said}`)
      }
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'work groups: the pinned tab is among the open tabs; making it a member opens no second tab, and the open tabs as members include it',
    async fn({ open }) {
      const { page, logs } = await open('/', {
        workGroups: {
          workGroups: [
            { id: 'default-work-group', name: 'Default', isDefault: true, memberPaths: [], openState: null },
            { id: 'wg-reading', name: 'Reading', isDefault: false, memberPaths: [], openState: state(['/etc', '/tmp', `${HOME}/Documents`]) },
          ],
          activeWorkGroupId: 'wg-reading',
          pinnedTab: null,
        },
      })
      await page.locator('[data-testid="nav-tab"]').nth(2).waitFor()
      // pin "Documents": its group goes first
      await page.locator('[data-testid="nav-tab"]').nth(2).dblclick()
      await page.locator('[data-testid="tab-pin"]').waitFor()
      const tabsBefore = await page.locator('[data-testid="nav-tab"]').allInnerTexts()
      await page.click('[data-nav-id="work-groups"]')
      const openTabs = page.locator('[data-testid="wg-open-tab"] small')
      await openTabs.first().waitFor()
      assert.deepEqual(await openTabs.allInnerTexts(), [`${HOME}/Documents`, '/etc', '/tmp'])

      await page.locator('[data-testid="wg-open-tab"]', { hasText: `${HOME}/Documents` }).locator('[data-testid="wg-tab-to-member"]').click()
      await page.locator('[data-testid="wg-member"]', { hasText: `${HOME}/Documents` }).waitFor()
      const added = (await calls(page, 'work_groups_add_member')).at(-1)
      assert.deepEqual(paths(added.liveOpenState), [`${HOME}/Documents`, '/etc', '/tmp'], 'the pinned tab goes with its own addition')
      assert.equal(await page.locator('[data-testid="wg-open-tab"]').count(), 3, 'no second tab on the folder')
      assert.equal(await page.locator('.vlr-toast', { hasText: 'Also opened' }).count(), 0)

      await page.locator('[data-testid="wg-tabs-to-members"]').click()
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('work_groups_save_members_from_open_state').length === 1)
      const saved = (await calls(page, 'work_groups_save_members_from_open_state'))[0]
      assert.deepEqual(paths(saved.liveOpenState), [`${HOME}/Documents`, '/etc', '/tmp'])
      await page.locator('[data-testid="wg-member"]').nth(2).waitFor()
      assert.deepEqual(await page.locator('[data-testid="wg-member"] small').allInnerTexts(), [`${HOME}/Documents`, '/etc', '/tmp'])

      // other tabs still go without the pinned one, and the navigator shows the same tabs as before
      await page.locator('[data-testid="wg-member"]', { hasText: '/etc' }).locator('[data-testid="wg-remove-member"]').click()
      await page.locator('[data-testid="wg-open-tab"]', { hasText: '/etc' }).locator('[data-testid="wg-tab-to-member"]:not([disabled])').click()
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('work_groups_add_member').length === 2)
      assert.deepEqual(paths((await calls(page, 'work_groups_add_member')).at(-1).liveOpenState), ['/etc', '/tmp'])
      await page.click('[data-nav-id="navigator"]')
      await page.locator('[data-testid="nav-tab"]').first().waitFor()
      assert.deepEqual(await page.locator('[data-testid="nav-tab"]').allInnerTexts(), tabsBefore)
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'work groups: promoting asks with what will be made and that the group is kept; declined, nothing is made',
    async fn({ open }) {
      const { page, logs } = await open('/work-groups')
      await page.locator('[data-group-id="work-group-example-1"] [data-testid="wg-card-name"]').click()
      await page.locator('[data-testid="wg-promote"]').waitFor()
      // the answer given, the commands made, where the page is afterwards
      const cases = [
        ['Cancel', 0, '/work-groups'],
        ['Create project from Work Group', 1, '/projects'],
      ]
      for (const [press, made, at] of cases) {
        await page.locator('[data-testid="wg-promote"]').click()
        const dialog = page.locator('.vlr-dialog')
        await dialog.waitFor()
        assert.equal(await dialog.locator('.vlr-dialog__title').innerText(), 'Create project from Work Group')
        assert.equal(
          await dialog.locator('.vlr-dialog__message').innerText(),
          'A new project folder named "示例工作组一" will be made under the projects root, with CONTEXT.md, tasks.json and the skill / MCP config. The source Work Group is kept.',
        )
        await dialog.locator('.vlr-dialog__buttons button', { hasText: press }).click()
        await dialog.waitFor({ state: 'detached' })
        await page.waitForFunction((p) => location.pathname === p, at)
        assert.equal((await calls(page, 'projects_workspace_promote_from_work_group')).length, made, `after ${press}`)
      }
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
]
