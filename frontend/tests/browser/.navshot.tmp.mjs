import { chromium } from 'playwright-core'
import { startServer } from '/work/wt/navview/frontend/tests/browser/server.mjs'
const server = await startServer('/work/wt/navview/frontend/dist')
const base = `http://127.0.0.1:${server.address().port}`
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] })
const ctx = await browser.newContext({ viewport: { width: 1200, height: 760 } })
await ctx.addInitScript((c) => { window.__VLR_FAKE_CONFIG__ = c }, JSON.parse(process.argv[2] || '{}'))
const page = await ctx.newPage()
page.on('pageerror', (e) => console.log('pageerror', e.message))
page.on('console', (m) => { if (m.type() === 'error') console.log('console', m.text()) })
await page.goto(`${base}/?fake=1`)
await page.waitForSelector('[data-testid="nav-item"]', { timeout: 10000 }).catch((e) => console.log('no items', e.message))
const steps = JSON.parse(process.argv[3] || '[]')
for (const s of steps) { if (s.click) await page.click(s.click); if (s.key) await page.keyboard.press(s.key); if (s.wait) await page.waitForTimeout(s.wait) }
await page.screenshot({ path: process.argv[4] || '/tmp/nav1.png' })
console.log(await page.locator('[data-testid="status-left"]').innerText())
await browser.close(); server.close()
