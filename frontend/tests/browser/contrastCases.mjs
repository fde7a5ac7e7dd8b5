// Every text a person can see reaches 4.5:1 against what lies beneath it, in every view, menu and
// the palette, in the light and the dark theme.
import assert from 'node:assert/strict'
import { lowContrast } from './contrast.mjs'

const push = (page, route) => page.evaluate((r) => window.__VLR_DEBUG__.router.push(r), route)

// what to look at: a route, or a route and what a person does there to open a menu or the palette
const VIEWS = [
  ['/navigator'],
  ['/navigator', 'the item menu', (page) => page.locator('[data-testid="nav-item"]').nth(6).click({ button: 'right' }), '.vlr-ctx'],
  ['/navigator', 'the background menu', (page) => page.locator('[data-testid="nav-list"]').click({ button: 'right', position: { x: 300, y: 440 } }), '.vlr-ctx'],
  ['/navigator', 'the view menu', (page) => page.click('[data-testid="menu-view"]'), '[data-testid="view-menu"]'],
  ['/navigator', 'the type filter', (page) => page.click('[data-testid="menu-type"]'), '[data-testid="type-menu"]'],
  ['/navigator', 'the breadcrumb menu', (page) => page.locator('[data-testid="crumb-chevron"]').first().click(), '[data-testid="crumb-menu"] button'],
  ['/navigator', 'the work-group menu', (page) => page.click('[data-testid="wg-menu-button"]'), '[data-testid="wg-menu"]'],
  ['/navigator', 'the places menu', (page) => page.click('[data-testid="places-button"]'), '[data-testid="places-menu"]'],
  ['/navigator', 'the preview pane telling what it cannot show', async (page) => {
    await page.evaluate(() => window.__VLR_FAKE__.setHandler('preview_load', (a) => ({ kind: 'unsupported', path: a.path, text: null, dataUrl: null, truncated: false, error: 'Binary file', link: null, dir: null })))
    await page.locator('[data-testid="nav-item"]').nth(6).click()
    await page.keyboard.press('Alt+P')
  }, '[data-testid="preview-pane"] .vlr-pane__error'],
  ['/navigator', 'the properties and a refusal\'s toast', async (page) => {
    await page.evaluate(() => window.__VLR_FAKE__.fail('navigator_set_attributes', 'set_permissions failed: Read-only file system (os error 30)'))
    await page.locator('[data-testid="nav-item"]').first().click({ button: 'right' })
    await page.click('[data-menu-id="properties"]')
    await page.click('[data-testid="properties-apply"]')
  }, '.vlr-toast'],
  ['/navigator', 'the palette', async (page) => {
    await page.keyboard.press('Control+Shift+P')
    await page.locator('[data-testid="palette-input"]').fill('o')
  }, '[data-testid="palette-row"]'],
  ['/navigator', 'a folder that does not exist', async (page) => {
    await page.click('[data-testid="address-area"]')
    await page.fill('#address-input', '/nonexistent/folder')
    await page.keyboard.press('Enter')
  }, '[data-testid="nav-error"]'],
  ['/work-groups'],
  ['/projects'],
  ['/projects', 'the delete question', async (page) => {
    await page.locator('[data-testid="pj-card"]').first().click()
    await page.click('[data-testid="pj-detail-more"]')
    await page.click('[data-testid="pj-delete"]')
  }, '.vlr-dialog .vlr-btn--danger'],
  ['/ai'],
  ['/extensions'],
  ['/extensions/providers'],
  ['/settings'],
  ['/settings/health', '', null, '.vlr-health__card'],
  ['/settings/discovery'],
  ['/settings/open-tools'],
  ['/settings/shortcuts'],
  ['/settings/about'],
  ['/help'],
]

export const contrastTests = ['light', 'dark'].map((theme) => ({
  name: `contrast (${theme} theme): every visible text in each view, menu and the palette reaches 4.5:1`,
  async fn({ open }) {
    const { page, logs } = await open('/', { settings: { 'core.theme': theme } })
    await page.waitForFunction(() => location.pathname === '/navigator')
    await page.locator('[data-testid="nav-item"]').first().waitFor()
    const found = []
    for (const [route, what, act, ready] of VIEWS) {
      await page.keyboard.press('Escape')
      await page.keyboard.press('Escape')
      await push(page, route)
      await page.waitForFunction((r) => location.pathname === r, route)
      await page.locator('.vlr-shell__content *').first().waitFor()
      if (route === '/navigator') await page.locator('[data-testid="nav-item"]').first().waitFor()
      if (act) await act(page)
      if (ready) await page.locator(ready).first().waitFor({ timeout: 10000 })
      // lazily loaded views and their answers settle
      await page.waitForTimeout(300)
      for (const line of await lowContrast(page)) found.push(`${route}${what ? ` (${what})` : ''}: ${line}`)
    }
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme)
    assert.deepEqual(found, [])
    assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
  },
}))
