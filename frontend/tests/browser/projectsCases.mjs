// The work-groups and projects views on the fake bridge's in-memory groups and workspaces.
import assert from 'node:assert/strict'

const calls = (page, name) => page.evaluate((n) => window.__VLR_FAKE__.callsOf(n).map((c) => c.args), name)
const cardNames = (page, testid) => page.locator(`[data-testid="${testid}"] .vlr-wg__name, [data-testid="${testid}"] .vlr-pj__name`).allInnerTexts()

async function drag(page, from, to) {
  const a = await from.boundingBox()
  const b = await to.boundingBox()
  await page.mouse.move(a.x + 20, a.y + a.height / 2)
  await page.mouse.down()
  await page.mouse.move(b.x + 20, b.y + b.height / 2, { steps: 8 })
  await page.mouse.up()
}

export const projectsTests = [
  {
    name: 'work groups: create, switch with tabs following, rename, copy, reorder by dragging, delete',
    async fn({ open }) {
      const { page, logs } = await open('/work-groups')
      await page.locator('[data-testid="wg-card"]').first().waitFor()
      assert.deepEqual(await cardNames(page, 'wg-card'), ['Default', '示例工作组一'])
      assert.equal(await page.locator('[data-testid="wg-detail"] h2').innerText(), 'Default')

      // Switching to the example group restores its saved tab on the home folder.
      await page.locator('[data-group-id="work-group-example-1"]').click()
      await page.locator('[data-testid="wg-open-tab"]', { hasText: '/home/demo' }).waitFor()
      assert.equal(await page.locator('[data-testid="wg-tab-to-member"]').isDisabled(), true, 'home is already a member')
      const sw = await calls(page, 'work_groups_silent_switch')
      assert.equal(sw.length, 1)
      assert.equal(sw[0].targetWorkGroupId, 'work-group-example-1')
      // Clicking the active group again calls nothing.
      await page.locator('[data-group-id="work-group-example-1"]').click()
      assert.equal((await calls(page, 'work_groups_silent_switch')).length, 1)

      // A blank name sends null; the live tabs go with the call.
      await page.locator('[data-testid="wg-create"]').click()
      await page.locator('[data-testid="wg-detail"] h2', { hasText: 'Work Group 3' }).waitFor()
      const created = await calls(page, 'work_groups_create')
      assert.equal(created[0].name, null)
      assert.equal(created[0].liveOpenState.tabGroups[0][0].path, '/home/demo')
      assert.equal(await page.locator('[data-testid="wg-open-tab"]').count(), 0)

      // Members: add one (it opens as a tab), then remove it.
      await page.locator('[data-testid="wg-member-path"]').fill('/srv/data/')
      await page.locator('[data-testid="wg-add-member"]').click()
      await page.locator('[data-testid="wg-member"]', { hasText: '/srv/data' }).waitFor()
      await page.locator('[data-testid="wg-open-tab"]', { hasText: '/srv/data' }).waitFor()
      await page.locator('[data-testid="wg-remove-member"]').click()
      await page.locator('[data-testid="wg-member"]').waitFor({ state: 'detached' })
      // Open tabs become the member list.
      await page.locator('[data-testid="wg-tabs-to-members"]').click()
      await page.locator('[data-testid="wg-member"]', { hasText: '/srv/data' }).waitFor()
      // A member opens in the navigator.
      await page.locator('[data-testid="wg-member-open"]').click()
      await page.waitForFunction(() => location.pathname === '/navigator')
      await page.waitForFunction(() => window.__VLR_DEBUG__?.navigatorStore?.currentPath === '/srv/data')
      await page.locator('[data-nav-id="work-groups"]').click()

      // Rename by double-click, copy through the card menu.
      await page.locator('[data-testid="wg-detail"] h2').dblclick()
      await page.locator('[data-testid="wg-rename-input"]').fill('  Research ')
      await page.locator('[data-testid="wg-rename-input"]').press('Enter')
      await page.locator('[data-testid="wg-detail"] h2', { hasText: 'Research' }).waitFor()
      const card = page.locator('[data-testid="wg-card"]', { hasText: 'Research' })
      await card.locator('[data-testid="wg-more"]').click()
      await page.locator('[data-testid="wg-menu-copy"]').click()
      await page.locator('[data-testid="wg-card"]', { hasText: 'Research (copy)' }).waitFor()
      // The default group's menu holds the copy item only.
      await page.locator('[data-group-id="default-work-group"] [data-testid="wg-more"]').click()
      assert.equal(await page.locator('[role="menu"] button').count(), 1)
      await page.keyboard.press('Escape')
      await page.locator('h1').click()

      // Drag the last card onto the first.
      const cards = page.locator('[data-testid="wg-card"]')
      const copyId = await cards.nth(3).getAttribute('data-group-id')
      await drag(page, cards.nth(3), cards.nth(0))
      await page.waitForFunction(() => document.querySelector('[data-testid="wg-card"] .vlr-wg__name')?.textContent === 'Research (copy)')
      assert.deepEqual(await calls(page, 'work_groups_reorder'), [{ fromId: copyId, toId: 'default-work-group' }])
      assert.equal((await calls(page, 'work_groups_silent_switch')).length, 1, 'the drag did not switch')

      // Delete the active group: confirm, then the default group is active.
      await page.locator('.vlr-wg__card.is-active [data-testid="wg-more"]').click()
      await page.locator('[data-testid="wg-menu-delete"]').click()
      await page.locator('.vlr-dialog button', { hasText: 'Delete' }).click()
      await page.locator('[data-testid="wg-detail"] h2', { hasText: 'Default' }).waitFor()
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'work groups: a failing switch is undone and shows its text',
    async fn({ open }) {
      const { page } = await open('/work-groups', { failing: { work_groups_silent_switch: 'Failed to write work groups: disk full' } })
      await page.locator('[data-testid="wg-detail"] h2', { hasText: 'Default' }).waitFor()
      const tabsBefore = await page.locator('[data-testid="wg-open-tab"]').allInnerTexts()
      await page.locator('[data-group-id="work-group-example-1"]').click()
      await page.locator('[data-testid="wg-error"]', { hasText: 'Failed to write work groups: disk full' }).waitFor()
      assert.equal(await page.locator('[data-testid="wg-detail"] h2').innerText(), 'Default')
      // The live layout is the one from before the failed switch.
      assert.deepEqual(await page.locator('[data-testid="wg-open-tab"]').allInnerTexts(), tabsBefore)
      assert.deepEqual((await calls(page, 'work_groups_save_open_state')).filter((a) => a.workGroupId === 'work-group-example-1'), [])
    },
  },
  {
    name: 'projects: create, bind, add a member, edit the context and open the members as tabs',
    async fn({ open }) {
      const { page, logs } = await open('/projects')
      await page.locator('[data-testid="pj-card"]').first().waitFor()
      assert.deepEqual(await cardNames(page, 'pj-card'), ['我的项目一', '我的项目二'])
      await page.locator('[data-testid="pj-new-name"]').fill('  Atlas ')
      await page.locator('[data-testid="pj-create"]').click()
      await page.locator('[data-testid="pj-detail"] h2', { hasText: 'Atlas' }).waitFor()
      assert.deepEqual(await calls(page, 'projects_workspace_create'), [{ displayName: 'Atlas' }])

      await page.locator('[data-testid="pj-bind"]').selectOption('work-group-example-1')
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('projects_workspace_bind_work_group').length === 1)
      assert.deepEqual((await calls(page, 'projects_workspace_bind_work_group'))[0], { slug: 'Atlas', workGroupId: 'work-group-example-1' })

      // the card counts the members as the list shows them, added and removed
      const summary = page.locator('[data-testid="pj-card"][data-slug="Atlas"] [data-testid="pj-card-summary"]')
      for (const path of ['/srv/atlas', '/srv/extra']) {
        await page.locator('[data-testid="pj-member-path"]').fill(path)
        await page.locator('[data-testid="pj-add-member"]').click()
        await page.locator('[data-testid="pj-member"]', { hasText: path.slice(5) }).waitFor()
      }
      await page.waitForFunction(() => /\b2 members\b/.test(document.querySelector('[data-testid="pj-card"][data-slug="Atlas"] [data-testid="pj-card-summary"]')?.textContent ?? ''), null, { timeout: 5000 })
      await page.locator('[data-testid="pj-member"]', { hasText: 'extra' }).getByRole('button', { name: 'Remove member' }).click()
      await page.locator('[data-testid="pj-member"]', { hasText: 'extra' }).waitFor({ state: 'detached' })
      assert.match(await summary.innerText(), /\b1 member\b/)

      await page.locator('[data-testid="pj-context"]').fill('# Atlas\nnotes')
      await page.locator('[data-testid="pj-context-save"]').click()
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('projects_workspace_context_set').length === 1)
      assert.equal((await calls(page, 'projects_workspace_context_set'))[0].content, '# Atlas\nnotes')

      // Opening: the bound group becomes active and the member joins its tabs.
      await page.locator('[data-testid="pj-open"]').click()
      // the opened tabs are shown in the navigator
      await page.waitForFunction(() => location.pathname === '/navigator')
      await page.evaluate(() => window.__VLR_DEBUG__.router.push('/projects'))
      await page.locator('[data-testid="pj-card"][data-slug="Atlas"] [data-testid="pj-active"]').waitFor()
      await page.evaluate(() => window.__VLR_DEBUG__.router.push('/work-groups'))
      await page.locator('[data-testid="wg-detail"] h2', { hasText: '示例工作组一' }).waitFor()
      const tabs = await page.locator('[data-testid="wg-open-tab"] small').allInnerTexts()
      assert.deepEqual(tabs, ['/home/demo', '/srv/atlas'])
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'projects: a blank name, a copy and the title menu each land on an active project; opening none says so; ?slug leaves the address',
    async fn({ open }) {
      const { page, logs } = await open('/projects?slug=example-project-2')
      await page.locator('[data-testid="pj-detail"] h2', { hasText: '我的项目二' }).waitFor()
      await page.waitForFunction(() => location.search === '')
      assert.equal(new URL(page.url()).pathname, '/projects')
      const toasted = (text) => page.locator('.vlr-toast', { hasText: text }).waitFor()
      const active = () => page.locator('[data-testid="pj-card"]:has([data-testid="pj-active"])').getAttribute('data-slug')

      // Opening a project without members opens nothing and stays here.
      await page.locator('[data-testid="pj-open"]').click()
      await toasted('No project members to open')
      assert.equal(new URL(page.url()).pathname, '/projects')
      assert.equal((await calls(page, 'projects_workspace_activate')).length, 0)

      // Each way of making a project ends with it selected and active.
      const cases = [
        ['a blank name', async () => {
          await page.locator('[data-testid="pj-new-name"]').fill('   ')
          await page.locator('[data-testid="pj-create"]').click()
        }, 'Project', null],
        ['a copy from the title menu of a bound project', async () => {
          await page.locator('[data-testid="pj-card"][data-slug="example-project-1"]').click()
          await page.locator('[data-testid="pj-detail"] h2', { hasText: '我的项目一' }).waitFor()
          await page.locator('[data-testid="pj-detail-more"]').click()
          await page.locator('[data-testid="pj-copy"]').click()
        }, '我的项目一 (copy)', 'Copied Project as "我的项目一 (copy)" (Work Group "示例工作组一 (copy)")'],
      ]
      for (const [what, act, name, toast] of cases) {
        await act()
        await page.locator('[data-testid="pj-detail"] h2', { hasText: name }).waitFor()
        const slug = await page.locator('[data-testid="pj-card"]', { hasText: name }).getAttribute('data-slug')
        await page.waitForFunction((s) => window.__VLR_FAKE__.callsOf('projects_workspace_activate').some((c) => c.args.slug === s), slug)
        await page.locator(`[data-testid="pj-card"][data-slug="${slug}"] [data-testid="pj-active"]`).waitFor()
        assert.equal(await active(), slug, what)
        if (toast) await toasted(toast)
      }
      assert.deepEqual((await calls(page, 'projects_workspace_create')).map((a) => a.displayName), ['Project'])

      // Rename from the title menu: the field opens focused with the name.
      await page.locator('[data-testid="pj-detail-more"]').click()
      await page.locator('[data-testid="pj-rename"]').click()
      const field = page.locator('[data-testid="pj-rename-input"]')
      await field.waitFor()
      assert.equal(await field.evaluate((el) => el === document.activeElement), true)
      await page.keyboard.type('Renamed copy')
      await page.keyboard.press('Enter')
      await page.locator('[data-testid="pj-detail"] h2', { hasText: 'Renamed copy' }).waitFor()
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'projects: notes typed while the saved notes are still on their way are kept and saved',
    async fn({ open }) {
      const { page } = await open('/projects')
      await page.locator('[data-testid="pj-card"]').first().waitFor()
      // the saved notes of the second project arrive only when the test lets them
      await page.evaluate(async () => {
        const fake = window.__VLR_FAKE__
        await fake.invoke('projects_workspace_context_set', JSON.stringify({ slug: 'example-project-2', content: 'saved notes' }))
        fake.setHandler('projects_workspace_context_get', (a) =>
          a.slug === 'example-project-2'
            ? new Promise((resolve) => { window.__releaseNotes = () => resolve('saved notes') })
            : '')
      })
      await page.locator('[data-testid="pj-card"][data-slug="example-project-2"]').click()
      await page.waitForFunction(() => typeof window.__releaseNotes === 'function')
      await page.locator('[data-testid="pj-context"]').fill('typed before the load ended')
      await page.evaluate(() => window.__releaseNotes())
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('projects_workspace_member_list').length > 0)
      // the answer has landed: give the page its turn, then look
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))))
      assert.equal(await page.locator('[data-testid="pj-context"]').inputValue(), 'typed before the load ended')
      assert.equal(await page.locator('[data-testid="pj-context-save"]').isDisabled(), false)
      await page.locator('[data-testid="pj-context-save"]').click()
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('projects_workspace_context_set').length === 2)
      // the save names the notes it read, so an edit made elsewhere meanwhile would be kept
      assert.deepEqual((await calls(page, 'projects_workspace_context_set')).slice(1), [{ slug: 'example-project-2', content: 'typed before the load ended', expected: 'saved notes' }])
    },
  },
  {
    name: 'projects: activating the project whose notes are being typed keeps them',
    async fn({ open }) {
      const { page } = await open('/projects')
      const card = page.locator('[data-testid="pj-card"][data-slug="example-project-2"]')
      await card.click()
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('projects_workspace_context_get').some((c) => c.args.slug === 'example-project-2'))
      await page.locator('[data-testid="pj-context"]').fill('typed here')
      const before = await page.evaluate(() => window.__VLR_FAKE__.callsOf('projects_workspace_member_list').length)
      // a second click activates it again, and its details are read again
      await card.click()
      await page.waitForFunction((n) => window.__VLR_FAKE__.callsOf('projects_workspace_member_list').length > n, before)
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))))
      assert.equal(await page.locator('[data-testid="pj-context"]').inputValue(), 'typed here')
      assert.equal(await page.locator('[data-testid="pj-context-save"]').isDisabled(), false)
    },
  },
  // What the view shows late must not move the notes and their save button from under the
  // pointer: what comes late, and what shows it has come.
  ...[
    { late: 'the project\'s AI settings', held: 'ai_project_ai_dirs', landed: '[data-testid="pj-ai-dir"]' },
    { late: 'the work groups', held: 'work_groups_get', landed: '[data-testid="pj-promote-group"] option[value="work-group-example-1"]' },
  ].map(({ late, held, landed }) => ({
    name: `projects: the notes and their save button stay put while ${late} are still on their way`,
    async fn({ open }) {
      // a window too narrow for the side panel beside the details, and an answer that comes
      // late, as on a busy machine
      const { page } = await open('/projects', { held: [held] }, { viewport: { width: 1100, height: 760 } })
      // the desktop's web view keeps no scroll anchor: what grows above moves what is below
      await page.addStyleTag({ content: '* { overflow-anchor: none !important }' })
      await page.locator('[data-testid="pj-card"]').first().waitFor()
      await page.locator('[data-testid="pj-new-name"]').fill('Atlas')
      await page.locator('[data-testid="pj-create"]').click()
      await page.locator('[data-testid="pj-detail"] h2', { hasText: 'Atlas' }).waitFor()
      await page.locator('[data-testid="pj-context"]').fill('# Atlas')
      const save = page.locator('[data-testid="pj-context-save"]')
      const aimed = await save.boundingBox()
      // the answer lands between aiming at the button and pressing it
      await page.evaluate((name) => window.__VLR_FAKE__.release(name), held)
      await page.locator(landed).waitFor({ state: 'attached' })
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))))
      assert.deepEqual(await save.boundingBox(), aimed)
      await page.mouse.click(aimed.x + aimed.width / 2, aimed.y + aimed.height / 2)
      await page.locator('.vlr-toast', { hasText: 'CONTEXT saved' }).waitFor()
      assert.deepEqual(await calls(page, 'projects_workspace_context_set'), [{ slug: 'Atlas', content: '# Atlas', expected: '' }])
    },
  })),
  {
    name: 'projects: notes changed in an editor since they were loaded are replaced only when the user says so',
    async fn({ open }) {
      const { page } = await open('/projects')
      await page.locator('[data-testid="pj-card"][data-slug="example-project-2"]').click()
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('projects_workspace_context_get').some((c) => c.args.slug === 'example-project-2'))
      await page.locator('[data-testid="pj-context"]').fill('typed here')
      // meanwhile CONTEXT.md is edited in an editor
      await page.evaluate(() => window.__VLR_FAKE__.invoke('projects_workspace_context_set', JSON.stringify({ slug: 'example-project-2', content: 'edited in an editor' })))
      const stored = () => page.evaluate(() => window.__VLR_FAKE__.invoke('projects_workspace_context_get', JSON.stringify({ slug: 'example-project-2' })).then(JSON.parse))

      await page.locator('[data-testid="pj-context-save"]').click()
      const dialog = page.locator('.vlr-dialog', { hasText: 'CONTEXT changed elsewhere' })
      await dialog.waitFor()
      assert.match(await dialog.innerText(), /CONTEXT\.md of “我的项目二” was changed outside this window/)
      // Cancel keeps both: the editor's text on disk, the typed text in the field, still to save
      await dialog.locator('button', { hasText: 'Cancel' }).click()
      await dialog.waitFor({ state: 'detached' })
      assert.equal(await stored(), 'edited in an editor')
      assert.equal(await page.locator('[data-testid="pj-context"]').inputValue(), 'typed here')
      assert.equal(await page.locator('[data-testid="pj-context-save"]').isDisabled(), false)
      assert.equal(await page.locator('.vlr-toast', { hasText: 'CONTEXT saved' }).count(), 0)

      // Replace writes the typed text over the editor's
      await page.locator('[data-testid="pj-context-save"]').click()
      await dialog.waitFor()
      await dialog.locator('button', { hasText: 'Replace' }).click()
      await page.locator('.vlr-toast', { hasText: 'CONTEXT saved' }).waitFor()
      assert.equal(await stored(), 'typed here')
      assert.equal(await page.locator('[data-testid="pj-context-save"]').isDisabled(), true)
      const sets = (await calls(page, 'projects_workspace_context_set')).filter((a) => a.content === 'typed here')
      assert.deepEqual(sets.map((a) => a.expected), ['', '', undefined])
    },
  },
  {
    name: 'projects: promotion from a work group lands on the new project; refusals read clearly',
    async fn({ open }) {
      const { page } = await open('/work-groups')
      await page.locator('[data-group-id="work-group-example-1"]').click()
      await page.locator('[data-testid="wg-promote"]').click()
      await page.locator('.vlr-dialog button', { hasText: 'Create' }).click()
      // the slug handed over in the address selects the new project, and then leaves the address
      await page.locator('[data-testid="pj-detail"] h2', { hasText: '示例工作组一' }).waitFor()
      await page.waitForFunction(() => location.pathname === '/projects' && location.search === '')
      await page.locator('[data-testid="pj-member"]', { hasText: 'demo' }).waitFor()

      await page.evaluate(() => window.__VLR_FAKE__.fail('projects_workspace_bind_work_group', 'PROJECT_UNKNOWN_WORK_GROUP'))
      await page.locator('[data-testid="pj-bind"]').selectOption('')
      await page.locator('[data-testid="pj-error"]', { hasText: 'The Work Group no longer exists' }).waitFor()
    },
  },
  {
    name: 'projects: sync members from the bound work group, create from a work group, open elsewhere, the side panel; counted texts',
    async fn({ open }) {
      const { page, logs } = await open('/projects')
      await page.locator('[data-testid="pj-card"][data-slug="example-project-1"]').click()
      await page.locator('[data-testid="pj-binding-text"]', { hasText: 'Bound to Work Group "示例工作组一"' }).waitFor()
      // The group's one member is added once; a second run has nothing left to add.
      await page.locator('[data-testid="pj-sync-members"]').click()
      await page.locator('.vlr-toast', { hasText: 'Synced 1 Work Group member to project' }).waitFor()
      await page.locator('[data-testid="pj-member"]', { hasText: '/home/demo' }).waitFor()
      await page.locator('[data-testid="pj-sync-members"]').click()
      await page.locator('.vlr-toast', { hasText: 'Project members are already up to date' }).waitFor()
      assert.deepEqual(await calls(page, 'projects_workspace_member_add'), [{ slug: 'example-project-1', targetPath: '/home/demo', linkName: null }])

      // Open elsewhere: the file manager, the terminal and the available project tools only.
      await page.locator('[data-testid="pj-elsewhere"]').click()
      const items = await page.locator('[data-testid="pj-elsewhere-menu"] button').allInnerTexts()
      assert.deepEqual(items, ['Open in file manager', 'Open in terminal', 'Visual Studio Code', 'Sublime Text'])
      await page.locator('[data-testid="pj-elsewhere-menu"] [data-tool="vscode"]').click()
      await page.locator('.vlr-toast', { hasText: 'Opened in Visual Studio Code (workspace)' }).waitFor()
      const path = (await calls(page, 'ai_project_open_editor'))[0].workspacePath
      assert.deepEqual(await calls(page, 'ai_project_open_editor'), [{ workspacePath: path, ideId: 'vscode' }])
      assert.match(path, /example-project-1$/)
      await page.locator('[data-testid="pj-elsewhere"]').click()
      await page.locator('[data-testid="pj-open-terminal"]').click()
      await page.locator('.vlr-toast', { hasText: 'Opened in terminal' }).waitFor()
      assert.deepEqual(await calls(page, 'open_in_terminal'), [{ path }])
      await page.locator('[data-testid="pj-elsewhere"]').click()
      await page.locator('h1').click()
      await page.locator('[data-testid="pj-elsewhere-menu"]').waitFor({ state: 'detached' })

      // The side panel hides and shows again.
      await page.locator('[data-testid="pj-side-toggle"]').click()
      await page.locator('[data-testid="pj-side"]').waitFor({ state: 'detached' })
      await page.locator('[data-testid="pj-side-toggle"]').click()
      await page.locator('[data-testid="pj-side"] h3', { hasText: 'CONTEXT & progress' }).waitFor()

      // Create from a work group: the default group is never offered; confirm first.
      const offered = await page.locator('[data-testid="pj-promote-group"] option').allInnerTexts()
      assert.deepEqual(offered, ['Select a Work Group…', '示例工作组一'])
      assert.equal(await page.locator('[data-testid="pj-promote"]').isDisabled(), true)
      await page.locator('[data-testid="pj-promote-group"]').selectOption('work-group-example-1')
      await page.locator('[data-testid="pj-promote"]').click()
      await page.locator('.vlr-dialog', { hasText: 'A new project folder named "示例工作组一"' }).waitFor()
      await page.locator('.vlr-dialog button', { hasText: 'Create project from Work Group' }).click()
      await page.locator('.vlr-toast', { hasText: 'Created project from Work Group "示例工作组一"' }).waitFor()
      assert.deepEqual(await calls(page, 'projects_workspace_promote_from_work_group'), [{ workGroupId: 'work-group-example-1' }])
      await page.locator('[data-testid="pj-card"].is-selected', { hasText: '示例工作组一' }).waitFor()
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])

      // German counts one member in the singular.
      const de = await open('/work-groups', { settings: { 'core.language': 'de' } })
      await de.page.locator('[data-group-id="work-group-example-1"]', { hasText: '1 Mitglied' }).waitFor()
      assert.doesNotMatch(await de.page.locator('[data-group-id="work-group-example-1"]').innerText(), /1 Mitglieder/)
    },
  },
]


projectsTests.push({
  name: 'projects: a click activates a project and switches to its work group; summaries count members; the card menu renames in place; members open in the navigator and have their menu',
  async fn({ open }) {
    const { page, logs } = await open('/projects')
    const card = (slug) => page.locator(`[data-testid="pj-card"][data-slug="${slug}"]`)
    await card('example-project-1').waitFor()
    // the bound example project: its summary says so; the other one has no description
    await page.waitForFunction(() => document.querySelector('[data-testid="pj-card"][data-slug="example-project-1"] [data-testid="pj-card-summary"]')?.textContent?.includes('Work Group linked'))
    assert.match(await card('example-project-1').locator('[data-testid="pj-card-summary"]').innerText(), /^\d+ members? · Work Group linked$/)
    assert.match(await card('example-project-2').locator('[data-testid="pj-card-summary"]').innerText(), /^\d+ members?$/)

    await card('example-project-1').click()
    await card('example-project-1').locator('[data-testid="pj-active"]').waitFor()
    const [act] = await calls(page, 'projects_workspace_activate')
    assert.equal(act.slug, 'example-project-1')
    assert.ok(Array.isArray(act.liveOpenState.tabGroups), 'the live tabs go with the call')
    await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('work_groups_get').length >= 1)
    assert.equal(await page.evaluate(() => window.__VLR_FAKE__.invoke('work_groups_get', '{}').then((t) => JSON.parse(t).activeWorkGroupId)), 'work-group-example-1')
    await page.locator('[data-testid="pj-description"]').waitFor()

    // the card menu: Rename edits the name in the card; Escape leaves it as it was, Enter saves
    await card('example-project-2').locator('[data-testid="pj-card-more"]').click()
    const menu = page.locator('[data-testid="pj-card-menu"]')
    assert.deepEqual((await menu.locator('button').allInnerTexts()).map((s) => s.trim()), ['Copy Project', 'Rename', 'Delete'])
    const box = await menu.boundingBox()
    const more = await card('example-project-2').locator('[data-testid="pj-card-more"]').boundingBox()
    assert.ok(Math.abs(box.x + box.width - (more.x + more.width)) <= 1 && box.width <= 160, 'right-aligned under its trigger')
    await menu.locator('[data-action="rename"]').click()
    const input = card('example-project-2').locator('[data-testid="pj-card-rename"]')
    await input.fill('Renamed in place')
    await input.press('Enter')
    await card('example-project-2').locator('.vlr-pj__name', { hasText: 'Renamed in place' }).waitFor()
    assert.deepEqual((await calls(page, 'projects_workspace_rename')).map((c) => [c.slug, c.displayName]), [['example-project-2', 'Renamed in place']])
    assert.equal((await calls(page, 'projects_workspace_activate')).length, 1, 'renaming activates nothing')

    // a member: the card opens it in the navigator; its menu offers open, the file manager and copy
    await card('example-project-1').click()
    await page.locator('[data-testid="pj-member-path"]').fill('/home/demo/Documents')
    await page.locator('[data-testid="pj-add-member"]').click()
    const member = page.locator('[data-testid="pj-member"]', { hasText: 'Documents' })
    await member.click({ button: 'right' })
    assert.deepEqual((await page.locator('[data-testid="pj-member-menu"] button').allInnerTexts()).map((s) => s.trim()), ['Open directory', 'Open in file manager', 'Copy path'])
    await page.keyboard.press('Escape')
    await page.locator('[data-testid="pj-member-menu"]').waitFor({ state: 'detached' })
    await member.locator('b').click()
    await page.waitForFunction(() => location.pathname === '/navigator')
    await page.locator('[data-testid="nav-item"][data-path="/home/demo/Documents/Letters"]').waitFor()
    await page.evaluate(() => window.__VLR_DEBUG__.router.push('/projects'))
    await page.locator('[data-testid="pj-open-workspace"]').click()
    await page.locator('.vlr-toast', { hasText: 'Opened Workspace folder in Navigator' }).waitFor()
    assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
  },
})

projectsTests.push({
  name: 'work groups: member and open-tab cards have a path menu (open in the navigator, the file manager, copy path); the tip bubble shows',
  async fn({ open }) {
    const { page, logs } = await open('/work-groups')
    await page.locator('[data-group-id="work-group-example-1"]').click()
    const tab = page.locator('[data-testid="wg-open-tab"]', { hasText: '/home/demo' })
    await tab.click({ button: 'right' })
    const menu = page.locator('[data-testid="wg-path-menu"]')
    assert.deepEqual((await menu.locator('button').allInnerTexts()).map((s) => s.trim()), ['Open directory', 'Open in file manager', 'Copy path'])
    await menu.locator('[data-action="filemanager"]').click()
    await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('open_path_default').length === 1)
    assert.deepEqual(await calls(page, 'open_path_default'), [{ path: '/home/demo' }])
    await menu.waitFor({ state: 'detached' })
    await page.locator('.vlr-hint', { hasText: 'Gathers the folders related to one thing' }).waitFor()

    await page.locator('[data-testid="wg-member"]').first().click({ button: 'right' })
    await page.keyboard.press('Escape')
    await menu.waitFor({ state: 'detached' })
    await page.locator('[data-testid="wg-member"]').first().click({ button: 'right' })
    await menu.locator('[data-action="open"]').click()
    await page.waitForFunction(() => location.pathname === '/navigator')
    await page.locator('[data-testid="nav-item"][data-path="/home/demo/Documents"]').waitFor()
    assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
  },
})
