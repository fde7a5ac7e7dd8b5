// Browser tests: the built page in Debian's chromium, on the fake bridge.
// Prints one line per test and closes with "N passed, N failed".
import { existsSync } from 'node:fs'
import { spawnSync } from 'node:child_process'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { startServer } from './server.mjs'
import { tests as shellTests } from './cases.mjs'
import { settingsTests } from './settingsCases.mjs'
import { tabStripTests } from './tabStripCases.mjs'
import { contrastTests } from './contrastCases.mjs'
import { workGroupsTests } from './workGroupsCases.mjs'
import { aboutTests } from './aboutCases.mjs'
import { discoveryTests } from './discoveryCases.mjs'
import { helpTests } from './helpCases.mjs'
import { keyboardTests } from './keyboardCases.mjs'

const tests = [...shellTests, ...settingsTests, ...tabStripTests, ...contrastTests, ...workGroupsTests, ...aboutTests, ...discoveryTests, ...helpTests, ...keyboardTests]

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
const dist = join(root, 'dist')
if (!existsSync(join(dist, 'index.html')) || process.env.VLR_REBUILD === '1') {
  const r = spawnSync('npx', ['vite', 'build'], { cwd: root, stdio: 'inherit' })
  if (r.status !== 0) {
    console.log('0 passed, 1 failed')
    process.exit(1)
  }
}

const executablePath = process.env.CHROMIUM_PATH || '/usr/bin/chromium'
const server = await startServer(dist)
const base = `http://127.0.0.1:${server.address().port}`
const browser = await chromium.launch({
  executablePath,
  headless: true,
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
})

const filter = process.argv[2] ? new RegExp(process.argv[2]) : null
const jobs = Math.max(1, Number(process.env.VLR_BROWSER_JOBS ?? 4))
let passed = 0
let failed = 0

async function runOne(t) {
  const contexts = []
  const env = {
    base,
    /** Opens the page on the fake bridge with this configuration; answers { page, logs, context }. */
    async open(path = '/', fakeConfig = {}, opts = {}) {
      const context = await browser.newContext({
        viewport: opts.viewport ?? { width: 1200, height: 760 },
        locale: opts.locale ?? 'en-US',
      })
      contexts.push(context)
      await context.addInitScript((cfg) => {
        window.__VLR_FAKE_CONFIG__ = cfg
      }, fakeConfig)
      // a script of the test's own, run in the page before the app's
      if (opts.init) await context.addInitScript(opts.init)
      if (opts.storage) {
        await context.addInitScript((entries) => {
          if (sessionStorage.getItem('vlr-test-seeded')) return
          sessionStorage.setItem('vlr-test-seeded', '1')
          for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v)
        }, opts.storage)
      }
      const page = await context.newPage()
      const logs = []
      page.on('console', (m) => logs.push(`${m.type()}: ${m.text()}`))
      page.on('pageerror', (e) => logs.push(`pageerror: ${e.message}`))
      const sep = path.includes('?') ? '&' : '?'
      await page.goto(`${base}${path}${sep}fake=1`)
      await page.waitForSelector('.vlr-shell', { timeout: 30_000 })
      return { page, logs, context }
    },
  }
  const started = Date.now()
  try {
    await t.fn(env)
    passed++
    console.log(`ok - ${t.name} (${Date.now() - started} ms)`)
  } catch (err) {
    failed++
    console.log(`not ok - ${t.name}`)
    console.log(String(err?.stack ?? err).split('\n').map((l) => `    ${l}`).join('\n'))
  } finally {
    for (const c of contexts) await c.close().catch(() => undefined)
  }
}

// Each test has contexts of its own, so several run side by side.
const queue = tests.filter((t) => !filter || filter.test(t.name))
await Promise.all(
  Array.from({ length: Math.min(jobs, queue.length) }, async () => {
    while (queue.length) await runOne(queue.shift())
  }),
)

await browser.close()
server.close()
console.log(`${passed} passed, ${failed} failed`)
process.exit(failed ? 1 : 0)
