// The settings, health and about views on the fake bridge.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'

const calls = (page, name) => page.evaluate((n) => window.__VLR_FAKE__.callsOf(n).map((c) => c.args), name)
const waitCalls = (page, name, count = 1) =>
  page.waitForFunction(([n, c]) => window.__VLR_FAKE__.callsOf(n).length >= c, [name, count], { timeout: 5000 })
const field = (page, key) => page.locator(`.vlr-sfield[data-key="${key}"]`)

export const settingsTests = [
  {
    name: 'settings form: one control per kind, locale defaults, saves through settings_set, a failed save reloads',
    async fn({ open }) {
      const { page } = await open('/settings', { settings: { 'power.extraRoots': ['/a', '/b'], 'power.maxItems': 7 } })
      await field(page, 'core.theme').waitFor()
      // kinds: check box, drop-down, text field; no excluded, hidden or platform-hidden keys
      assert.equal(await field(page, 'core.showHidden').locator('input[type=checkbox]').count(), 1)
      assert.deepEqual(await field(page, 'core.theme').locator('option').allInnerTexts(), ['Light', 'Dark', 'Follow system'])
      assert.equal(await field(page, 'core.defaultLocation').locator('input[type=text]').inputValue(), '/home/demo')
      for (const k of ['core.discoveryBlacklist', 'core.everythingPreferred', 'core.secretThing', 'core.launchAtStartup', 'core.openTool.vscode.path'])
        assert.equal(await field(page, k).count(), 0, k)
      assert.match(await field(page, 'core.newFolderDefaultName').innerText(), /Empty uses “New folder”/)
      assert.match(await page.locator('.vlr-settings__meta').innerText(), /· v21 · \d+ keys/)
      // a default name typed back is stored as the empty text and the field keeps showing it
      const folder = field(page, 'core.newFolderDefaultName').locator('input')
      await folder.fill('  New folder ')
      await folder.press('Enter')
      await folder.blur()
      await waitCalls(page, 'settings_set')
      assert.deepEqual((await calls(page, 'settings_set'))[0], { patch: { 'core.newFolderDefaultName': '' } })
      assert.equal(await folder.inputValue(), 'New folder')
      // the theme applies at once
      await field(page, 'core.theme').locator('select').selectOption('dark')
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
      // the advanced section: a four-row text area and a read-only value
      await page.click('[data-section="power"]')
      assert.equal(await field(page, 'power.extraRoots').locator('textarea').inputValue(), '/a\n/b')
      assert.equal(await field(page, 'power.maxItems').locator('.vlr-sfield__readonly').innerText(), '7')
      await field(page, 'power.extraRoots').locator('textarea').fill(' /c \n\n /d')
      await field(page, 'power.extraRoots').locator('textarea').blur()
      await waitCalls(page, 'settings_set', 3)
      assert.deepEqual((await calls(page, 'settings_set'))[2], { patch: { 'power.extraRoots': ['/c', '/d'] } })
      // a refused save shows the text and reads schema and document again
      await page.evaluate(() => window.__VLR_FAKE__.fail('settings_set', 'settings.json is not writable'))
      const before = (await calls(page, 'settings_get')).length
      await field(page, 'power.confirmBeforeDelete').locator('input').click()
      await page.locator('[data-testid="settings-error"]', { hasText: 'settings.json is not writable' }).waitFor()
      await waitCalls(page, 'settings_get', before + 1)
      assert.equal(await field(page, 'power.confirmBeforeDelete').locator('input').isChecked(), false)
      // /settings/favorites opens the advanced section
      await page.evaluate(() => window.__VLR_DEBUG__.router.push('/settings/favorites'))
      await page.locator('[data-section="power"][aria-current="page"]').waitFor()
    },
  },
  {
    name: 'settings search panel: the speech key the start-up read left out is shown from the page\'s own read',
    async fn({ open }) {
      const { page } = await open('/settings/discovery', { settings: { 'power.sttApiKey': 'sk-stored' } })
      await page.locator('[data-testid="voice-block"]').waitFor()
      assert.deepEqual((await calls(page, 'settings_get'))[0], { credentials: false })
      assert.equal(await page.locator('[data-testid="voice-block"] input[data-field="apiKey"]').inputValue(), 'sk-stored')
    },
  },
  {
    name: 'settings search panel: the self-test time is written with the decimal sign of the page language',
    async fn({ open }) {
      const { page } = await open('/settings/discovery', { settings: { 'core.language': 'de' } })
      await page.locator('[data-testid="voice-block"]').waitFor()
      await page.click('[data-testid="voice-test"]')
      await waitCalls(page, 'voice_selftest')
      await page.evaluate(() => window.__VLR_FAKE__.emit('voice://transcript', { source: 'selftest', text: 'hallo welt', elapsedMs: 1500 }))
      const line = page.locator('.vlr-searchpanel__result')
      await line.waitFor()
      assert.match(await line.innerText(), /: hallo welt · 1,5s$/)
    },
  },
  {
    name: 'settings search panel: leaving the self-test while it records turns the microphone off; leaving it idle sends nothing',
    async fn({ open }) {
      const { page } = await open('/settings/discovery')
      await page.locator('[data-testid="voice-block"]').waitFor()
      await page.evaluate(() => window.__VLR_DEBUG__.router.push('/settings'))
      await page.locator('[data-testid="voice-block"]').waitFor({ state: 'detached' })
      await page.evaluate(() => window.__VLR_DEBUG__.router.push('/settings/discovery'))
      await page.click('[data-testid="voice-test"]')
      await waitCalls(page, 'voice_selftest')
      await page.evaluate(() => window.__VLR_FAKE__.emit('voice://state', { source: 'selftest', state: 'recording' }))
      await page.locator('[data-testid="voice-block"] span.vlr-panel__meta').waitFor()
      assert.equal((await calls(page, 'voice_cancel')).length, 0)
      await page.evaluate(() => window.__VLR_DEBUG__.router.push('/settings'))
      await waitCalls(page, 'voice_cancel')
    },
  },
  {
    name: 'settings on macOS: no start-at-login fields, one failed autostart sync leaves only a console line',
    async fn({ open }) {
      const { page, logs } = await open('/settings', { os: 'macos' })
      await field(page, 'core.theme').waitFor()
      await waitCalls(page, 'autostart_set_enabled')
      assert.equal(await field(page, 'core.launchAtStartup').count(), 0)
      assert.equal(await field(page, 'core.launchAtStartupHidden').count(), 0)
      assert.ok(logs.some((l) => l.includes('autostart sync on load failed')))
      assert.equal(await page.locator('[data-testid="settings-error"]').count(), 0)
    },
  },
  {
    name: 'shortcuts: recording refuses reserved and conflicting chords, keeps an accepted one, reset all',
    async fn({ open }) {
      const { page } = await open('/settings/shortcuts')
      const row = page.locator('.vlr-shortcuts__row[data-fn="navigator.goUp"]')
      await row.waitFor()
      const table = [
        ['Control+1', 'That key is reserved or belongs to a fixed group'],
        ['Control+Shift+P', 'That chord is already used by commandPanel.toggle'],
        ['Alt+ArrowUp', 'This function already owns that chord'],
      ]
      await row.locator('[data-action="add"]').click()
      await row.locator('[data-testid="recording"]').waitFor()
      for (const [chord, text] of table) {
        await page.keyboard.press(chord)
        assert.equal(await page.locator('[data-testid="shortcut-error"]').innerText(), text, chord)
      }
      await page.keyboard.press('Shift') // no chord: ignored
      await page.keyboard.press('Control+Alt+u')
      await waitCalls(page, 'shortcuts_overrides_set')
      const sent = (await calls(page, 'shortcuts_overrides_set')).at(-1).overrides['navigator.goUp']
      assert.deepEqual(sent.at(-1), { ctrl: true, alt: true, key: 'u' })
      await row.locator('.vlr-badge', { hasText: 'Customized' }).waitFor()
      assert.ok((await row.locator('kbd').allInnerTexts()).includes('Ctrl+Alt+U'))
      // fixed groups cannot be edited
      const fixed = page.locator('.vlr-shortcuts__row[data-fn="navigator.jumpTab1"]')
      assert.match(await fixed.innerText(), /Fixed x \+ N group — cannot be remapped/)
      assert.equal(await fixed.locator('[data-action="add"]').count(), 0)
      // refused chords never reach the overrides, so no two functions share one
      assert.equal(await page.locator('[data-testid="shortcut-conflicts"]').count(), 0)
      await page.click('[data-testid="shortcuts-reset-all"]')
      await waitCalls(page, 'shortcuts_overrides_set', 2)
      // the reset carries the table the page last stored, so only its own changes are undone
      const reset = (await calls(page, 'shortcuts_overrides_set')).at(-1)
      assert.deepEqual(reset.overrides, {})
      assert.deepEqual(Object.keys(reset.base), ['navigator.goUp'])
      assert.equal(await row.locator('.vlr-badge').count(), 0)
    },
  },
  {
    name: 'shortcuts: chords read with the modifier names of the page language, the stored chord stays the same',
    async fn({ open }) {
      const cases = [
        ['en', 'Ctrl+Shift+P', 'Ctrl+Alt+U'],
        ['de', 'Strg+Umschalt+P', 'Strg+Alt+U'],
        ['fr', 'Ctrl+Maj+P', 'Ctrl+Alt+U'],
        ['ja', 'Ctrl+Shift+P', 'Ctrl+Alt+U'],
      ]
      for (const [lang, palette, recorded] of cases) {
        const { page } = await open('/settings/shortcuts', { settings: { 'core.language': lang } })
        await page.waitForFunction((l) => document.documentElement.lang === l, lang)
        const toggle = page.locator('.vlr-shortcuts__row[data-fn="commandPanel.toggle"]')
        assert.deepEqual(await toggle.locator('kbd').allInnerTexts(), [palette, '`'], lang)
        const row = page.locator('.vlr-shortcuts__row[data-fn="navigator.goUp"]')
        await row.locator('[data-action="add"]').click()
        await row.locator('[data-testid="recording"]').waitFor()
        await page.keyboard.press('Control+Alt+u')
        await waitCalls(page, 'shortcuts_overrides_set')
        assert.deepEqual((await calls(page, 'shortcuts_overrides_set')).at(-1).overrides['navigator.goUp'].at(-1), { ctrl: true, alt: true, key: 'u' }, lang)
        await row.locator('kbd', { hasText: recorded }).waitFor()
        await page.hover('[data-testid="palette-button"]')
        const tip = page.locator('[role="tooltip"].vlr-action-tip kbd').first()
        await tip.waitFor()
        assert.equal(await tip.innerText(), palette, `${lang} tooltip`)
      }
    },
  },
  {
    name: 'shortcuts: a change the native side cannot save is said in the page\'s words and the chords stay as saved',
    async fn({ open }) {
      const { page } = await open('/settings/shortcuts')
      const row = page.locator('.vlr-shortcuts__row[data-fn="navigator.goUp"]')
      await row.waitFor()
      await page.evaluate(() =>
        window.__VLR_FAKE__.fail('shortcuts_overrides_set', 'Failed to write shortcut overrides: Read-only file system (os error 30)'),
      )
      const error = page.locator('[data-testid="shortcut-error"]')
      const said = 'The shortcut was not saved. The volume is read-only.'
      // a new chord, the removal of the default one, and a reset of all: each is refused and undone
      const changes = [
        ['a new chord', async () => {
          await row.locator('[data-action="add"]').click()
          await row.locator('[data-testid="recording"]').waitFor()
          await page.keyboard.press('Control+Alt+j')
        }],
        ['a removed chord', () => row.locator('.vlr-shortcuts__x').first().click()],
        ['a reset of all', () => page.click('[data-testid="shortcuts-reset-all"]')],
      ]
      for (const [what, change] of changes) {
        const before = (await calls(page, 'shortcuts_overrides_set')).length
        await change()
        await waitCalls(page, 'shortcuts_overrides_set', before + 1)
        await error.filter({ hasText: said }).waitFor()
        await page.waitForFunction(
          () => [...document.querySelectorAll('.vlr-shortcuts__row[data-fn="navigator.goUp"] kbd')].map((k) => k.textContent.trim()).join(' ') === 'Alt+↑',
          null,
          { timeout: 5000 },
        )
        assert.equal(await row.locator('.vlr-badge').count(), 0, what)
      }
      // once saving works, the same chord is kept and no error stays
      await page.evaluate(() => window.__VLR_FAKE__.fail('shortcuts_overrides_set', null))
      await row.locator('[data-action="add"]').click()
      await page.keyboard.press('Control+Alt+j')
      await row.locator('.vlr-badge', { hasText: 'Customized' }).waitFor()
      assert.deepEqual(await row.locator('kbd').allInnerTexts(), ['Alt+↑', 'Ctrl+Alt+J'])
      assert.equal(await error.count(), 0)
    },
  },
  {
    name: 'open tools: unavailable rows capped, custom tools get free ids, dragging a row saves the order',
    async fn({ open }) {
      const { page } = await open('/settings/open-tools')
      const rows = page.locator('.vlr-opentools__row')
      await rows.first().waitFor()
      assert.equal(await rows.count(), 6)
      assert.equal(await page.locator('[data-testid="tools-more"]').innerText(), 'Show 6 unavailable')
      assert.match(await rows.nth(0).innerText(), /Using configured path/)
      assert.match(await rows.nth(1).innerText(), /Found automatically/)
      await page.fill('[data-testid="tools-search"]', 'storm')
      assert.deepEqual(await page.locator('.vlr-opentools__row strong').allInnerTexts(), ['Webstorm'])
      await page.fill('[data-testid="tools-search"]', '')
      // adding twice gives custom:tool-1 and custom:tool-2
      await page.click('[data-testid="tools-add"]')
      await waitCalls(page, 'settings_set')
      await page.click('[data-testid="tools-add"]')
      await waitCalls(page, 'settings_set', 2)
      const saved = JSON.parse((await calls(page, 'settings_set'))[1].patch['core.openTool.custom'])
      assert.deepEqual(saved.map((t) => [t.id, t.name, t.enabled, t.projectOpenMode]), [
        ['custom:tool-1', 'New tool', true, 'workspace'],
        ['custom:tool-2', 'New tool', true, 'workspace'],
      ])
      // drag Sublime Text onto Visual Studio Code with the pointer
      const from = await rows.nth(1).locator('.vlr-opentools__handle').boundingBox()
      const to = await rows.nth(0).boundingBox()
      await page.mouse.move(from.x + 4, from.y + 4)
      await page.mouse.down()
      await page.mouse.move(from.x + 4, from.y + 2)
      await page.mouse.move(to.x + 40, to.y + to.height / 2, { steps: 5 })
      await page.locator('.vlr-reorder-preview').waitFor()
      await page.mouse.up()
      await page.waitForFunction(() =>
        window.__VLR_FAKE__.callsOf('settings_set').some((c) => 'core.openTool.order' in c.args.patch),
      )
      const order = (await calls(page, 'settings_set')).find((c) => 'core.openTool.order' in c.patch).patch['core.openTool.order']
      assert.deepEqual(JSON.parse(order).slice(0, 3), ['sublime', 'vscode', 'cursor'])
      assert.equal(await page.locator('.vlr-reorder-preview').count(), 0)
    },
  },
  {
    name: 'health view: identity, report cards, start and stop only where actionable, failure text; /health redirects',
    async fn({ open }) {
      const { page } = await open('/health', { failing: { managed_dependency_stop: 'Command managed_dependency_stop not found' } })
      await page.waitForFunction(() => location.pathname === '/settings/health')
      await page.locator('[data-testid="health-identity"]').waitFor()
      assert.match(await page.locator('[data-testid="health-identity"]').innerText(), /ok\s+Velloran · v0\.5\.0/)
      assert.equal(await page.locator('[data-testid="deps-summary"]').innerText(), '1 optional component(s) missing — related features will degrade (details below).')
      const card = (id) => page.locator(`.vlr-health__card[data-item="${id}"]`)
      assert.match(await card('webview').innerText(), /ok\s+required\s+System WebView/)
      assert.match(await card('custom_probe').innerText(), /installed, not bridged\s+optional\s+Custom probe/)
      assert.match(await card('knowledge_service').innerText(), /VLR cannot start it for you/)
      assert.equal(await card('knowledge_service').locator('button').count(), 0)
      assert.equal(await card('dorq_gateway').locator('button').count(), 2)
      await page.evaluate(() => window.__VLR_FAKE__.setHandler('managed_dependency_ensure', () => null))
      await card('dorq_gateway').locator('[data-action="start"]').click()
      await waitCalls(page, 'deps_probe_get', 2)
      assert.deepEqual(await calls(page, 'managed_dependency_ensure'), [{ id: 'dorq_gateway' }])
      await card('dorq_gateway').locator('[data-action="stop"]').click()
      await card('dorq_gateway').locator('[data-testid="item-error"]', { hasText: 'Operation failed: Command managed_dependency_stop not found' }).waitFor()
      // a health event reloads; a failing probe shows its text while identity stays
      await page.evaluate(() => window.__VLR_FAKE__.fail('deps_probe_get', 'probe timed out'))
      await page.evaluate(() => window.__VLR_FAKE__.emit('managed-dependency:health-changed', {}))
      await page.locator('[data-testid="health-error"]', { hasText: 'Health failed: probe timed out' }).waitFor()
      assert.equal(await page.locator('[data-testid="health-identity"]').count(), 1)
    },
  },
  {
    name: 'health view on Linux: the quick-preview and global-search cards say what serves here, in each language, never the macOS preview',
    async fn({ open }) {
      // the items as the Linux probe answers them: sushi missing, locate without its database
      const report = {
        generatedAtMs: 1765950000000,
        items: [
          { id: 'webview', kind: 'required', status: 'ok', title: '系统 WebView', detail: 'WebKitGTK', fix: '无需处理。' },
          { id: 'previewer', kind: 'optional', status: 'missing', title: 'Quick preview', detail: '未安装 sushi', fix: '安装 gnome-sushi' },
          { id: 'global_search', kind: 'optional', status: 'missing', title: 'Global search', detail: 'locate database /var/lib/plocate/plocate.db not found (run updatedb)', fix: '安装 plocate' },
        ],
        requiredOk: true,
        missingRequired: 0,
        missingOptional: 2,
      }
      const table = [
        ['en', /Quick preview[\s\S]*sushi is not installed: Space opens the file in its application, or in the built-in pane[\s\S]*Install sushi/, /Global search[\s\S]*the locate database \/var\/lib\/plocate\/plocate\.db was not found[\s\S]*run updatedb/],
        ['de', /Schnellvorschau[\s\S]*sushi ist nicht installiert/, /Globale Suche[\s\S]*locate-Datenbank/],
        ['fr', /Aperçu rapide[\s\S]*sushi n'est pas installé/, /Recherche globale[\s\S]*base locate/],
        ['ja', /クイックプレビュー[\s\S]*sushi がインストールされていません/, /グローバル検索[\s\S]*locate データベース/],
        ['zh-CN', /快速预览[\s\S]*未安装 sushi：/, /全局搜索[\s\S]*locate 数据库/],
        ['zh-TW', /快速預覽[\s\S]*未安裝 sushi：/, /全域搜尋[\s\S]*locate 資料庫/],
      ]
      for (const [lang, previewer, search] of table) {
        const { page } = await open('/settings/health', { settings: { 'core.language': lang }, answers: { deps_probe_get: report } })
        const card = (id) => page.locator(`.vlr-health__card[data-item="${id}"]`)
        await card('previewer').waitFor()
        assert.match(await card('previewer').innerText(), previewer, lang)
        assert.match(await card('global_search').innerText(), search, lang)
        const body = await page.locator('[data-view="SettingsView"]').innerText()
        assert.doesNotMatch(body, /macOS|Quick Look/, lang)
      }
    },
  },
  {
    name: 'health view on Linux: every card of the native report, found and missing, in the page language with the measured values',
    async fn({ open }) {
      // the items a Linux report holds, worded as the native side words them, in two runs:
      // each id in its first status, then in its last
      const known = JSON.parse(readFileSync(new URL('../../src/views/HealthView/nativeTexts.json', import.meta.url), 'utf8')).items
      const measured = { url: 'http://127.0.0.1:18787', count: '7', error: 'Connection refused', path: '/usr/bin/found-here', configured: '/opt/set/rclone', names: 'XTerm', ids: 'vscode' }
      const fill = (native) => native.replace(/\{(\w+)\}/g, (_, n) => measured[n])
      const onLinux = (t) => !t.os || t.os === 'linux'
      const linux = Object.entries(known).filter(([, k]) => k.texts.some((t) => t.os === 'linux') || k.texts.every(onLinux))
      const reportAt = (pick) => ({
        generatedAtMs: 1765950000000,
        items: linux.map(([id, k]) => {
          const status = pick(k.statuses)
          const text = (field) => k.texts.find((t) => t.field === field && (!t.status || t.status === status) && onLinux(t))
          return { id, kind: id === 'webview' ? 'required' : 'optional', status, title: `native title ${id}`, detail: fill(text('detail').native), fix: fill(text('fix').native) }
        }),
        requiredOk: true,
        missingRequired: 0,
        missingOptional: 0,
      })
      for (const lang of ['en', 'de', 'fr', 'ja', 'zh-CN', 'zh-TW'])
        for (const pick of [(s) => s[0], (s) => s[s.length - 1]]) {
          const report = reportAt(pick)
          const { page } = await open('/settings/health', { settings: { 'core.language': lang }, answers: { deps_probe_get: report } })
          await page.locator('.vlr-health__card').nth(report.items.length - 1).waitFor()
          const cards = await page.locator('.vlr-health__cards').innerText()
          assert.doesNotMatch(cards, /health\.deps|\{\w+\}|native title/, lang)
          if (!['ja', 'zh-CN', 'zh-TW'].includes(lang)) assert.doesNotMatch(cards, /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/u, lang)
          assert.doesNotMatch(cards, /macOS|Windows|brew|Quick Look|PowerToys/, lang)
          for (const item of report.items) {
            const card = await page.locator(`.vlr-health__card[data-item="${item.id}"]`).innerText()
            for (const v of Object.values(measured)) if (item.detail.includes(v)) assert.ok(card.includes(v), `${lang} ${item.id}: ${v} not shown in ${card}`)
          }
        }
    },
  },
  {
    name: 'about view: version from health, update found on macOS offers the releases page, not Update now',
    async fn({ open }) {
      const { page } = await open('/settings/about', {
        os: 'macos',
        answers: { app_update_check: { state: 'available', version: '0.6.0', installSupported: false, sourceHost: 'github', pubDate: '2026-12-01', notesUrl: 'https://github.com/velloran/velloran/releases/tag/v0.6.0', runningSidecars: [] } },
      })
      await page.locator('[data-testid="about-version"]', { hasText: '0.5.0' }).waitFor()
      assert.equal(await page.locator('[data-testid="update-headline"]').innerText(), 'Version 0.5.0')
      await page.click('[data-testid="update-check"]')
      await page.locator('[data-testid="update-headline"]', { hasText: 'Version 0.6.0 is available' }).waitFor()
      assert.equal(await page.locator('[data-testid="update-install"]').count(), 0)
      await page.click('[data-testid="update-download"]')
      await waitCalls(page, 'plugin:opener|open_url')
      assert.deepEqual(await calls(page, 'plugin:opener|open_url'), [{ url: 'https://github.com/velloran/velloran/releases/tag/v0.6.0' }])
      assert.match(await page.locator('[data-testid="updates"]').innerText(), /brew upgrade[\s\S]*GitHub · 12\/01\/2026/)
    },
  },
  {
    name: 'about view: a release-notes address of the feed that is not a web address is neither linked nor opened',
    async fn({ open }) {
      for (const notesUrl of ['mailto:x@example.org?attach=/home/demo/.ssh/id_rsa', 'file:///home/demo/Desktop/run.desktop', 'steam://run/1']) {
        const { page } = await open('/settings/about', {
          os: 'macos',
          answers: { app_update_check: { state: 'available', version: '0.6.0', installSupported: false, sourceHost: 'github', pubDate: '2026-12-01', notesUrl, runningSidecars: [] } },
        })
        await page.click('[data-testid="update-check"]')
        await page.locator('[data-testid="update-headline"]', { hasText: 'Version 0.6.0 is available' }).waitFor()
        assert.equal(await page.locator('[data-testid="update-notes"]').count(), 0, notesUrl)
        await page.click('[data-testid="update-download"]')
        await waitCalls(page, 'plugin:opener|open_url')
        assert.deepEqual(await calls(page, 'plugin:opener|open_url'), [{ url: 'https://github.com/dorqlinn/velloran/releases/latest' }], notesUrl)
      }
    },
  },
]

settingsTests.push({
  name: 'help view: entries by category, article from the query, replay leaves progress alone, reset clears it',
  async fn({ open }) {
    const progress = JSON.stringify({ seen: ['projects'], done: ['quickstart'] })
    const { page } = await open('/help?entry=navigator', {}, { storage: { 'vlr.help.progress.v1': progress } })
    await page.locator('[data-view="HelpView"] h1', { hasText: 'Help & Guidance' }).waitFor()
    assert.deepEqual(await page.locator('.vlr-helpcenter__group h3').allInnerTexts(), [
      'Browse & find',
      'Organize your work',
      'Connect & extend',
      'AI features',
    ])
    const item = page.locator('.vlr-helpcenter__item[data-entry="navigator"]')
    assert.equal(await item.locator('.vlr-helpcenter__head').getAttribute('aria-expanded'), 'true')
    assert.equal(await item.locator('.vlr-helpcenter__article h1').innerText(), '浏览文件')
    assert.equal(await item.locator('.vlr-helpcenter__article ol li').count(), 3)
    assert.match(await item.innerText(), /This is where you browse folders and files\./)
    // one item open at a time
    await page.click('.vlr-helpcenter__item[data-entry="ai"] .vlr-helpcenter__head')
    assert.equal(await item.locator('.vlr-helpcenter__body').count(), 0)
    await page.click('.vlr-helpcenter__item[data-entry="navigator"] .vlr-helpcenter__head')
    // replay: shows the route, starts the tour, remembers nothing
    await item.locator('[data-action="replay"]').click()
    await page.waitForFunction(() => location.pathname === '/navigator')
    await page.locator('.vlr-tour__bubble', { hasText: 'Step 1 of 3' }).waitFor()
    await page.keyboard.press('Escape')
    assert.equal(await page.evaluate(() => localStorage.getItem('vlr.help.progress.v1')), progress)
    // reset asks first, then clears the record
    await page.evaluate(() => window.__VLR_DEBUG__.router.push('/help'))
    await page.waitForFunction(() => location.pathname === '/help')
    await page.locator('[data-action="reset"]').click()
    await page.locator('[role="group"][aria-label="Reset onboarding progress"]').waitFor()
    await page.locator('[data-action="reset-yes"]').click()
    await page.locator('[data-testid="help-reset-done"]', { hasText: 'Onboarding progress has been reset.' }).waitFor()
    assert.equal(await page.evaluate(() => localStorage.getItem('vlr.help.progress.v1')), null)
  },
})

settingsTests.push({
  name: 'discovery probe: engine status with detail, fallback cards, exclusions, results that open in the navigator, q runs once',
  async fn({ open }) {
    const { page, logs } = await open('/discovery?q=%20report%20')
    await page.waitForFunction(() => location.pathname === '/settings/discovery' && location.search === '')
    const probe = page.locator('[data-testid="probe-block"] .vlr-discovery')
    assert.equal(await probe.getAttribute('data-mode'), 'test')
    // the route's query ran once, trimmed, with the fixed page
    await probe.locator('[data-testid="discovery-summary"]', { hasText: '1 shown · 1 total · locate' }).waitFor()
    assert.deepEqual(await calls(page, 'discovery_search'), [{ query: 'report', options: { offset: 0, limit: 50 } }])
    assert.equal(await probe.locator('[data-testid="discovery-query"]').inputValue(), 'report')
    assert.match(await probe.locator('[data-testid="discovery-primary-status"]').innerText(), /Connected and ready/)
    assert.match(await probe.locator('[data-testid="discovery-detail"]').innerText(), /locate index available/)
    assert.equal(await probe.locator('[data-testid="discovery-backup-status"]').innerText(), 'Off — turn on if locate is unavailable')

    // the selected card again calls nothing; the backup card turns the fallback on, the primary one off
    await probe.locator('[data-card="everything"]').click()
    assert.equal((await calls(page, 'discovery_set_fallback_enabled')).length, 0)
    await probe.locator('[data-card="fallback"]').click()
    await probe.locator('[data-testid="discovery-backup-panel"]').waitFor()
    await probe.locator('[data-testid="discovery-backup-status"]', { hasText: 'On standby when locate is unavailable' }).waitFor()
    await probe.locator('[data-card="everything"]').click()
    await probe.locator('[data-testid="discovery-primary-panel"]').waitFor()
    assert.deepEqual(await calls(page, 'discovery_set_fallback_enabled'), [{ enabled: true }, { enabled: false }])

    // exclusions: trimmed lines go out, the answered list comes back; an empty text sends []
    await probe.locator('[data-testid="discovery-blacklist"]').fill('  /home/demo/Documents  \n\n /tmp \n')
    await probe.locator('[data-testid="discovery-blacklist-save"]').click()
    await probe.locator('[data-testid="discovery-blacklist-count"]', { hasText: '2 folders' }).waitFor()
    assert.equal(await probe.locator('[data-testid="discovery-blacklist"]').inputValue(), '/home/demo/Documents\n/tmp')
    await probe.locator('[data-testid="discovery-query"]').fill('cv')
    await probe.locator('[data-testid="discovery-search"]').click()
    // the total is the engine's, counted before the excluded folders drop their hits
    await probe.locator('[data-testid="discovery-summary"]', { hasText: 'No results (locate · 1 total).' }).waitFor()
    await probe.locator('[data-testid="discovery-blacklist"]').fill('   \n')
    await probe.locator('[data-testid="discovery-blacklist-save"]').click()
    await probe.locator('[data-testid="discovery-blacklist-count"]', { hasText: '0 folders' }).waitFor()
    assert.deepEqual((await calls(page, 'discovery_set_blacklist')).map((a) => a.paths), [['/home/demo/Documents', '/tmp'], []])

    // a failed search shows its text in the view and as a toast; an answer without engine reads Unavailable
    await page.evaluate(() => window.__VLR_FAKE__.fail('discovery_search', 'Discovery unavailable: locate is not running and fallback is disabled'))
    await probe.locator('[data-testid="discovery-search"]').click()
    await probe.locator('[data-testid="discovery-error"]', { hasText: 'fallback is disabled' }).waitFor()
    await page.locator('.vlr-toast', { hasText: 'fallback is disabled' }).waitFor()
    await page.evaluate(() => {
      window.__VLR_FAKE__.fail('discovery_search', null)
      window.__VLR_FAKE__.setHandler('discovery_search', () => ({ hits: [], totalCount: 0 }))
    })
    await probe.locator('[data-testid="discovery-query"]').fill('')
    await probe.locator('[data-testid="discovery-search"]').click()
    await probe.locator('[data-testid="discovery-summary"]', { hasText: 'No results (Unavailable · 0 total).' }).waitFor()
    assert.equal((await calls(page, 'discovery_search')).at(-1).query, '')
    await page.evaluate(() => window.__VLR_FAKE__.setHandler('discovery_search', null))

    // a folder opens in the navigator; a file is revealed there, selected in its folder
    await probe.locator('[data-testid="discovery-query"]').fill('letters')
    await probe.locator('[data-testid="discovery-search"]').click()
    await probe.locator('[data-testid="discovery-hit"]').first().dblclick()
    await page.waitForFunction(() => location.pathname === '/navigator' && window.__VLR_DEBUG__.navigatorStore.currentPath === '/home/demo/Documents/Letters')
    await page.evaluate(() => window.__VLR_DEBUG__.router.push('/settings/discovery?q=budget'))
    const hit = page.locator('[data-testid="discovery-hit"]', { hasText: 'budget.xlsx' })
    await hit.waitFor()
    await hit.click()
    assert.equal(await hit.getAttribute('aria-selected'), 'true')
    await hit.press('Enter')
    await page.waitForFunction(() => window.__VLR_DEBUG__.navigatorStore.currentPath === '/home/demo/Documents')
    assert.deepEqual(await page.evaluate(() => [...window.__VLR_DEBUG__.navigatorStore.selection]), ['/home/demo/Documents/budget.xlsx'])
    assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
  },
})

settingsTests.push({
  name: 'discovery probe on macOS: Spotlight names and the macOS texts; the shortcut focuses the search field',
  async fn({ open }) {
    const { page } = await open('/settings/discovery', { os: 'macos' })
    const probe = page.locator('[data-testid="probe-block"] .vlr-discovery')
    await probe.locator('[data-testid="discovery-backup-status"]', { hasText: 'Off — turn on if Spotlight is unavailable' }).waitFor()
    assert.match(await probe.innerText(), /Try Spotlight and the backup engine here\. Daily search stays on the Search Palette \(⌘\+⇧\+P\)\./)
    assert.match(await page.locator('[data-testid="search-panel"]').innerText(), /⌘\+⇧\+P opens the Search Palette/)
    assert.equal(await probe.locator('[data-testid="discovery-query"]').getAttribute('aria-keyshortcuts'), 'Meta+Shift+F')
    await page.evaluate(() => window.__VLR_DEBUG__.router.push('/navigator'))
    await page.waitForFunction(() => location.pathname === '/navigator')
    await page.keyboard.press('Meta+Shift+F')
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'discovery-query')
  },
})

settingsTests.push({
  name: 'guided tours: every step of the navigator, search, work-groups, projects and providers tours frames its own element on the real page',
  async fn({ open }) {
    const { page, logs } = await open('/help')
    const tours = [
      ['navigator', ['tour-navigator-list', 'tour-navigator-path', 'tour-navigator-help']],
      ['search', ['tour-global-search', 'tour-search-input', 'tour-search-scopes']],
      ['work-groups', ['tour-workgroups-list', 'tour-workgroups-create', 'tour-workgroups-group', 'tour-workgroups-rename']],
      ['projects', ['tour-projects-list', 'tour-projects-create', 'tour-projects-group', 'tour-projects-rename']],
      ['providers', ['tour-providers-gateway', 'tour-providers-backends', 'tour-providers-refresh']],
    ]
    for (const [entry, anchors] of tours) {
      await page.evaluate(() => window.__VLR_DEBUG__.router.push('/help'))
      const item = page.locator(`.vlr-helpcenter__item[data-entry="${entry}"]`)
      await item.locator('.vlr-helpcenter__head').click()
      await item.locator('[data-action="replay"]').click()
      for (let i = 0; i < anchors.length; i++) {
        await page.locator('.vlr-tour__step', { hasText: `Step ${i + 1} of ${anchors.length}` }).waitFor()
        // The frame sits around the step's element, which is on screen.
        const box = await page.waitForFunction(
          (anchor) => {
            const el = document.querySelector(`[data-tour="${anchor}"]`)
            const frame = document.querySelector('.vlr-tour__frame')
            if (!el || !frame) return null
            const a = el.getBoundingClientRect()
            const f = frame.getBoundingClientRect()
            const inside = f.left <= a.left + 1 && f.top <= a.top + 1 && f.right >= a.right - 1 && f.bottom >= a.bottom - 1
            const near = a.left - f.left <= 7 && a.top - f.top <= 7
            const shown = a.top >= 0 && a.bottom <= window.innerHeight
            return inside && near && shown ? { w: a.width, h: a.height } : null
          },
          anchors[i],
          { timeout: 5000 },
        ).catch((e) => {
          throw new Error(`step ${i + 1} of the ${entry} tour never framed ${anchors[i]}: ${e.message}`)
        })
        assert.ok((await box.jsonValue()).w > 0, `${entry} step ${i + 1}`)
        const clickStep = await page.locator('.vlr-tour__bubble .vlr-btn--accent').isDisabled()
        if (clickStep) await page.locator(`[data-tour="${anchors[i]}"]`).first().click()
        else await page.locator('.vlr-tour__bubble .vlr-btn--accent').click()
        if (clickStep && i === anchors.length - 1) break
      }
      await page.keyboard.press('Escape')
      await page.locator('.vlr-tour__bubble').waitFor({ state: 'detached' })
    }
    assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
  },
})

settingsTests.push({
  name: 'help reachable: the palette opens the help view, the navigator tour ends on its question mark without starting again, feature pages replay their tours',
  async fn({ open }) {
    const { page, logs } = await open('/')
    await page.waitForFunction(() => location.pathname === '/navigator')
    // the palette offers the help view
    await page.keyboard.press('Control+Shift+P')
    await page.locator('[data-testid="palette-input"]').fill('help')
    await page.locator('[data-testid="palette-row"]', { hasText: 'Open Help & Guidance' }).click()
    await page.waitForFunction(() => location.pathname === '/help')
    await page.locator('.vlr-helpcenter__item[data-entry="navigator"]').waitFor()

    // the navigator tour from its tip: the last step asks for a click on the question mark, which opens
    // the help on the navigator entry and does not start the same tour again
    await page.evaluate(() => window.__VLR_DEBUG__.router.push('/navigator'))
    await page.locator('.vlr-hint button', { hasText: 'Guide me through it' }).click()
    await page.locator('.vlr-tour__bubble', { hasText: 'Step 1 of 3' }).waitFor()
    await page.keyboard.press('ArrowRight')
    await page.keyboard.press('ArrowRight')
    await page.locator('.vlr-tour__bubble', { hasText: 'Step 3 of 3' }).waitFor()
    await page.locator('[data-tour="tour-navigator-help"]').click()
    await page.waitForFunction(() => location.pathname === '/help')
    assert.equal(await page.evaluate(() => new URLSearchParams(location.search).get('tour')), null)
    assert.equal(await page.evaluate(() => new URLSearchParams(location.search).get('entry')), 'navigator')
    await page.waitForTimeout(400)
    assert.equal(await page.locator('.vlr-tour__bubble').count(), 0, 'the tour started again')
    assert.equal(await page.locator('.vlr-helpcenter__item[data-entry="navigator"] .vlr-helpcenter__head').getAttribute('aria-expanded'), 'true')

    // the feature pages' question marks replay their own tours
    for (const [route, entry] of [['/work-groups', 'work-groups'], ['/projects', 'projects'], ['/ai', 'ai']]) {
      await page.evaluate((r) => window.__VLR_DEBUG__.router.push(r), route)
      await page.waitForFunction((r) => location.pathname === r, route)
      await page.locator('.vlr-help-link').first().click()
      await page.waitForFunction(() => location.pathname === '/help' || document.querySelector('.vlr-tour__bubble'))
      await page.locator('.vlr-tour__bubble', { hasText: 'Step 1 of' }).waitFor({ timeout: 10000 }).catch(() => {
        throw new Error(`the ${entry} question mark did not replay its tour`)
      })
      await page.keyboard.press('Escape')
    }
    assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
  },
})

settingsTests.push({
  name: 'guided tours: the providers and AI tours run on their views — a replay from "?" or the help center is not recorded, the hint bubble runs them to the end and records them once',
  async fn({ open }) {
    const { page, logs } = await open('/ai')
    const tours = [
      { route: '/extensions/providers', entry: 'providers', anchors: ['tour-providers-gateway', 'tour-providers-backends', 'tour-providers-refresh'] },
      { route: '/ai', entry: 'ai', anchors: ['tour-ai-nav', 'tour-ai-panel'] },
    ]
    const progress = () => page.evaluate(() => JSON.parse(localStorage.getItem('vlr.help.progress.v1') ?? '{"seen":[],"done":[]}'))
    const framed = (anchor) =>
      page.waitForFunction(
        (a) => {
          const el = document.querySelector(`[data-tour="${a}"]`)
          const frame = document.querySelector('.vlr-tour__frame')
          if (!el || !frame) return false
          const r = el.getBoundingClientRect()
          const f = frame.getBoundingClientRect()
          return r.width > 0 && f.left <= r.left + 1 && f.top <= r.top + 1 && f.right >= r.right - 1 && f.bottom >= r.bottom - 1
        },
        anchor,
        { timeout: 5000 },
      )
    // Walks a running tour to its end; a step that asks for a click gets the click on its element.
    const walk = async (anchors) => {
      for (let i = 0; i < anchors.length; i++) {
        await page.locator('.vlr-tour__step', { hasText: `Step ${i + 1} of ${anchors.length}` }).waitFor()
        await framed(anchors[i])
        const accent = page.locator('.vlr-tour__bubble .vlr-btn--accent')
        if (await accent.isDisabled()) await page.locator(`[data-tour="${anchors[i]}"]`).first().click()
        else await accent.click()
      }
      await page.locator('.vlr-tour__bubble').waitFor({ state: 'detached' })
    }

    // the AI view's own "?" opens its help entry, which replays the tour back on the view
    await page.waitForFunction(() => location.pathname === '/ai')
    await page.locator('.vlr-help-link').first().click()
    await page.waitForFunction(() => location.pathname === '/ai', null, { timeout: 5000 })
    await walk(tours[1].anchors)
    // the providers tour, replayed from its help-center entry, ends on a real click on Refresh
    await page.evaluate(() => window.__VLR_DEBUG__.router.push('/help'))
    const item = page.locator('.vlr-helpcenter__item[data-entry="providers"]')
    await item.locator('.vlr-helpcenter__head').click()
    await item.locator('[data-action="replay"]').click()
    await walk(tours[0].anchors)
    assert.deepEqual((await progress()).done, [], 'a replay is not recorded')

    // the providers tour's last step is a real click on Refresh: the caches are dropped and read again
    const invalidations = (await page.evaluate(() => window.__VLR_FAKE__.callsOf('provider_cache_invalidate').length))
    assert.ok(invalidations >= 1, 'the tour click reached the Refresh button')

    for (const t of tours) {
      await page.evaluate((r) => window.__VLR_DEBUG__.router.push(r), t.route)
      await page.waitForFunction((r) => location.pathname === r, t.route)
      const hint = page.locator('.vlr-hint')
      await hint.waitFor()
      await hint.getByRole('button', { name: 'Guide me through it' }).click()
      await hint.waitFor({ state: 'detached' })
      await walk(t.anchors)
    }
    const p = await progress()
    assert.deepEqual([...p.done].sort(), ['ai', 'providers'])
    assert.deepEqual([...p.seen].sort(), ['ai', 'providers'])
    // recorded once: back on the views, no hint asks again
    for (const t of tours) {
      await page.evaluate((r) => window.__VLR_DEBUG__.router.push(r), t.route)
      await page.waitForFunction((r) => location.pathname === r, t.route)
      await page.waitForTimeout(200)
      assert.equal(await page.locator('.vlr-hint').count(), 0, t.entry)
    }
    assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
  },
})
