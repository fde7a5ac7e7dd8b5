// The about view's updates when a newer version is found and this build cannot replace itself.
import assert from 'node:assert/strict'
import { lowContrast } from './contrast.mjs'

const FOUND = {
  state: 'available', version: '9.9.9', installSupported: false, sourceHost: 'github',
  pubDate: '2026-12-01', notesUrl: 'https://example.invalid/notes', runningSidecars: [],
}

export const aboutTests = [
  {
    name: 'about: a newer version that this build cannot install points at the releases page; every text reads at 4.5:1 in both themes',
    async fn({ open }) {
      const { page, logs } = await open('/settings/about', {
        answers: { app_update_check: FOUND, app_update_status: { currentVersion: '0.5.0', installSupported: false } },
      })
      await page.locator('[data-testid="update-check"]').click()
      await page.locator('[data-testid="update-headline"]', { hasText: 'Version 9.9.9 is available' }).waitFor()
      const section = await page.locator('[data-testid="updates"]').innerText()
      assert.match(section, /Download the new version from the releases page\./)
      assert.doesNotMatch(section, /brew/)
      assert.equal(await page.locator('[data-testid="update-install"]').count(), 0)
      for (const theme of ['light', 'dark']) {
        await page.evaluate((th) => { document.documentElement.dataset.theme = th }, theme)
        assert.deepEqual(await lowContrast(page), [], `${theme} theme`)
      }
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'about: a check that cannot be made never leaves "latest version" standing; a newer version found before stays offered',
    async fn({ open }) {
      const { page } = await open('/settings/about', {
        answers: { app_update_check: { ...FOUND, state: 'upToDate', version: '0.5.0' }, app_update_status: { currentVersion: '0.5.0', installSupported: false } },
      })
      const headline = page.locator('[data-testid="update-headline"]')
      const check = async () => {
        await page.locator('[data-testid="update-check"]:not([disabled])').click()
        await page.locator('[data-testid="update-check"]:not([disabled])').waitFor()
      }
      await check()
      await headline.filter({ hasText: "You're on the latest version" }).waitFor()
      await page.evaluate(() => window.__VLR_FAKE__.fail('app_update_check', 'the feed is unreachable'))
      await check()
      await page.locator('[data-testid="update-error"]', { hasText: 'the feed is unreachable' }).waitFor()
      assert.equal(await headline.innerText(), 'Version 0.5.0')
      // a newer version that was verified is still there after a failed check
      await page.evaluate((found) => { window.__VLR_FAKE__.fail('app_update_check', null); window.__VLR_FAKE__.setHandler('app_update_check', () => found) }, FOUND)
      await check()
      await headline.filter({ hasText: 'Version 9.9.9 is available' }).waitFor()
      await page.evaluate(() => window.__VLR_FAKE__.fail('app_update_check', 'the feed is unreachable'))
      await check()
      await page.locator('[data-testid="update-error"]').waitFor()
      assert.equal(await headline.innerText(), 'Version 9.9.9 is available')
    },
  },
  {
    name: 'about: the release date of a newer version is written the way the page language writes dates',
    async fn({ open }) {
      // [language, the manifest's date, the date shown]
      for (const [language, pubDate, shown] of [
        ['de', '2026-12-01', '01.12.2026'],
        ['en', '2026-12-01', '12/01/2026'],
        ['fr', '2026-12-01T12:00:00Z', '01/12/2026'],
        ['ja', 'next week', 'next week'],
      ]) {
        const { page } = await open('/settings/about', {
          settings: { 'core.language': language },
          answers: { app_update_check: { ...FOUND, pubDate }, app_update_status: { currentVersion: '0.5.0', installSupported: false } },
        })
        await page.locator('[data-testid="update-check"]').click()
        const line = page.locator('[data-testid="update-date"]')
        await line.waitFor()
        assert.match(await line.innerText(), new RegExp(`· ${shown}(\\s|$)`), language)
        await page.close()
      }
    },
  },
]
