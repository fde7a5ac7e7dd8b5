// The providers page on the fake bridge: gateway line and address, backend cards,
// the address form and its listing, opening entries, refresh and the settings pop-over.
import assert from 'node:assert/strict'

const calls = (page, name) => page.evaluate((n) => window.__VLR_FAKE__.callsOf(n).map((c) => c.args), name)
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__VLR_FAKE__.emit(e, p), [event, payload])

const OFFLINE = { online: false, baseUrl: 'http://127.0.0.1:28787', detail: 'connection refused', backendCount: null }
const RCLONE = { id: 'rclone', name: 'rclone', description: 'rclone remotes', healthy: true, capabilities: ['list'], interfaceOnly: false, source: 'builtin' }

/** Provider listings by address; every other address answers an error. */
async function listings(page, byUri) {
  await page.evaluate((l) => {
    window.__VLR_FAKE__.setHandler('provider_list', (a) => l[a.uri] ?? { uri: a.uri, entries: [], error: `no such location: ${a.uri}` })
  }, byUri)
}

const ROOT = { uri: 'dorq://root', entries: [{ name: 'rclone', uri: 'dorq://rclone', isDir: true }] }

export const providersTests = [
  {
    name: 'providers page offline: built-in backends, address form, empty listing, a folder opens in the navigator and a file through the opener',
    async fn({ open }) {
      const { page, logs } = await open('/navigator', { answers: { provider_gateway_status: OFFLINE, provider_backends: [RCLONE], provider_list: ROOT } })
      await listings(page, {
        'dorq://root': ROOT,
        'dorq://rclone/fx': { uri: 'dorq://rclone/fx', entries: [
          { name: 'sub', uri: 'dorq://rclone/fx/sub', isDir: true },
          { name: 'notes.txt', uri: 'dorq://rclone/fx/notes.txt', isDir: false, extra: {} },
          { name: 'site', uri: 'dorq://rclone/fx/site', isDir: false, extra: { url: 'https://example.org/' } },
        ] },
        'dorq://rclone/fx/sub': { uri: 'dorq://rclone/fx/sub', entries: [] },
        'dorq://rclone/empty': { uri: 'dorq://rclone/empty', entries: [] },
      })
      await page.evaluate(() => window.__VLR_DEBUG__.router.push('/extensions/providers'))
      const status = page.locator('[data-testid="providers-gateway-status"]')
      await status.waitFor()
      assert.match(await status.innerText(), /^file gateway offline — showing built-in providers \(rclone\)/)
      assert.equal(await page.locator('[data-testid="providers-gateway-url"]').innerText(), 'http://127.0.0.1:28787', 'the address really asked replaces the default')
      const card = page.locator('.vlr-prov__card[data-backend="rclone"]')
      assert.match(await card.innerText(), /rclone[\s\S]*ok[\s\S]*built-in[\s\S]*rclone remotes/)
      // the cached root listing is shown without asking again
      await page.locator('.vlr-prov__row[data-entry="rclone"]').waitFor()

      await page.locator('[data-testid="providers-address"]').fill('dorq://rclone/empty')
      await page.locator('[data-testid="providers-list"]').click()
      await page.locator('[data-testid="providers-empty"]', { hasText: 'This location has no items.' }).waitFor()

      await page.locator('[data-testid="providers-address"]').fill('dorq://rclone/fx')
      await page.locator('[data-testid="providers-address"]').press('Enter')
      await page.locator('.vlr-prov__row[data-entry="notes.txt"]').waitFor()
      assert.deepEqual(await page.locator('.vlr-prov__rowdetail').allInnerTexts(), ['dorq://rclone/fx/sub', 'dorq://rclone/fx/notes.txt', 'https://example.org/'])

      // a file: resolved to a download, whose file is shown selected in its folder
      await page.evaluate(() => {
        const fake = window.__VLR_FAKE__
        fake.setHandler('provider_resolve', (a) => (a.uri.endsWith('/site') ? { uri: a.uri, action: 'teleport', error: null } : { uri: a.uri, action: 'download', actionArgs: { rclone_spec: 'fx:notes.txt' } }))
        fake.setHandler('provider_download', () => ({ ok: true, localPath: '/home/demo/notes.txt' }))
      })
      await page.locator('.vlr-prov__row[data-entry="notes.txt"]').dblclick()
      await page.waitForFunction(() => location.pathname === '/navigator')
      await page.locator('.vlr-nav-item.is-selected[data-path="/home/demo/notes.txt"]').waitFor()
      assert.deepEqual(await calls(page, 'provider_download'), [{ uri: 'dorq://rclone/fx/notes.txt' }])

      // a file the backend cannot open says so under the form
      await page.evaluate(() => window.__VLR_DEBUG__.router.push('/extensions/providers'))
      await page.locator('[data-testid="providers-address"]').fill('dorq://rclone/fx')
      await page.locator('[data-testid="providers-list"]').click()
      await page.locator('.vlr-prov__row[data-entry="site"]').dblclick()
      await page.locator('[data-testid="providers-open-error"]', { hasText: 'This provider item cannot be opened yet.' }).waitFor()

      // a folder opens in the navigator
      await page.locator('.vlr-prov__row[data-entry="sub"]').dblclick()
      await page.waitForFunction(() => location.pathname === '/navigator')
      await page.locator('.vlr-nav-tab[aria-selected="true"]', { hasText: 'sub' }).waitFor()
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'providers page online: count and configured address, refresh flushes the caches once while it runs, the gateway health event refreshes',
    async fn({ open }) {
      const status = { online: true, baseUrl: 'http://127.0.0.1:9999', detail: null, backendCount: 2 }
      const backends = [
        { id: 'webdav', name: 'WebDAV', description: 'WebDAV shares', healthy: false, capabilities: ['list'], interfaceOnly: false, source: 'gateway', detail: 'unreachable' },
        { id: 'browser', name: 'Bookmarks', description: 'Browser bookmarks', healthy: true, capabilities: [], interfaceOnly: true, source: 'gateway' },
      ]
      const { page, logs } = await open('/extensions/providers', {
        settings: { 'power.dorqGatewayUrl': ' http://127.0.0.1:9999/ ' },
        answers: { provider_gateway_status: status, provider_backends: backends, provider_list: { uri: 'dorq://root', entries: [] } },
      })
      const line = page.locator('[data-testid="providers-gateway-status"]', { hasText: 'online' })
      await line.waitFor()
      assert.equal(await line.innerText(), 'file gateway online — 2 backends via http://127.0.0.1:9999')
      assert.equal(await page.locator('[data-testid="providers-gateway-url"]').innerText(), 'http://127.0.0.1:9999')
      assert.deepEqual(await page.locator('.vlr-prov__chip').allInnerTexts(), ['down', 'Preview only'])
      assert.match(await page.locator('.vlr-prov__card[data-backend="webdav"]').innerText(), /file[\s\S]*unreachable/)

      // the first flush waits until the test lets it go
      await page.evaluate(() => {
        const held = new Promise((r) => (window.__releaseFlush = r))
        let first = true
        window.__VLR_FAKE__.setHandler('provider_cache_invalidate', () => (first ? ((first = false), held) : 1))
      })
      const refresh = page.locator('[data-testid="providers-refresh"]')
      await refresh.click()
      await page.locator('[data-testid="providers-refresh"]', { hasText: 'Refreshing…' }).waitFor()
      assert.equal(await refresh.isDisabled(), true)
      await refresh.dispatchEvent('click')
      await page.evaluate(() => window.__releaseFlush(1))
      await page.locator('[data-testid="providers-refresh"]', { hasText: /^\s*Refresh\s*$/ }).waitFor()
      assert.deepEqual(await calls(page, 'provider_cache_invalidate'), [{ uri: null }])

      await emit(page, 'managed-dependency:health-changed', 'dorq.other')
      await emit(page, 'managed-dependency:health-changed', 'dorq.file-gateway')
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('provider_cache_invalidate').length === 2)

      // a card opens its backend in the navigator
      await page.locator('.vlr-prov__card[data-backend="webdav"]').click()
      await page.waitForFunction(() => location.pathname === '/navigator')
      await page.locator('.vlr-nav-tab[aria-selected="true"]', { hasText: 'webdav' }).waitFor()
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'providers page: the prowlarr settings pop-over sits under its card inside the window and closes on Escape, a press outside and a resize',
    async fn({ open }) {
      const prowlarr = { id: 'prowlarr', name: 'Prowlarr', description: 'Torrent indexers', healthy: true, capabilities: ['list'], interfaceOnly: false, source: 'gateway' }
      const contributions = {
        sideNav: [], routes: [], commands: [], sidecars: [], search: [], extensionsSections: [],
        config: [{ id: 'prowlarr-api-key', settingKey: 'power.prowlarrApiKey', packId: 'dorq.file-gateway', packName: 'File Gateway', kind: 'secret', title: 'Prowlarr API key' },
          { id: 'gateway-url', settingKey: 'power.dorqGatewayUrl', packId: 'dorq.file-gateway', packName: 'File Gateway', kind: 'string', title: 'Gateway address' }],
      }
      const { page, logs } = await open('/extensions/providers', {
        answers: { provider_gateway_status: { ...OFFLINE, online: true, backendCount: 1 }, provider_backends: [prowlarr], extension_host_list_contributions: contributions },
      }, { viewport: { width: 700, height: 700 } })
      const gear = page.locator('[data-testid="providers-config-button"]')
      await gear.click()
      const pop = page.locator('[data-testid="providers-config-pop"]')
      await pop.locator('text=Prowlarr API key').waitFor()
      assert.equal(await pop.locator('text=Gateway address').count(), 0, 'only the prowlarr item')
      const geometry = () => page.evaluate(() => {
        const c = document.querySelector('.vlr-prov__card[data-backend="prowlarr"]').getBoundingClientRect()
        const p = document.querySelector('[data-testid="providers-config-pop"]').getBoundingClientRect()
        return { cardBottom: c.bottom, top: p.top, left: p.left, right: p.right, width: p.width }
      })
      await page.waitForFunction(() => document.querySelector('[data-testid="providers-config-pop"]')?.style.top)
      const g = await geometry()
      assert.ok(Math.abs(g.top - (g.cardBottom + 6)) <= 1, JSON.stringify(g))
      assert.ok(g.width <= 416 && g.left >= 8 && g.right <= 700 - 8 + 1, JSON.stringify(g))
      assert.equal(await page.locator('.vlr-prov__card[data-backend="prowlarr"]').count(), 1)
      assert.equal(await page.evaluate(() => location.pathname), '/extensions/providers', 'the gear does not open the card')

      await page.keyboard.press('Escape')
      await pop.waitFor({ state: 'detached' })
      await gear.click()
      await pop.waitFor()
      await pop.locator('input').first().click()
      assert.equal(await pop.count(), 1, 'a press inside keeps it open')
      await page.mouse.click(650, 680)
      await pop.waitFor({ state: 'detached' })
      await gear.click()
      await pop.waitFor()
      await page.setViewportSize({ width: 720, height: 690 })
      await pop.waitFor({ state: 'detached' })
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'provider items elsewhere: the guide lists the backends with All providers, the root tab reads All providers, a palette bookmark opens its web address',
    async fn({ open }) {
      const { page, logs } = await open('/navigator', {
        answers: { provider_gateway_status: { online: true, baseUrl: 'http://127.0.0.1:18787', detail: null, backendCount: 1 }, provider_backends: [RCLONE], provider_list: ROOT },
      })
      await listings(page, {
        'dorq://root': ROOT,
        'dorq://browser': { uri: 'dorq://browser', entries: [{ name: 'Release notes', uri: 'dorq://browser/b/1', isDir: false, extra: { kind: 'bookmark', url: 'https://example.org/notes' } }] },
      })
      await page.evaluate(() => window.__VLR_FAKE__.setHandler('provider_resolve', (a) => ({ uri: a.uri, action: 'open_url', actionArgs: { url: 'https://example.org/notes' } })))
      await page.locator('[data-testid="crumb"]').first().click()
      const cards = page.locator('[data-testid="guide-provider"]')
      await page.locator('[data-testid="guide-provider"][data-provider="rclone"]').waitFor()
      assert.deepEqual(await cards.allInnerTexts(), ['All providers', 'rclone'])
      await cards.first().dblclick()
      await page.locator('.vlr-nav-tab[aria-selected="true"]', { hasText: 'All providers' }).waitFor()

      await page.keyboard.press('Control+Shift+P')
      await page.locator('[data-testid="palette-input"]').fill('release')
      await page.locator('[data-testid="palette-row"]', { hasText: 'Release notes' }).click()
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('plugin:opener|open_url').length === 1)
      assert.deepEqual(await calls(page, 'plugin:opener|open_url'), [{ url: 'https://example.org/notes' }])
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
]
