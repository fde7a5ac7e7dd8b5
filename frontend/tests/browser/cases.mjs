import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { extensionsTests } from './extensions.cases.mjs'
import { projectsTests } from './projectsCases.mjs'
import { navigatorTests } from './navigatorCases.mjs'
import { actionsTests, paletteTests } from './actionsCases.mjs'
import { knowledgeLinkTests, toolRuntimeTests } from './toolRuntimeCases.mjs'
import { aiTests } from './aiCases.mjs'
import { navigatorPanesTests } from './navigatorPanesCases.mjs'
import { itemPanesTests } from './itemPanesCases.mjs'
import { paletteToolsTests } from './paletteToolsCases.mjs'
import { providersTests } from './providersCases.mjs'
import { guideTests } from './guideCases.mjs'
import { addressTreeTests } from './addressTreeCases.mjs'
import { errorTextsTests } from './errorTextsCases.mjs'

const calls = (page, name) => page.evaluate((n) => window.__VLR_FAKE__.callsOf(n).map((c) => c.args), name)
const callNames = (page) => page.evaluate(() => window.__VLR_FAKE__.calls.map((c) => c.name))
const path = (page) => page.evaluate(() => location.pathname)
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__VLR_FAKE__.emit(e, p), [event, payload])
const waitCall = (page, name) =>
  page.waitForFunction((n) => window.__VLR_FAKE__.callsOf(n).length > 0, name, { timeout: 30000 })

export const tests = [
  {
    name: 'boots to the navigator with side navigation, title bar and status bar, then reveals the window',
    async fn({ open }) {
      const { page, logs } = await open('/')
      await page.waitForFunction(() => location.pathname === '/navigator')
      const nav = await page.locator('nav[aria-label="Side navigation"] .vlr-sidenav__item').allInnerTexts()
      assert.deepEqual(nav.map((s) => s.trim()), ['Explorer', 'Work Groups', 'Projects', 'AI', 'Extensions', 'Settings'])
      assert.equal(await page.locator('[data-nav-id="navigator"]').getAttribute('aria-current'), 'page')
      assert.equal(await page.locator('header[aria-label="Title bar"]').count(), 1)
      assert.equal(await page.locator('#frame-tb-minimize').count(), 1)
      assert.equal(await page.locator('#vlr-frame-boot').count(), 0, 'boot sentinel removed')
      await page.locator('[data-testid="health"]', { hasText: 'health: ok · v0.5.0' }).waitFor()
      await waitCall(page, 'vlr_reveal_main_window')
      const names = await callNames(page)
      // Linux: maximise first, then reveal
      assert.ok(names.indexOf('plugin:window|maximize') >= 0, 'maximised before reveal')
      assert.ok(names.indexOf('plugin:window|maximize') < names.indexOf('vlr_reveal_main_window'))
      assert.ok(names.indexOf('vlr_startup_should_reveal') < names.indexOf('vlr_reveal_main_window'))
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en')
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light')
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'start page follows core.startupPage without a history entry for the navigator',
    async fn({ open }) {
      const table = [
        ['projects', '/projects', 'ProjectsView'],
        ['discovery', '/settings/discovery', 'SettingsView'],
        ['bogus', '/navigator', null],
      ]
      for (const [value, want, view] of table) {
        const { page } = await open('/', { settings: { 'core.startupPage': value } })
        await page.waitForFunction((w) => location.pathname === w, want, { timeout: 30000 })
        if (view) await page.locator(`[data-view="${view}"]`).waitFor()
        else await page.locator('[data-testid="navigator-view"]').waitFor()
        // the router records the previous entry in history.state; a replaced start has none
        assert.equal(await page.evaluate(() => history.state?.back ?? null), null, `${value}: no history entry for the navigator`)
      }
    },
  },
  {
    name: 'the page\'s scripts are plain ASCII, a Japanese catalogue and the later parts too, and their texts still read as written',
    async fn({ base, open }) {
      const { page } = await open('/', { settings: { 'core.language': 'ja' } })
      await page.locator('[data-testid="navigator-view"]').waitFor()
      // the parts loaded after the first frame, and the chosen language's catalogue
      await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => /\/laterParts-[\w-]+\.js$/.test(e.name)), null, { timeout: 30000 })
      const scripts = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname).filter((p) => p.endsWith('.js')))
      assert.ok(scripts.some((p) => /^\/assets\/ja-[\w-]+\.js$/.test(p)), 'Japanese catalogue loaded')
      assert.ok(scripts.some((p) => /^\/assets\/index-[\w-]+\.js$/.test(p)), 'first script loaded')
      for (const p of scripts) {
        const bytes = new Uint8Array(await (await fetch(`${base}${p}`)).arrayBuffer())
        const at = bytes.findIndex((b) => b > 0x7f)
        assert.equal(at, -1, `${p}: a byte beyond ASCII at ${at}`)
      }
      // escaped texts are the same texts: the Japanese words show on the page
      assert.match(await page.locator('body').innerText(), /[\u3040-\u30ff\u4e00-\u9fff]/)
    },
  },
  {
    name: 'a deep route loads from the boot document and lazy views come as their own chunks',
    async fn({ open }) {
      const { page } = await open('/settings/about')
      await page.locator('[data-view="SettingsView"]').waitFor()
      assert.equal(await path(page), '/settings/about')
      assert.equal(await page.locator('[data-nav-id="settings"]').getAttribute('aria-current'), 'page')
      const scripts = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname))
      assert.ok(scripts.some((p) => /^\/assets\/SettingsView-[\w-]+\.js$/.test(p)), 'settings chunk loaded')
      assert.ok(scripts.some((p) => /^\/assets\/SettingsView-[\w-]+\.css$/.test(p)), 'settings style sheet loaded')
      // redirects of the table
      await page.evaluate(() => window.__VLR_DEBUG__.router.push('/discovery?q=x#h'))
      await page.waitForFunction(() => location.pathname === '/settings/discovery')
      // the discovery probe runs the query once and drops it from the address
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('discovery_search').length === 1 && location.search === '')
      assert.equal(await page.evaluate(() => window.__VLR_FAKE__.callsOf('discovery_search')[0].args.query), 'x')
      await page.evaluate(() => window.__VLR_DEBUG__.router.push('/settings/extensions'))
      await page.waitForFunction(() => location.pathname === '/extensions/config')
    },
  },
  {
    name: 'close behaviour: tray hides, quit quits, ask shows the dialog',
    async fn({ open }) {
      {
        const { page } = await open('/', { settings: { 'core.closeBehavior': 'tray' } })
        await page.click('#frame-tb-close')
        await waitCall(page, 'plugin:window|hide')
        assert.equal(await page.locator('#close-confirm-dialog').count(), 0)
        assert.equal((await calls(page, 'app_quit')).length, 0)
      }
      {
        const { page } = await open('/', { settings: { 'core.closeBehavior': 'quit' } })
        await page.click('#frame-tb-close')
        await waitCall(page, 'app_quit')
        assert.equal(await page.locator('#close-confirm-dialog').count(), 0)
        // once quitting, another close request passes without a dialog or a second quit
        await emit(page, 'window:close-requested', {})
        await page.waitForTimeout(100)
        assert.equal((await calls(page, 'app_quit')).length, 1)
      }
      {
        const { page } = await open('/', { settings: { 'core.closeBehavior': 'something-else' } })
        await page.click('#frame-tb-close')
        await page.locator('#close-confirm-dialog').waitFor()
        assert.equal(await page.locator('#close-confirm-dialog [data-testid="close-remember"]').isChecked(), true)
      }
    },
  },
  {
    name: 'close dialog: Cancel, Hide to tray (remembered) and Quit (not remembered)',
    async fn({ open }) {
      const { page } = await open('/')
      const dialog = page.locator('#close-confirm-dialog')
      // Cancel
      await page.click('#frame-tb-close')
      await dialog.waitFor()
      assert.match(await dialog.innerText(), /Hide to the system tray \(taskbar notification area\), or quit Velloran\?/)
      await dialog.getByRole('button', { name: 'Cancel' }).click()
      await dialog.waitFor({ state: 'detached' })
      // Escape cancels too
      await page.click('#frame-tb-close')
      await dialog.waitFor()
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      assert.equal((await calls(page, 'settings_set')).length, 0)
      assert.equal((await calls(page, 'plugin:window|hide')).length, 0)
      // Hide to tray with the box ticked writes the choice
      await page.click('#frame-tb-close')
      await dialog.waitFor()
      await dialog.getByRole('button', { name: 'Hide to tray' }).click()
      await waitCall(page, 'plugin:window|hide')
      assert.deepEqual(await calls(page, 'settings_set'), [{ patch: { 'core.closeBehavior': 'tray' } }])
      await dialog.waitFor({ state: 'detached' })
      // the written choice now applies without a dialog
      await page.click('#frame-tb-close')
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('plugin:window|hide').length === 2)
      // back to "ask", then Quit with the box cleared quits without writing
      await page.evaluate(() => (window.__VLR_FAKE__.settings['core.closeBehavior'] = 'ask'))
      await page.click('#frame-tb-close')
      await dialog.waitFor()
      await dialog.getByTestId('close-remember').uncheck()
      await dialog.getByRole('button', { name: 'Quit' }).click()
      await waitCall(page, 'app_quit')
      assert.equal((await calls(page, 'settings_set')).length, 1)
    },
  },
  {
    name: 'close where no tray icon is shown: "tray" minimises, the dialog offers Minimize, the settings field says so; a tray that appears brings hiding back',
    async fn({ open }) {
      const noTray = { caps: { systemTray: false } }
      {
        const { page } = await open('/', { ...noTray, settings: { 'core.closeBehavior': 'tray' } })
        await page.click('#frame-tb-close')
        await waitCall(page, 'plugin:window|minimize')
        assert.equal((await calls(page, 'plugin:window|hide')).length, 0)
        assert.equal(await page.locator('#close-confirm-dialog').count(), 0)
        // a panel showing tray icons starts: the next close hides again
        await page.evaluate(() =>
          window.__VLR_FAKE__.setHandler('platform_capabilities', () => ({ os: 'linux', primaryModifier: 'ctrl', pathSeparator: '/', systemTray: true })),
        )
        await page.click('#frame-tb-close')
        await waitCall(page, 'plugin:window|hide')
        assert.equal((await calls(page, 'plugin:window|minimize')).length, 1)
      }
      {
        const { page } = await open('/', noTray)
        const dialog = page.locator('#close-confirm-dialog')
        await page.click('#frame-tb-close')
        await dialog.waitFor()
        assert.match(await dialog.innerText(), /This desktop shows no tray icon\. Minimize the window, or quit Velloran\?/)
        assert.equal(await dialog.getByRole('button', { name: 'Hide to tray' }).count(), 0)
        await dialog.getByRole('button', { name: 'Minimize' }).click()
        await waitCall(page, 'plugin:window|minimize')
        assert.equal((await calls(page, 'plugin:window|hide')).length, 0)
        assert.deepEqual(await calls(page, 'settings_set'), [{ patch: { 'core.closeBehavior': 'tray' } }])
      }
      for (const [stored, options] of [
        ['tray', ['Ask every time', 'Minimize (no tray icon is shown)', 'Quit']],
        ['ask', ['Ask every time', 'Quit']],
      ]) {
        const { page } = await open('/settings', { ...noTray, settings: { 'core.closeBehavior': stored } })
        const field = page.locator('[id="field-core.closeBehavior"]')
        await field.waitFor()
        await page.waitForFunction(() => document.querySelector('[id="field-core.closeBehavior"]').options.length < 3 || document.body.innerText.includes('no tray icon is shown'))
        assert.deepEqual((await field.locator('option').allInnerTexts()).map((s) => s.trim()), options, stored)
        assert.equal(await field.inputValue(), stored)
        assert.match(await page.locator('.vlr-SettingsView').innerText(), /This desktop shows no tray icon, so the window is minimized rather than hidden/)
      }
      {
        // with a tray icon shown the field is as it was
        const { page } = await open('/settings', { settings: { 'core.closeBehavior': 'tray' } })
        const field = page.locator('[id="field-core.closeBehavior"]')
        await field.waitFor()
        assert.deepEqual((await field.locator('option').allInnerTexts()).map((s) => s.trim()), ['Ask every time', 'Hide to tray', 'Quit'])
        assert.doesNotMatch(await page.locator('.vlr-SettingsView').innerText(), /no tray icon/)
      }
    },
  },
  {
    name: 'close while a file operation runs: a close that would quit asks and says so, hiding does not, a second request keeps the open question',
    async fn({ open }) {
      const { page } = await open('/', { settings: { 'core.closeBehavior': 'quit' } })
      const dialog = page.locator('#close-confirm-dialog')
      const id = await page.evaluate(() => window.__VLR_DEBUG__.taskCenter.create('copy', ['/src/a.bin'], '/dest'))
      await page.click('#frame-tb-close')
      await dialog.waitFor()
      assert.equal(
        await dialog.getByTestId('close-running').innerText(),
        '1 file operation is still running. Quitting stops it; what it has done so far stays done.',
      )
      assert.equal((await calls(page, 'app_quit')).length, 0)
      // another close request while the question is open changes nothing in it
      await dialog.getByTestId('close-remember').uncheck()
      await emit(page, 'window:close-requested', {})
      await page.waitForTimeout(100)
      assert.equal(await dialog.count(), 1)
      assert.equal(await dialog.getByTestId('close-remember').isChecked(), false)
      await dialog.getByRole('button', { name: 'Cancel' }).click()
      await dialog.waitFor({ state: 'detached' })
      // a second operation: the count follows
      await page.evaluate(() => window.__VLR_DEBUG__.taskCenter.create('move', ['/src/b.bin'], '/dest'))
      await page.click('#frame-tb-close')
      await dialog.waitFor()
      assert.match(await dialog.getByTestId('close-running').innerText(), /^2 file operations are still running\./)
      await dialog.getByRole('button', { name: 'Cancel' }).click()
      await dialog.waitFor({ state: 'detached' })
      // hiding to the tray lets them run on, without a question
      await page.evaluate(() => (window.__VLR_FAKE__.settings['core.closeBehavior'] = 'tray'))
      await page.click('#frame-tb-close')
      await waitCall(page, 'plugin:window|hide')
      assert.equal(await dialog.count(), 0)
      // once none runs, "quit" quits at once again
      await page.evaluate((first) => {
        const tc = window.__VLR_DEBUG__.taskCenter
        for (const t of tc.state.tasks) if (t.status === 'running') tc.finish(t.id, t.id === first, null, 1)
      }, id)
      await page.evaluate(() => (window.__VLR_FAKE__.settings['core.closeBehavior'] = 'quit'))
      await page.click('#frame-tb-close')
      await waitCall(page, 'app_quit')
      assert.equal(await dialog.count(), 0)
    },
  },
  {
    name: 'close dialog stays open when remembering the choice fails',
    async fn({ open }) {
      const { page, logs } = await open('/', { failing: { settings_set: 'Failed to write settings: disk full' } })
      await page.click('#frame-tb-close')
      const dialog = page.locator('#close-confirm-dialog')
      await dialog.waitFor()
      await dialog.getByRole('button', { name: 'Hide to tray' }).click()
      await waitCall(page, 'settings_set')
      await page.waitForTimeout(100)
      assert.equal(await dialog.count(), 1)
      assert.equal((await calls(page, 'plugin:window|hide')).length, 0)
      assert.ok(logs.some((l) => l.includes('close action failed')), logs.join('\n'))
    },
  },
  {
    name: 'task center adds up a two-item paste to "100% · 150 B / 150 B" and marks it Interrupted after a reload',
    async fn({ open }) {
      const { page } = await open('/')
      const id = await page.evaluate(() =>
        window.__VLR_DEBUG__.taskCenter.create('copy', ['/src/a.bin', '/src/b.bin'], '/dest'),
      )
      const events = [
        { taskId: id, phase: 'start', bytesDone: 0, bytesTotal: 100 },
        { taskId: id, phase: 'progress', bytesDone: 100, bytesTotal: 100 },
        { taskId: id, phase: 'done', bytesDone: 100, bytesTotal: 100, ok: true },
        { taskId: id, phase: 'start', bytesDone: 0, bytesTotal: 50 },
      ]
      for (const e of events) await emit(page, 'file-ops-progress', e)
      // the panel opens for 3 s when a task starts, then collapses to the pill; the pill pins it open
      const pill = page.locator('[data-testid="task-pill"]')
      await pill.waitFor({ timeout: 30000 })
      assert.match(await pill.innerText(), /1 running\s*66%/)
      await pill.click()
      const panel = page.locator('[data-testid="task-panel"]')
      const row = panel.locator(`[data-task-id="${id}"]`)
      assert.equal(await row.locator('[data-testid="task-progress"]').innerText(), '66% · 100 B / 150 B')
      await emit(page, 'file-ops-progress', { taskId: id, phase: 'progress', bytesDone: 50, bytesTotal: 50 })
      await row.locator('[data-testid="task-progress"]', { hasText: '100% · 150 B / 150 B' }).waitFor()
      assert.equal(await row.locator('.vlr-task__title').innerText(), 'Copy a.bin +1 more')
      assert.match(await row.innerText(), /→ \/dest/)
      // a running task is stopped by its Cancel, never dropped from the list while it runs
      assert.equal(await row.getByRole('button', { name: 'Cancel' }).count(), 1)
      assert.equal(await row.getByRole('button', { name: 'Remove' }).count(), 0)
      await page.waitForTimeout(3500)
      assert.equal(await panel.count(), 1, 'a pinned panel stays open')
      await panel.getByRole('button', { name: 'Collapse' }).click()
      assert.match(await pill.innerText(), /1 running\s*100%/)
      // a progress event alone never reaches storage; the record itself is stored at creation
      await page.reload()
      await page.waitForSelector('.vlr-shell')
      await page.click('[data-testid="task-pill"]')
      const after = page.locator(`[data-task-id="${id}"]`)
      await after.waitFor()
      assert.equal(await after.getAttribute('data-status'), 'interrupted')
      assert.match(await after.innerText(), /Interrupted/)
      await after.getByRole('button', { name: 'Remove' }).click()
      await page.locator('#vlr-task-center-host').waitFor({ state: 'detached' })
    },
  },
  {
    name: 'task center pill counts its records and running tasks in the plural form of each language',
    async fn({ open }) {
      // [language, finished, running, pill text]: a running task is counted before the records
      const cases = {
        en: [[1, 0, '1 record'], [2, 0, '2 records'], [2, 1, '1 running']],
        de: [[1, 0, '1 Eintrag'], [3, 0, '3 Einträge'], [3, 1, '1 läuft'], [3, 2, '2 laufen']],
        fr: [[1, 0, '1 entrée'], [2, 0, '2 entrées'], [2, 1, '1 en cours']],
        ja: [[1, 0, '1 件の記録'], [2, 1, '1 件実行中']],
        'zh-CN': [[1, 0, '1 条记录'], [1, 1, '1 个进行中']],
        'zh-TW': [[1, 0, '1 條紀錄'], [1, 1, '1 個進行中']],
      }
      for (const [lang, steps] of Object.entries(cases)) {
        const { page } = await open('/', { settings: { 'core.language': lang } })
        await page.waitForSelector('.vlr-shell')
        for (const [finished, running, want] of steps) {
          await page.evaluate(([f, r]) => {
            const tc = window.__VLR_DEBUG__.taskCenter
            const have = (s) => tc.state.tasks.filter((x) => (s === 'running' ? x.status === 'running' : x.status !== 'running')).length
            while (have('done') < f) tc.finish(tc.create('copy', ['/src/a.bin'], '/dest'), true, null, 1)
            while (have('running') < r) tc.create('copy', ['/src/b.bin'], '/dest')
          }, [finished, running])
          // a started task opens the panel for a while; its Collapse button shows the pill
          await page.locator('[data-testid="task-pill"], [data-testid="task-panel"]').first().waitFor({ timeout: 10000 })
          const collapse = page.locator('[data-testid="task-panel"] .vlr-tasks__head button').last()
          if (await collapse.count()) await collapse.click()
          const pill = page.locator('[data-testid="task-pill"]')
          await pill.waitFor({ timeout: 10000 })
          assert.equal((await pill.innerText()).replace(/\s*\d+%$/, '').trim(), want, `${lang} ${finished}+${running}`)
        }
      }
    },
  },
  {
    name: 'every picture of the app draws a whole shape on its grid, the task panel\'s Settings a gear and not a bare circle',
    async fn({ open }) {
      const { page } = await open('/')
      await page.waitForSelector('.vlr-shell')
      // the extent of a drawn picture in units of its 24 x 24 grid, and how many strokes make it
      const extent = (loc) => loc.evaluate((svg) => {
        const b = svg.querySelector('path').getBBox()
        return { w: b.width, h: b.height, strokes: (svg.querySelector('path').getAttribute('d').match(/M/gi) ?? []).length }
      })
      await page.evaluate(() => window.__VLR_DEBUG__.taskCenter.create('copy', ['/src/a.bin'], '/dest'))
      await page.click('[data-testid="task-pill"]')
      const head = page.locator('[data-testid="task-panel"] .vlr-tasks__head')
      for (const [label, icon] of [['Task list settings', 'gear'], ['Collapse', 'chevronDown']]) {
        const svg = head.getByRole('button', { name: label }).locator('svg.vlr-icon')
        assert.equal(await svg.getAttribute('data-icon'), icon, label)
        const e = await extent(svg)
        assert.ok(Math.max(e.w, e.h) >= 10, `${label}: ${JSON.stringify(e)}`)
      }
      // a gear is its hub and the teeth around it, reaching well past the hub
      const gear = await extent(head.getByRole('button', { name: 'Task list settings' }).locator('svg.vlr-icon'))
      assert.ok(gear.strokes >= 2 && gear.w >= 16 && gear.h >= 16, JSON.stringify(gear))
      // every picture in the app's table, drawn in the same page: none stays a dot in the middle
      const source = readFileSync(new URL('../../src/components/iconPaths.ts', import.meta.url), 'utf8')
      const table = Object.fromEntries([...source.matchAll(/^\s+(\w+): '([^']+)',$/gm)].map((m) => [m[1], m[2]]))
      assert.ok(Object.keys(table).length >= 50, 'the table is read')
      const small = await page.evaluate((t) => Object.entries(t).flatMap(([name, d]) => {
        const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg')
        const path = document.createElementNS('http://www.w3.org/2000/svg', 'path')
        path.setAttribute('d', d)
        svg.append(path)
        document.body.append(svg)
        const b = path.getBBox()
        svg.remove()
        return Math.max(b.width, b.height) >= 10 ? [] : [`${name} ${b.width}x${b.height}`]
      }), table)
      assert.deepEqual(small, [])
    },
  },
  {
    name: 'language follows core.language and switches on Reload Window',
    async fn({ open }) {
      const { page } = await open('/', { settings: { 'core.language': 'de' } })
      await page.locator('[data-nav-id="settings"]', { hasText: 'Einstellungen' }).waitFor()
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'de')
      await page.evaluate(() => (window.__VLR_FAKE__.settings['core.language'] = 'zh-CN'))
      await page.click('[data-testid="reload-window"]')
      await page.locator('[data-nav-id="settings"]', { hasText: '设置' }).waitFor()
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN')
      assert.equal(await page.locator('[data-nav-id="navigator"]').innerText(), '资源管理器')
    },
  },
  {
    name: '"system" language comes from the browser; unknown values fall back to English',
    async fn({ open }) {
      const cases = [
        ['system', 'ja-JP', 'ja', '設定'],
        ['system', 'fr-FR', 'fr', 'Réglages'],
        ['ko', 'ja-JP', 'en', 'Settings'],
      ]
      for (const [setting, locale, lang, label] of cases) {
        const { page } = await open('/', { settings: { 'core.language': setting } }, { locale })
        await page.locator('[data-nav-id="settings"]', { hasText: label }).waitFor()
        assert.equal(await page.evaluate(() => document.documentElement.lang), lang)
      }
    },
  },
  {
    name: 'theme and list density from the settings',
    async fn({ open }) {
      const { page } = await open('/', { settings: { 'core.theme': 'dark', 'core.listDensity': 'compact' } })
      const attrs = await page.evaluate(() => ({
        theme: document.documentElement.dataset.theme,
        density: document.documentElement.dataset.listDensity,
        bg: getComputedStyle(document.querySelector('.vlr-titlebar')).backgroundColor,
      }))
      assert.deepEqual(attrs, { theme: 'dark', density: 'compact', bg: 'rgb(44, 44, 44)' })
      const { page: p2 } = await open('/', { settings: { 'core.theme': 'neon' } })
      assert.equal(await p2.evaluate(() => document.documentElement.hasAttribute('data-theme')), false)
    },
  },
  {
    name: 'macOS: overlay title bar without page window buttons, reveal without maximising',
    async fn({ open }) {
      const { page } = await open('/', { os: 'macos' })
      await waitCall(page, 'vlr_reveal_main_window')
      assert.equal(await page.locator('#frame-tb-close').count(), 0)
      assert.equal(await page.locator('.vlr-titlebar__gutter').count(), 1)
      assert.equal((await calls(page, 'plugin:window|maximize')).length, 0)
      assert.equal(await page.locator('[data-testid="palette-button"]').getAttribute('title'), 'Command Panel (⌘+⇧+P)')
    },
  },
  {
    name: 'start-up at login hidden: no reveal',
    async fn({ open }) {
      const { page } = await open('/', { reveal: false })
      await waitCall(page, 'vlr_startup_should_reveal')
      await page.waitForTimeout(300)
      assert.equal((await calls(page, 'vlr_reveal_main_window')).length, 0)
      assert.equal((await calls(page, 'plugin:window|maximize')).length, 0)
    },
  },
  {
    name: 'feature-pack contributions: valid side-navigation items and built-in-entry routes only',
    async fn({ open }) {
      const contributions = {
        sideNav: [
          { id: 'kb', labelKey: 'nav.help', to: '/kb', order: 15 },
          { id: 'ghost', labelKey: 'nav.help', to: '/nowhere', order: 1 },
          { id: 'settings', labelKey: 'nav.help', to: '/projects', order: 1 },
          { id: 'last', labelKey: 'nav.providers', to: '/extensions/providers' },
        ],
        routes: [
          { path: '/kb', name: 'pack-kb', entry: 'builtin:knowledge' },
          { path: '/evil', name: 'pack-evil', entry: 'https://example.invalid/x.js' },
        ],
        commands: 'not a list',
      }
      const { page } = await open('/', { answers: { extension_host_list_contributions: contributions } })
      const ids = await page.locator('.vlr-sidenav__item').evaluateAll((els) => els.map((e) => e.dataset.navId))
      assert.deepEqual(ids, ['navigator', 'work-groups', 'kb', 'projects', 'ai', 'extensions', 'settings', 'last'])
      await page.click('[data-nav-id="kb"]')
      await page.locator('[data-view="KnowledgeView"]').waitFor()
      assert.equal(await page.evaluate(() => window.__VLR_DEBUG__.router.hasRoute('pack-evil')), false)
      // the pack goes away: Reload Window leaves the orphaned route for /extensions
      await page.evaluate(() =>
        window.__VLR_FAKE__.setHandler('extension_host_list_contributions', () => ({})),
      )
      await page.click('[data-testid="reload-window"]')
      await page.waitForFunction(() => location.pathname === '/extensions')
      assert.equal(await page.locator('[data-nav-id="kb"]').count(), 0)
    },
  },
  {
    name: 'side-navigation width: keyboard steps, stored and restored',
    async fn({ open }) {
      const { page } = await open('/', {}, { storage: { 'vlr.sidenavWidth': '90' } })
      const width = () => page.locator('.vlr-sidenav').evaluate((e) => e.getBoundingClientRect().width)
      assert.equal(await width(), 160)
      await page.focus('[data-testid="splitter"]')
      await page.keyboard.press('Shift+ArrowRight')
      assert.equal(await width(), 192)
      assert.equal(await page.evaluate(() => localStorage.getItem('vlr.sidenavWidth')), '192')
      await page.keyboard.press('ArrowRight')
      assert.equal(await width(), 200)
      assert.equal(await page.evaluate(() => localStorage.getItem('vlr.sidenavWidth')), null, 'the default is not stored')
      await page.keyboard.press('End')
      assert.equal(await width(), 480)
    },
  },
  {
    name: 'keyboard: F6 cycles focus regions, shortcuts open routes, mouse back button moves once',
    async fn({ open }) {
      const { page } = await open('/')
      await page.locator('[data-testid="navigator-view"]').waitFor()
      await page.keyboard.press('F6')
      const region = () => page.evaluate(() => document.activeElement?.closest('[data-focus-region]')?.dataset.focusRegion ?? null)
      const first = await region()
      await page.keyboard.press('F6')
      const second = await region()
      assert.notEqual(first, second)
      assert.ok(['tabstrip', 'sidenav', 'content', 'statusbar'].includes(second))
      await page.keyboard.press('Control+,')
      await page.waitForFunction(() => location.pathname === '/settings')
      await page.keyboard.press('Alt+n')
      await page.waitForFunction(() => location.pathname === '/work-groups')
      const backs = () => page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.history.back)
      // The presses of one call come at one instant of the page's clock, so a
      // slow machine cannot spread them past the guard.
      const pressBack = (times = 1) =>
        page.evaluate((n) => {
          const real = performance.now
          const at = real.call(performance)
          performance.now = () => at
          try {
            for (let i = 0; i < n; i++)
              document.body.dispatchEvent(new MouseEvent('mousedown', { button: 3, bubbles: true, cancelable: true }))
          } finally {
            performance.now = real
          }
        }, times)
      await pressBack(2)
      assert.equal(await backs(), 1, 'a second press within 80 ms is ignored')
      await page.waitForTimeout(120)
      await pressBack()
      assert.equal(await backs(), 2)
    },
  },
  {
    name: 'tray "Check for updates" runs a check and shows the About section',
    async fn({ open }) {
      const { page } = await open('/')
      await emit(page, 'app-update:tray-check', null)
      await page.waitForFunction(() => location.pathname === '/settings/about')
      assert.equal((await calls(page, 'app_update_check')).length, 1)
    },
  },
]

tests.push(
  {
    name: 'dialogs answer by button, Enter, Escape and backdrop; toasts show and dismiss',
    async fn({ open }) {
      const { page } = await open('/')
      const ask = (kind, request) =>
        page.evaluate(([k, r]) => {
          window.__answer = undefined
          window.__VLR_DEBUG__.dialogs[k](r).then((a) => (window.__answer = a))
        }, [kind, request])
      const answer = async () => {
        await page.waitForFunction(() => window.__answer !== undefined)
        return page.evaluate(() => window.__answer)
      }
      // name conflict: Replace has the focus, Escape means cancel
      await ask('askConflict', { name: 'report.pdf', kindsDiffer: true })
      const conflict = page.locator('#vlr-conflict-dialog')
      await conflict.waitFor()
      assert.match(await conflict.innerText(), /"report\.pdf" already exists in this folder\./)
      assert.match(await conflict.innerText(), /Replacing permanently removes the existing item\./)
      assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), 'Replace')
      await page.keyboard.press('Escape')
      assert.deepEqual(await answer(), { choice: 'cancel', applyToAll: false })
      // Keep both with "Apply to all conflicts"
      await ask('askConflict', { name: 'a.txt' })
      await conflict.getByLabel('Apply to all conflicts').check()
      await conflict.getByRole('button', { name: 'Keep both' }).click()
      assert.deepEqual(await answer(), { choice: 'keep', applyToAll: true })
      // the existing item is the source itself: nothing to replace, "Keep both" has the focus
      await ask('askConflict', { name: 'a.txt', sameItem: true })
      await conflict.waitFor()
      assert.equal(await conflict.getByRole('button', { name: 'Replace' }).count(), 0)
      assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), 'Keep both')
      await page.keyboard.press('Escape')
      assert.deepEqual(await answer(), { choice: 'cancel', applyToAll: false })
      // transfer error: the backdrop means abort
      await ask('askTransferError', { name: 'big.iso' })
      await page.locator('#vlr-transfer-error-dialog').waitFor()
      await page.mouse.click(5, 300)
      assert.equal(await answer(), 'abort')
      // prompt: Enter confirms the typed value
      await ask('askPrompt', { initialValue: 'New folder' })
      await page.locator('#vlr-prompt-dialog input').fill('Reports')
      await page.keyboard.press('Enter')
      assert.deepEqual(await answer(), { confirmed: true, value: 'Reports' })
      // confirmation with "Don't ask again", confirm button focused
      await ask('askConfirm', { message: 'Sure?', dontAskAgain: true, danger: true })
      const confirm = page.locator('#vlr-confirm-dialog')
      await confirm.waitFor()
      await page.keyboard.press('Enter')
      assert.deepEqual(await answer(), { confirmed: true, dontAskAgain: false })
      await ask('askConfirm', { message: 'Sure?', dontAskAgain: true, confirmLabel: 'Delete' })
      await confirm.getByText("Don't ask again").click()
      await confirm.getByRole('button', { name: 'Delete' }).click()
      assert.deepEqual(await answer(), { confirmed: true, dontAskAgain: true })
      // toasts
      await page.evaluate(() => window.__VLR_DEBUG__.toast.error('  Failed to copy: disk full  '))
      const host = page.locator('#vlr-toast-host')
      assert.equal(await host.getAttribute('aria-live'), 'polite')
      const item = host.locator('.vlr-toast[data-kind="error"]')
      assert.equal(await item.locator('.vlr-toast__text').innerText(), 'Failed to copy: disk full')
      await item.getByRole('button', { name: 'Dismiss' }).click()
      await item.waitFor({ state: 'detached' })
    },
  },
  {
    name: 'locking the secret window asks first and reports the outcome',
    async fn({ open }) {
      const { page } = await open('/', { answers: { knowledge_service_vault_status: { window: { active: true } } } })
      void page.evaluate(() => window.__VLR_DEBUG__.lockVaultWindow())
      const confirm = page.locator('#vlr-confirm-dialog')
      await confirm.waitFor()
      assert.match(await confirm.innerText(), /Close the secret unlock window now\? Copy \/ reveal will require unlocking again\./)
      await confirm.getByRole('button', { name: 'Lock' }).click()
      await page.locator('.vlr-toast', { hasText: 'Secret window locked' }).waitFor()
      assert.equal((await calls(page, 'knowledge_service_lock')).length, 1)
    },
  },
)

tests.push({
  name: 'action tip shows the chord; the navigator tip stays dismissed after "Got it"',
  async fn({ open }) {
    const { page } = await open('/')
    await page.hover('[data-testid="palette-button"]')
    const tip = page.locator('[role="tooltip"].vlr-action-tip')
    await tip.waitFor()
    assert.equal((await tip.innerText()).replace(/\s+/g, ' ').trim(), 'Search Palette Ctrl+Shift+P `', 'both chords of the function')
    assert.equal(await tip.evaluate((e) => e.classList.contains('is-below')), true, 'below an element near the top')
    await page.mouse.move(600, 400)
    await tip.waitFor({ state: 'detached' })

    const hint = page.locator('.vlr-hint')
    await hint.waitFor()
    assert.match(await hint.innerText(), /This is where you browse folders and files\./)
    await hint.getByRole('button', { name: 'Got it' }).click()
    await hint.waitFor({ state: 'detached' })
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('vlr.help.progress.v1'))), { seen: ['navigator'], done: [] })
    await page.reload()
    await page.waitForSelector('.vlr-shell')
    await page.locator('[data-testid="navigator-view"]').waitFor()
    await page.waitForTimeout(200)
    assert.equal(await hint.count(), 0)
  },
})

tests.push({
  name: 'title bar: a press starts the window move, a double press toggles maximise, buttons minimise',
  async fn({ open }) {
    const { page } = await open('/', { maximized: true })
    const drag = page.locator('[data-testid="titlebar-drag"]')
    await page.locator('#frame-tb-maximize[aria-label="Restore"]').waitFor()
    await drag.click({ position: { x: 300, y: 20 } })
    await waitCall(page, 'plugin:window|start_dragging')
    await drag.dblclick({ position: { x: 300, y: 20 } })
    await waitCall(page, 'plugin:window|toggle_maximize')
    await page.locator('#frame-tb-maximize[aria-label="Maximize"]').waitFor()
    await page.click('#frame-tb-minimize')
    await waitCall(page, 'plugin:window|minimize')
  },
})

tests.push(...extensionsTests)
tests.push(...projectsTests)
tests.push(...navigatorTests)
tests.push(...actionsTests)
tests.push(...paletteTests)
tests.push(...toolRuntimeTests, ...knowledgeLinkTests)
tests.push(...aiTests)
tests.push(...navigatorPanesTests)
tests.push(...itemPanesTests)
tests.push(...paletteToolsTests)
tests.push(...providersTests)
tests.push(...guideTests)
tests.push(...addressTreeTests)
tests.push(...errorTextsTests)
