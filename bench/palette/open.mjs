// Opening the search palette on sources of N entries each (commands, projects, work groups,
// tools, bookmarks, extension pages; N = 10,000 by default) in the built front end on its fake
// bridge, against a plain page that renders the same N items as a static list, in the same
// chromium. Both sides are timed from the key event (the P of Ctrl+Shift+P, which completes the
// chord: the modifiers' own key events come earlier, each a round trip of the test driver; then
// one typed query) to the
// moment their first rows are laid out ("work", style and layout included), to the first frame
// that shows them ("painted"), and to the frame that shows every source's rows ("all"). The
// fake bridge answers in a later task, as the desktop bridge does. Each run is a fresh page, opened
// twice: once with the key pressed the moment the navigator shows ("at once"), once a second later,
// when the start has settled ("first", the first opening a person can make). The third opening of
// a page is "warm". Each opening is also traced: the main thread's work from the key to the end of
// the frame that shows the result ("to frame": the key's task and that frame's style, layout,
// paint and commit, without the wait for the display's next frame, which the timings above
// include), and the same tasks' time on the CPU ("cpu", which on a shared machine leaves out the
// waits for the processor). Medians over the runs and the ratios to the peer are printed; the
// target is one frame of work. An opening at once finds either no palette yet (it mounts one)
// or one kept unseen since a quiet moment of the start (it only shows it): how many runs took
// each path, and their medians, are printed for each build.
// VLR_BENCH_COMPARE names other builds of the front end (their dist folders, separated by
// spaces; a copy of the unchanged build's dist, for instance): each is timed in the same runs,
// the builds taking turns (every other run in the reverse order), and printed with its medians,
// the ratio of medians and the median of the per-run ratios of this build to it. On a machine
// whose load moves from one run to the next, judge a change this way, never against a figure
// from another run.
// Usage: node bench/palette/open.mjs [RUNS] [ENTRIES]
import { existsSync } from 'node:fs'
import { spawnSync } from 'node:child_process'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const front = join(here, '..', '..', 'frontend')
const { chromium } = createRequire(join(front, 'package.json'))('playwright-core')
const { startServer } = await import(join(front, 'tests', 'browser', 'server.mjs'))

const RUNS = Number(process.argv[2] ?? 9)
const N = Number(process.argv[3] ?? 10_000)
const FRAME_MS = 1000 / 60
// No one presses a key within a second of the window showing its content.
const SETTLE_MS = 1000
const QUERY = String(N - 1)

if (!process.env.VLR_BENCH_DIST && (!existsSync(join(front, 'dist', 'index.html')) || process.env.VLR_REBUILD === '1')) {
  const r = spawnSync('npx', ['vite', 'build'], { cwd: front, stdio: 'inherit' })
  if (r.status !== 0) process.exit(1)
}

// ---- the same N items for both sides ----
const range = (f) => Array.from({ length: N }, (_, i) => f(i))
const titles = range((i) => `Bench command ${i}`)
// Native answers arrive in later tasks, as they do over the desktop bridge.
const fakeConfig = {
  latency: Number(process.env.VLR_BENCH_LATENCY ?? 1),
  answers: {
    extension_host_list_contributions: {
      sideNav: [], routes: [], sidecars: [], config: [],
      commands: range((i) => ({ id: `bench.cmd${i}`, labelKey: titles[i], route: '/navigator' })),
      search: range((i) => ({ id: `bench.page${i}`, labelKey: `Bench page ${i}`, keywords: ['bench'], route: '/navigator', packId: 'bench', packName: 'Bench' })),
      extensionsSections: [{ id: 'tool-runtime', labelKey: 'extensions.cap.toolRuntime.name', entry: 'builtin:tool-runtime', packId: 'dorq.tool-runtime' }],
    },
    projects_workspace_list: { projectsRoot: '/home/demo/Projects', activeSlug: null, workspaces: range((i) => ({ project: { slug: `p${i}`, displayName: `Bench project ${i}` }, path: `/home/demo/Projects/p${i}` })) },
    work_groups_get: { activeWorkGroupId: null, pinnedTab: null, workGroups: range((i) => ({ id: `wg${i}`, name: `Bench group ${i}`, isDefault: false, memberPaths: [], openState: null })) },
    tool_runtime_list_tools: { tools: range((i) => ({ id: `tool${i}`, name: `Bench tool ${i}`, kind: 'bench', description: '' })) },
    tool_runtime_list_capabilities: { capabilities: [] },
    provider_gateway_status: { online: true },
    provider_list: { entries: range((i) => ({ name: `Bench bookmark ${i}`, uri: `dorq://browser/b${i}`, isDir: false, extra: { kind: 'bookmark', url: `https://example.invalid/${i}` } })) },
  },
}
const PER_SOURCE = 8
const SOURCES = 6

// The plain page: on the shortcut, the N items as one static list; on typing, the matching items.
const peerHtml = `<!doctype html><meta charset="utf-8"><title>peer</title>
<style>body{font:14px sans-serif;margin:0} #list{max-height:70vh;overflow:auto} li{display:flex;gap:10px;padding:6px 8px}</style>
<input id="q"><ul id="list"></ul>
<script>
const titles = ${JSON.stringify(titles)}
const list = document.getElementById('list')
function render(items) {
  const f = document.createDocumentFragment()
  for (const t of items) {
    const li = document.createElement('li')
    const a = document.createElement('span'); a.textContent = t
    const b = document.createElement('span'); b.textContent = 'View'
    li.append(a, b); f.append(li)
  }
  list.replaceChildren(f)
}
addEventListener('keydown', (e) => { if (e.ctrlKey && e.shiftKey && e.code === 'KeyP') { render(titles); document.getElementById('q').focus() } })
document.getElementById('q').addEventListener('input', (e) => { const q = e.target.value.toLowerCase(); render(titles.filter((t) => t.toLowerCase().includes(q))) })
</script>`

// Installed in both pages: times from the key (or input) event to the first rows matching
// `sel` laid out ("work") and painted, and to `min` rows painted ("all").
function installProbe() {
  window.__probe = (eventName, sel, min) =>
    new Promise((resolve) => {
      const onEvent = (e) => {
        if (eventName === 'keydown' && e.code !== 'KeyP') return
        removeEventListener(eventName, onEvent, true)
        const t0 = performance.now()
        // whether a palette is kept (mounted unseen) already when the key comes: an opening at
        // once may come before or after that mount
        const out = { kept: document.querySelector('.vlr-palette-backdrop') !== null }
        const painted = (key, then) => requestAnimationFrame(() => setTimeout(() => ((out[key] = performance.now() - t0), then()), 0))
        const poll = () => {
          const rows = document.querySelectorAll(sel)
          if (out.work === undefined && rows.length > 0) {
            rows[rows.length - 1].getBoundingClientRect()
            out.work = performance.now() - t0
            return painted('painted', poll)
          }
          if (out.painted !== undefined && rows.length >= min) return painted('all', () => resolve(out))
          setTimeout(poll, 0)
        }
        setTimeout(poll, 0)
      }
      addEventListener(eventName, onEvent, true)
    })
}

// VLR_BENCH_DIST: another build of the front end in place of this one
const server = await startServer(process.env.VLR_BENCH_DIST || join(front, 'dist'))
const base = `http://127.0.0.1:${server.address().port}`
const compared = []
for (const dist of (process.env.VLR_BENCH_COMPARE ?? '').split(/\s+/).filter(Boolean)) {
  if (!existsSync(join(dist, 'index.html'))) throw new Error(`VLR_BENCH_COMPARE: no index.html in ${dist}`)
  const s = await startServer(dist)
  compared.push({ name: dist, server: s, base: `http://127.0.0.1:${s.address().port}` })
}
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
})

// The probe's listener is in place before the key is sent (sent at once, the key could arrive
// first and the probe would wait for ever); a probe that sees nothing in 60 s fails the run.
const arm = (page, eventName, sel, min) =>
  page.evaluate(([e, s, m]) => {
    window.__probeResult = window.__probe(e, s, m)
  }, [eventName, sel, min])
const result = (page) =>
  page.evaluate(() => Promise.race([window.__probeResult, new Promise((_, reject) => setTimeout(() => reject(new Error('the probe saw no rows in 60 s')), 60_000))]))

// The main thread's work from the key event to the end of the first frame committed after the
// key's task, read from a trace of the opening: startTrace before, the result of its stop after.
async function startTrace(page) {
  const cdp = await page.context().newCDPSession(page)
  const events = []
  cdp.on('Tracing.dataCollected', (d) => events.push(...d.value))
  const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve))
  await cdp.send('Tracing.start', { categories: 'toplevel,devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' })
  return async () => {
    await cdp.send('Tracing.end')
    await complete
    await cdp.detach()
    const key = events.filter((e) => e.name === 'EventDispatch' && e.args?.data?.type === 'keydown').at(-1)
    const tasks = events.filter((e) => key && e.tid === key.tid && e.name === 'RunTask' && e.ph === 'X').sort((x, y) => x.ts - y.ts)
    const keyTask = tasks.find((e) => e.ts <= key.ts && e.ts + e.dur >= key.ts)
    const commit = events
      .filter((e) => keyTask && e.tid === key.tid && e.name === 'Commit' && e.ts >= keyTask.ts + keyTask.dur)
      .sort((x, y) => x.ts - y.ts)[0]
    if (!commit) throw new Error('the trace holds no frame after the key')
    const end = commit.ts + commit.dur
    const inFrame = tasks.filter((e) => e.ts >= keyTask.ts && e.ts < end)
    return {
      wall: inFrame.reduce((sum, e) => sum + Math.min(e.dur, end - e.ts), 0) / 1000,
      // the same tasks' time on the CPU: on a shared machine a task's wall time also holds the
      // time it waited for the processor
      cpu: inFrame.reduce((sum, e) => sum + (e.tdur ?? e.dur), 0) / 1000,
    }
  }
}

async function session(side, settle = false, origin = base) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US' })
  await context.addInitScript(installProbe)
  const page = await context.newPage()
  // the opening at once is traced from the start: starting a trace takes longer than a frame
  let stopTrace = settle ? null : await startTrace(page)
  let rowSel
  let queryKey
  let input
  if (side === 'palette') {
    await context.addInitScript((cfg) => (window.__VLR_FAKE_CONFIG__ = cfg), fakeConfig)
    await page.goto(`${origin}/navigator?fake=1`)
    await page.locator('[data-testid="address-area"]').waitFor({ timeout: 60_000 })
    await page.waitForFunction(() => document.querySelector('[data-nav-id="navigator"]'))
    if (settle) await page.waitForTimeout(SETTLE_MS)
    rowSel = '[data-testid="palette-row"]'
    queryKey = `[data-testid="palette-row"][data-key="cmd:bench.cmd${QUERY}"]`
    input = '[data-testid="palette-input"]'
  } else {
    await page.setContent(peerHtml)
    rowSel = '#list li'
    queryKey = '#list li:only-child'
    input = '#q'
  }
  const opened = []
  for (let k = 0; k < (settle ? 1 : 3); k++) {
    stopTrace ??= await startTrace(page)
    await arm(page, 'keydown', rowSel, side === 'palette' ? PER_SOURCE * SOURCES : N)
    await page.keyboard.press('Control+Shift+P')
    const timed = await result(page)
    const frame = await stopTrace()
    opened.push({ ...timed, frame: frame.wall, cpu: frame.cpu })
    stopTrace = null
    if (k < 2 && side === 'palette') {
      await page.keyboard.press('Escape')
      await page.waitForFunction(() => !document.querySelector('[data-testid="palette"]'))
    } else if (k < 2) {
      await page.evaluate(() => document.getElementById('list').replaceChildren())
    }
  }
  if (settle) {
    await context.close()
    return { first: opened[0] }
  }
  await page.locator(input).waitFor()
  await page.waitForTimeout(300) // the slow sources' waits end
  await arm(page, 'input', queryKey, 1)
  await page.locator(input).fill(QUERY)
  const typed = await result(page)
  await context.close()
  return { atOnce: opened[0], warm: opened[2], query: typed }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return s[s.length >> 1]
}
const results = { palette: [], peer: [] }
for (const c of compared) results[c.name] = []
const builds = [{ key: 'palette', base }, ...compared.map((c) => ({ key: c.name, base: c.base }))]
for (let r = 0; r < RUNS; r++) {
  for (const b of r % 2 ? [...builds].reverse() : builds) {
    results[b.key].push({ ...(await session('palette', false, b.base)), ...(await session('palette', true, b.base)) })
  }
  const peer = await session('peer')
  // the plain page has nothing to settle: its first opening is its opening at once
  results.peer.push({ ...peer, first: peer.atOnce })
}
await browser.close()
server.close()
for (const c of compared) c.server.close()

const fmt = (v) => `${v.toFixed(1)} ms`
console.log(`search palette, ${N.toLocaleString('en')} entries in each of ${SOURCES} sources; peer: a static list of the same ${N.toLocaleString('en')} items; ${RUNS} runs, medians`)
for (const phase of ['atOnce', 'first', 'warm', 'query']) {
  for (const metric of phase === 'query' ? ['work', 'painted', 'all'] : ['frame', 'cpu', 'work', 'painted', 'all']) {
    const a = median(results.palette.map((x) => x[phase][metric]))
    const b = median(results.peer.map((x) => x[phase][metric]))
    const label = phase === 'query' ? `typing "${QUERY}"` : phase === 'atOnce' ? 'open (at once)' : `open (${phase})`
    const verdict = metric === 'frame' || metric === 'cpu' ? ` (target one frame ${fmt(FRAME_MS)}: ${a <= FRAME_MS ? 'ok' : 'over'})` : ''
    console.log(`${label.padEnd(17)} ${metric.padEnd(8)} palette ${fmt(a).padStart(9)}  peer ${fmt(b).padStart(9)}  ratio ${(a / b).toFixed(2)}${verdict}`)
  }
}

// which path the openings at once took: the mount of a new palette, or a kept one shown
for (const [name, rs] of [['this build', results.palette], ...compared.map((c) => [c.name, results[c.name]])]) {
  const kept = rs.filter((x) => x.atOnce.kept)
  const fresh = rs.filter((x) => !x.atOnce.kept)
  const part = (xs) => (xs.length ? `cpu ${fmt(median(xs.map((x) => x.atOnce.cpu)))}, to frame ${fmt(median(xs.map((x) => x.atOnce.frame)))}` : 'none')
  console.log(`open (at once), ${name}: a new palette mounted in ${fresh.length} of ${rs.length} runs (${part(fresh)}); a kept one shown in ${kept.length} (${part(kept)})`)
}

for (const c of compared) {
  console.log(`this build against ${c.name}, in the same runs (medians; per run: the median of this build's ratios to it)`)
  for (const phase of ['atOnce', 'first', 'warm', 'query']) {
    for (const metric of phase === 'query' ? ['work', 'painted', 'all'] : ['frame', 'cpu', 'work', 'painted', 'all']) {
      const mine = results.palette.map((x) => x[phase][metric])
      const theirs = results[c.name].map((x) => x[phase][metric])
      const label = phase === 'query' ? `typing "${QUERY}"` : phase === 'atOnce' ? 'open (at once)' : `open (${phase})`
      const perRun = median(mine.map((v, i) => v / theirs[i]))
      console.log(`${label.padEnd(17)} ${metric.padEnd(8)} this ${fmt(median(mine)).padStart(9)}  other ${fmt(median(theirs)).padStart(9)}  ratio ${(median(mine) / median(theirs)).toFixed(2)}  per run ${perRun.toFixed(2)}`)
    }
  }
}
