// The extensions view on the fake bridge: packs, the feed's store, and the
// pack configuration form.
import assert from 'node:assert/strict'

const calls = (page, name) => page.evaluate((n) => window.__VLR_FAKE__.callsOf(n).map((c) => c.args), name)
const path = (page) => page.evaluate(() => location.pathname)
const toast = (page, text) => page.locator('.vlr-toast', { hasText: text }).waitFor()

// Stateful pack handlers: a pack "kb" that contributes a side-navigation
// item and a route while it is enabled.
async function installPackHandlers(page) {
  await page.evaluate(() => {
    const fake = window.__VLR_FAKE__
    const packs = [
      { id: 'broken', name: 'broken', version: '', state: 'crashed', permissions: [], installPath: '/cfg/feature-packs/broken', lastError: 'Failed to read pack.json at /cfg/feature-packs/broken/pack.json: No such file or directory (os error 2)' },
      { id: 'kb', name: 'Knowledge Pack', version: '0.3.0', state: 'installed', permissions: [], installPath: '/cfg/feature-packs/kb', lastError: null },
      { id: 'odd', name: 'Odd', version: '1.0.0', state: 'sleeping', permissions: [], installPath: '/cfg/feature-packs/odd', lastError: null },
    ]
    fake.setHandler('extension_host_list_packs', () => packs)
    fake.setHandler('extension_host_set_pack_enabled', (a) => {
      packs.find((p) => p.id === a.id).state = a.enabled ? 'enabled' : 'disabled'
      return null
    })
    fake.setHandler('extension_host_uninstall_pack', (a) => {
      packs.splice(packs.findIndex((p) => p.id === a.id), 1)
      return null
    })
    fake.setHandler('extension_host_list_contributions', () => {
      const on = packs.some((p) => p.id === 'kb' && p.state === 'enabled')
      return {
        sideNav: on ? [{ id: 'kb', labelKey: 'extensions.cap.knowledge.name', to: '/kb', order: 5 }] : [],
        routes: on ? [{ path: '/kb', name: 'kb', entry: 'builtin:knowledge' }] : [],
        commands: [], sidecars: [], config: [], search: [], extensionsSections: [],
      }
    })
  })
}

export const extensionsTests = [
  {
    name: 'extensions overview: three capabilities not installed, Install shows their section',
    async fn({ open }) {
      const { page, logs } = await open('/extensions')
      await page.locator('[data-testid="extensions-view"]').waitFor()
      assert.match(await page.locator('.vlr-ext__meta').innerText(), /^ExtensionHost feature-pack\.1 · Optional add-ons/)
      const cards = page.locator('.vlr-ext__card')
      await cards.first().waitFor()
      assert.equal(await cards.count(), 3)
      for (const mode of await page.locator('[data-testid="cap-mode"]').allInnerTexts()) assert.equal(mode, 'Not installed')
      const sections = await page.locator('.vlr-ext__navitem').allInnerTexts()
      assert.deepEqual(sections.map((s) => s.trim()), ['Overview', 'Installed', 'Store', 'Service Config', 'Providers'])
      await page.locator('[data-cap="dorq.tool-runtime"] button', { hasText: 'Install' }).click()
      await page.waitForFunction(() => location.pathname === '/extensions/tool-runtime')
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'installed packs: enabling adds the pack side-nav item and route at once, uninstall asks first',
    async fn({ open }) {
      const { page } = await open('/extensions')
      await page.locator('[data-testid="extensions-view"]').waitFor()
      await installPackHandlers(page)
      await page.locator('[data-section="installed"]').click()
      const kb = page.locator('[data-pack="kb"]')
      await kb.waitFor()
      assert.equal(await page.locator('[data-pack="broken"] input[type="checkbox"]').isDisabled(), true, 'crashed pack cannot be toggled')
      assert.match(await page.locator('[data-pack="broken"]').innerText(), /No such file or directory/)
      assert.equal(await page.locator('[data-pack="odd"] [data-state]').innerText(), 'sleeping', 'unknown state shown raw')
      assert.match(await kb.innerText(), /kb · v0\.3\.0/)
      assert.equal(await page.locator('[data-nav-id="kb"]').count(), 0)

      await kb.locator('input[type="checkbox"]').check()
      await toast(page, 'Enabled kb. Side nav updated.')
      assert.deepEqual(await calls(page, 'extension_host_set_pack_enabled'), [{ id: 'kb', enabled: true }])
      await page.locator('[data-nav-id="kb"]').waitFor()
      assert.equal(await kb.locator('[data-state]').innerText(), 'enabled')
      await page.locator('[data-nav-id="kb"]').click()
      await page.waitForFunction(() => location.pathname === '/kb')
      await page.locator('[data-view="KnowledgeView"]').waitFor()

      await page.locator('[data-nav-id="extensions"]').click()
      await page.locator('[data-section="installed"]').click()
      await kb.locator('button', { hasText: 'Uninstall' }).click()
      const confirm = page.locator('#vlr-confirm-dialog')
      await confirm.waitFor()
      assert.match(await confirm.innerText(), /Uninstall Knowledge Pack \(kb\) from this machine\?/)
      await confirm.getByRole('button', { name: 'Uninstall' }).click()
      await toast(page, 'Uninstalled kb. Side nav updated.')
      await kb.waitFor({ state: 'detached' })
      await page.locator('[data-nav-id="kb"]').waitFor({ state: 'detached' })
      assert.deepEqual(await calls(page, 'extension_host_uninstall_pack'), [{ id: 'kb' }])
      // files the uninstall could not remove are named to the person, never told as all gone
      await page.evaluate(() => {
        const fake = window.__VLR_FAKE__
        const inner = fake.handlerOf ? fake.handlerOf('extension_host_uninstall_pack') : null
        fake.setHandler('extension_host_uninstall_pack', (a) => {
          inner?.(a)
          return { notRemoved: 'Failed to remove /cfg/feature-packs/.odd.removed-1-1/a/locked.txt: Operation not permitted', leftItems: ['a/locked.txt'] }
        })
      })
      await page.locator('[data-pack="odd"] button', { hasText: 'Uninstall' }).click()
      await confirm.getByRole('button', { name: 'Uninstall' }).click()
      await toast(page, 'Uninstalled odd, but these files could not be removed: a/locked.txt. They are removed at the next start.')
      if (process.env.VLR_BROWSER_SHOTS)
        for (const theme of ['light', 'dark']) {
          await page.evaluate((th) => (document.documentElement.dataset.theme = th), theme)
          await page.screenshot({ path: `${process.env.VLR_BROWSER_SHOTS}/uninstall-left-over-${theme}.png` })
        }
    },
  },
  {
    name: 'install from a folder: the typed path goes to the installer and a refusal shows its text',
    async fn({ open }) {
      const { page } = await open('/extensions/installed', {
        answers: {
          extension_host_list_packs: [],
          extension_host_install_pack: { success: false, pack: null, error: 'pack.json not found in zip' },
        },
      })
      await page.locator('[data-testid="no-packs"]', { hasText: 'No Feature Packs installed.' }).waitFor()
      await page.locator('[data-testid="install-from-folder"]').click()
      const prompt = page.locator('#vlr-prompt-dialog')
      await prompt.waitFor()
      assert.match(await prompt.innerText(), /Enter a pack folder \(with pack\.json\) or a \.zip on this machine\./)
      await prompt.locator('input').fill('  /home/demo/pack.zip ')
      await prompt.locator('input').press('Enter')
      await page.locator('.vlr-ext__error', { hasText: 'pack.json not found in zip' }).waitFor()
      assert.deepEqual(await calls(page, 'extension_host_install_pack'), [{ sourcePath: '/home/demo/pack.zip' }])
    },
  },
  {
    name: 'store: installable packs install from the feed; an unreachable feed says so',
    async fn({ open }) {
      const { page } = await open('/extensions/store', {
        answers: {
          extension_host_list_installable: [
            { packId: 'z', name: 'Zed', version: '1.2.0', installUrl: 'u', sha256: 's', installed: false, installedVersion: null },
            { packId: 'y', name: 'Why', version: '2.0.0', installUrl: 'u', sha256: 's', installed: true, installedVersion: '1.0.0' },
          ],
          extension_host_install_pack_from_feed: { success: true, pack: { id: 'z' }, error: null },
        },
      })
      const z = page.locator('[data-store-pack="z"]')
      await z.waitFor()
      assert.match(await z.innerText(), /Available/)
      assert.equal(await page.locator('[data-store-pack="y"] button').isDisabled(), true)
      await z.locator('button', { hasText: 'Install' }).click()
      await toast(page, 'Installed z from this machine.')
      assert.deepEqual(await calls(page, 'extension_host_install_pack_from_feed'), [{ packId: 'z' }])

      await page.evaluate(() => window.__VLR_FAKE__.fail('extension_host_list_installable', 'store url missing host: https://'))
      await page.locator('[data-testid="extensions-view"]').getByRole('button', { name: 'Refresh', exact: true }).click()
      await page.locator('.vlr-ext__error', { hasText: 'Feed not reachable or not configured: store url missing host: https://' }).waitFor()
    },
  },
  {
    name: 'store: the installed list opened while a pack is still installing shows it once it is in',
    async fn({ open }) {
      const { page } = await open('/extensions/store', {
        held: ['extension_host_install_pack_from_feed'],
        answers: {
          extension_host_list_installable: [
            { packId: 'kb', name: 'Knowledge Pack', version: '0.3.0', installUrl: 'u', sha256: 's', installed: false, installedVersion: null },
          ],
          extension_host_install_pack_from_feed: { success: true, pack: { id: 'kb' }, error: null },
          extension_host_list_packs: [],
        },
      })
      await page.locator('[data-store-pack="kb"] button', { hasText: 'Install' }).click()
      await page.locator('[data-store-pack="kb"] button[aria-busy="true"]').waitFor()
      await page.locator('[data-section="installed"]').click()
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('extension_host_list_packs').length >= 1)
      await page.evaluate(() => {
        window.__VLR_FAKE__.setHandler('extension_host_list_packs', () => [
          { id: 'kb', name: 'Knowledge Pack', version: '0.3.0', state: 'installed', permissions: [], installPath: '/cfg/feature-packs/kb', lastError: null },
        ])
        window.__VLR_FAKE__.release('extension_host_install_pack_from_feed')
      })
      await page.locator('[data-pack="kb"]').waitFor()
    },
  },
  {
    name: 'service config: the pack form masks secrets and saves normalised values',
    async fn({ open }) {
      const { page } = await open('/extensions/config', {
        settings: { 'ext.p.url': 'http://h:1', 'ext.p.port': '8080' },
        answers: {
          extension_host_list_contributions: {
            sideNav: [], routes: [], commands: [], sidecars: [], search: [], extensionsSections: [],
            config: [
              { id: 'url', title: 'Service URL', description: 'Where it answers', kind: 'string', required: false, managedReadonly: true, settingKey: 'ext.p.url', order: 0, packId: 'p', packName: 'Pack P' },
              { id: 'token', title: '', description: '', kind: 'secret', required: false, managedReadonly: false, settingKey: 'ext.p.token', order: 1, packId: 'p', packName: 'Pack P' },
              { id: 'port', title: 'Port', description: '', kind: 'number', required: false, managedReadonly: false, settingKey: 'ext.p.port', order: 2, packId: 'p', packName: 'Pack P' },
            ],
          },
        },
      })
      const form = page.locator('[data-config-pack="p"] form')
      await form.waitFor()
      assert.match(await page.locator('[data-config-pack="p"] h4').innerText(), /Pack P/)
      const token = form.locator('[data-setting="ext.p.token"]')
      assert.match(await token.innerText(), /^token/)
      assert.match(await token.innerText(), /Not set — the service uses its own default/)
      assert.equal(await token.locator('input').getAttribute('type'), 'password')
      await token.locator('button', { hasText: 'Show value' }).click()
      assert.equal(await token.locator('input').getAttribute('type'), 'text')
      assert.equal(await form.locator('#pf-ext\\.p\\.port').inputValue(), '8080')

      // A trailing slash alone is no change.
      await form.locator('#pf-ext\\.p\\.url').fill('http://h:1/')
      assert.equal(await page.locator('[data-testid="packform-bar"]').count(), 0)
      await form.locator('#pf-ext\\.p\\.url').fill('http://h:2//')
      await token.locator('input').fill(' s3cret ')
      await page.locator('[data-testid="packform-bar"]', { hasText: 'Unsaved changes' }).waitFor()
      await page.locator('button', { hasText: 'Save configuration' }).click()
      await toast(page, 'Backend service settings saved')
      assert.deepEqual(await calls(page, 'settings_set'), [{ patch: { 'ext.p.url': 'http://h:2', 'ext.p.token': 's3cret', 'ext.p.port': 8080 } }])
      await page.locator('[data-testid="packform-bar"]').waitFor({ state: 'detached' })
    },
  },
  {
    name: 'service config: a number never stored shows 0 as it loads; only a field left blank says it is not set, and saves as 0',
    async fn({ open }) {
      const NOT_SET = 'Not set — the service uses its own default'
      const item = (id, order) => ({ id, title: id, description: '', kind: 'number', required: false, managedReadonly: false, settingKey: `ext.p.${id}`, order, packId: 'p', packName: 'Pack P' })
      const { page } = await open('/extensions/config', {
        settings: { 'ext.p.typed': ' 42 ', 'ext.p.blank': '', 'ext.p.word': 'many', 'ext.p.zero': 0 },
        answers: {
          extension_host_list_contributions: {
            sideNav: [], routes: [], commands: [], sidecars: [], search: [], extensionsSections: [],
            config: [item('missing', 0), item('typed', 1), item('blank', 2), item('word', 3), item('zero', 4)],
          },
        },
      })
      const form = page.locator('[data-config-pack="p"] form')
      await form.waitFor()
      // each stored form as the field loads it: a number, else 0; no field is blank, so none says it is not set
      for (const [id, shown] of [['missing', '0'], ['typed', '42'], ['blank', '0'], ['word', '0'], ['zero', '0']]) {
        const row = form.locator(`[data-setting="ext.p.${id}"]`)
        assert.equal(await row.locator('input').inputValue(), shown, id)
        assert.equal(await row.locator('.vlr-packform__note').count(), 0, id)
      }
      const typed = form.locator('[data-setting="ext.p.typed"]')
      await typed.locator('input').fill('')
      await typed.locator('.vlr-packform__note', { hasText: NOT_SET }).waitFor()
      await page.locator('button', { hasText: 'Save configuration' }).click()
      await toast(page, 'Backend service settings saved')
      const sent = (await calls(page, 'settings_set')).at(-1).patch
      assert.equal(sent['ext.p.typed'], 0)
    },
  },
  {
    name: 'service config: a save sends only the fields the form changed, so another window\'s change stays',
    async fn({ open }) {
      const { page } = await open('/extensions/config', {
        settings: { 'ext.p.url': 'http://h:1', 'ext.p.port': 8080 },
        answers: {
          extension_host_list_contributions: {
            sideNav: [], routes: [], commands: [], sidecars: [], search: [], extensionsSections: [],
            config: [
              { id: 'url', title: 'Service URL', description: '', kind: 'string', required: false, managedReadonly: false, settingKey: 'ext.p.url', order: 0, packId: 'p', packName: 'Pack P' },
              { id: 'port', title: 'Port', description: '', kind: 'number', required: false, managedReadonly: false, settingKey: 'ext.p.port', order: 1, packId: 'p', packName: 'Pack P' },
            ],
          },
        },
      })
      const form = page.locator('[data-config-pack="p"] form')
      await form.waitFor()
      assert.equal(await form.locator('#pf-ext\\.p\\.port').inputValue(), '8080')
      await form.locator('#pf-ext\\.p\\.url').fill('http://h:2')
      await page.locator('button', { hasText: 'Save configuration' }).click()
      await toast(page, 'Backend service settings saved')
      assert.deepEqual(await calls(page, 'settings_set'), [{ patch: { 'ext.p.url': 'http://h:2' } }])
    },
  },
  {
    name: 'a section an enabled pack contributes shows its view; an unknown section name shows the overview',
    async fn({ open }) {
      const { page } = await open('/extensions/nothing-here', {
        answers: {
          extension_host_list_contributions: {
            sideNav: [], routes: [], commands: [], sidecars: [], config: [], search: [],
            extensionsSections: [{ id: 'kb-notes', labelKey: 'extensions.cap.knowledge.name', entry: 'builtin:knowledge', order: 0, packId: 'kb' }],
          },
        },
      })
      await page.locator('.vlr-ext__panel[data-active="overview"]').waitFor()
      const item = page.locator('[data-section="kb-notes"]')
      assert.equal((await item.innerText()).trim(), 'Knowledge')
      await item.click()
      await page.waitForFunction(() => location.pathname === '/extensions/kb-notes')
      await page.locator('.vlr-ext__panel[data-active="kb-notes"] [data-view="KnowledgeView"]').waitFor()
    },
  },
]
