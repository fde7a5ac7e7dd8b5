// Where the page's own first-run code goes on a cold start (bench/startup/profile.sh builds the
// pages and runs this). Loads the built page (not minified, with source maps) in headless
// chromium on the fake bridge, as the browser tests do, with the start folder holding 1,000
// entries, and takes a CPU profile (100 us sampling) of each cold load through the first frame
// after the mount (a fresh browser per load, so nothing is cached). Prints:
//   - self and total time by function and by source module, summed over the loads (per load);
//   - what the first screen holds: component instances by kind, the effects their scopes own
//     (render effects and watchers), DOM nodes;
//   - call counts of one load (precise coverage): the most called functions, the i18n calls, and
//     the code of each chunk and source module that ran before the first frame;
//   - with the second build (EVAL_DIST), each module's evaluation time, in evaluation order.
// Each load's profile is kept beside DIST as load-N.cpuprofile, for a DevTools performance panel.
//
//   node bench/startup/profile.mjs DIST [RUNS] [EVAL_DIST]
//
// The times are the profiler's and headless chromium's, not the real window's: use them to rank
// what the first screen runs, and judge a change with bench/startup/run.sh. On the fake bridge
// the first call into the bridge fetches and runs the fake's chunk, which the real window does
// not have: src/bridge/fake*.ts, and the module that made that call, carry that time.
import { createRequire } from 'node:module'
import { readFileSync, existsSync, writeFileSync } from 'node:fs'
import { join, resolve, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const front = resolve(here, '../../frontend')
const require = createRequire(join(front, 'package.json'))
const { chromium } = require('playwright-core')
const { SourceMapConsumer } = require('source-map-js')
const { startServer } = await import(join(front, 'tests/browser/server.mjs'))

const dist = resolve(process.argv[2] ?? '/tmp/vlr-profile-dist')
const runs = Number(process.argv[3] ?? 5)
const evalDist = process.argv[4] ? resolve(process.argv[4]) : null
const TOP = Number(process.env.VLR_PROFILE_TOP ?? 40)
const HOME = '/home/demo'
const fakeConfig = { bigFolders: { [HOME]: 1000 } }

// Runs in the page before its scripts: stamps the first frame after the mount (a rAF callback
// that counts what the first screen holds, then spins 1.5 ms in a function of its own name, so
// the profile shows where to cut), and records the module evaluation marks of the eval build.
function pageHooks() {
  const evals = []
  window.__vlrEvals = evals
  globalThis.__vlrModEval = (id, end) => evals.push([id, end, performance.now()])
  // the component instances by kind, the effects their scopes own, the DOM nodes
  const census = () => {
    const kinds = {}
    let effects = 0
    let instances = 0
    const seen = new Set()
    const walkVnode = (v) => {
      if (!v || typeof v !== 'object') return
      if (v.component) walkInstance(v.component)
      if (v.suspense) walkVnode(v.suspense.activeBranch)
      if (Array.isArray(v.children)) for (const c of v.children) walkVnode(c)
    }
    const walkInstance = (i) => {
      if (seen.has(i)) return
      seen.add(i)
      instances++
      const name = i.type.name || i.type.__name || '(anonymous)'
      kinds[name] = (kinds[name] ?? 0) + 1
      effects += i.scope?.effects?.length ?? 0
      walkVnode(i.subTree)
    }
    walkVnode(document.getElementById('app')?._vnode)
    return { kinds, effects, instances, dom: document.getElementsByTagName('*').length, items: document.querySelectorAll('.vlr-nav-item').length }
  }
  const mark = performance.mark.bind(performance)
  performance.mark = function (label, ...rest) {
    if (label === 'bootstrap:mounted') {
      requestAnimationFrame(function __vlrFirstFrame() {
        window.__vlrFirstFrameAt = performance.now()
        window.__vlrCensus = census()
        const until = performance.now() + 1.5
        while (performance.now() < until) {
          /* spin: the profile's cut mark */
        }
      })
    }
    return mark(label, ...rest)
  }
}

const launchArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync']

async function withPage(root, fn) {
  const server = await startServer(root)
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium', headless: true, args: launchArgs })
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US' })
    await context.addInitScript((cfg) => {
      window.__VLR_FAKE_CONFIG__ = cfg
    }, fakeConfig)
    await context.addInitScript(pageHooks)
    const page = await context.newPage()
    const cdp = await context.newCDPSession(page)
    const url = `http://127.0.0.1:${server.address().port}/?fake=1`
    return await fn(page, cdp, url)
  } finally {
    await browser.close()
    server.close()
  }
}

const firstFrame = (page) => page.waitForFunction(() => window.__vlrFirstFrameAt !== undefined, null, { timeout: 30_000 })

// ---- source positions to modules -------------------------------------------------------------
const maps = new Map()
function consumerFor(url) {
  if (maps.has(url)) return maps.get(url)
  let c = null
  try {
    const file = join(dist, new URL(url).pathname)
    if (existsSync(`${file}.map`)) c = new SourceMapConsumer(JSON.parse(readFileSync(`${file}.map`, 'utf8')))
  } catch {
    c = null
  }
  maps.set(url, c)
  return c
}
function moduleName(source) {
  if (!source) return null
  const s = source.replace(/^(\.\.\/)+/, '').replace(/^.*?frontend\//, '')
  const nm = s.lastIndexOf('node_modules/')
  if (nm >= 0) {
    const rest = s.slice(nm + 'node_modules/'.length).split('/')
    const pkg = rest[0].startsWith('@') ? `${rest[0]}/${rest[1]}` : rest[0]
    return `${pkg}:${rest[rest.length - 1]}`
  }
  return s
}
function locate(url, line, column) {
  const c = url ? consumerFor(url) : null
  if (!c) return { module: url ? url.replace(/^.*\/assets\//, 'assets/') : '(native)', line }
  let p = c.originalPositionFor({ line: line + 1, column: Math.max(0, column) })
  // a compiled component's setup starts where no mapping is: the next mapping names its file
  if (!p.source) p = c.originalPositionFor({ line: line + 1, column: Math.max(0, column), bias: SourceMapConsumer.LEAST_UPPER_BOUND })
  return { module: moduleName(p.source) ?? url.replace(/^.*\/assets\//, 'assets/'), line: p.line, name: p.name }
}

// ---- one profile -----------------------------------------------------------------------------
function summarize(profile, acc) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  const parent = new Map()
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id)
  const info = new Map()
  for (const n of profile.nodes) {
    const f = n.callFrame
    const where = locate(f.url, f.lineNumber, f.columnNumber)
    const fname = f.functionName || (f.url && f.lineNumber === 0 && f.columnNumber === 0 ? '(top level)' : '(anonymous)')
    info.set(n.id, { fn: `${fname} ${where.module}:${where.line ?? '?'}`, module: f.url ? where.module : f.functionName, n })
  }
  // the cut: the first sample in the first-frame marker
  let cutAt = profile.samples.length
  const stackKeys = (id) => {
    const out = []
    for (let x = id; x !== undefined; x = parent.get(x)) out.push(x)
    return out
  }
  for (let i = 0; i < profile.samples.length; i++) {
    if (stackKeys(profile.samples[i]).some((x) => byId.get(x).callFrame.functionName === '__vlrFirstFrame')) {
      cutAt = i
      break
    }
  }
  let t = profile.startTime
  let busy = 0
  const selfNode = new Map()
  for (let i = 0; i < cutAt; i++) {
    const dt = (profile.timeDeltas[i + 1] ?? profile.timeDeltas[i] ?? 0) / 1000
    t += profile.timeDeltas[i]
    const leaf = profile.samples[i]
    const li = info.get(leaf)
    if (li.n.callFrame.functionName === '(idle)') {
      acc.idle += dt
      continue
    }
    busy += dt
    selfNode.set(leaf, (selfNode.get(leaf) ?? 0) + dt)
    const ids = stackKeys(leaf)
    const fns = new Set(ids.map((x) => info.get(x).fn))
    const mods = new Set(ids.map((x) => info.get(x).module))
    for (const k of fns) acc.fnTotal.set(k, (acc.fnTotal.get(k) ?? 0) + dt)
    for (const k of mods) acc.modTotal.set(k, (acc.modTotal.get(k) ?? 0) + dt)
    acc.fnSelf.set(li.fn, (acc.fnSelf.get(li.fn) ?? 0) + dt)
  }
  // a node's self time by module follows its lines (positionTicks): top-level code of the bundle
  // is one frame, its lines name the module evaluated
  for (const [id, ms] of selfNode) {
    const { n } = info.get(id)
    const ticks = n.positionTicks ?? []
    const sum = ticks.reduce((a, p) => a + p.ticks, 0)
    if (!n.callFrame.url || sum === 0) {
      const m = info.get(id).module
      acc.modSelf.set(m, (acc.modSelf.get(m) ?? 0) + ms)
      continue
    }
    for (const p of ticks) {
      const m = locate(n.callFrame.url, p.line - 1, 0).module
      acc.modSelf.set(m, (acc.modSelf.get(m) ?? 0) + (ms * p.ticks) / sum)
    }
  }
  acc.busy.push(busy)
  acc.span.push((t - profile.startTime) / 1000)
}

async function profileOnce(acc) {
  await withPage(dist, async (page, cdp, url) => {
    await cdp.send('Profiler.enable')
    await cdp.send('Profiler.setSamplingInterval', { interval: 100 })
    await cdp.send('Profiler.start')
    await page.goto(url)
    await firstFrame(page)
    const { profile } = await cdp.send('Profiler.stop')
    // kept beside the build, for the engine's own viewer (a DevTools performance panel opens it)
    writeFileSync(join(dist, `..`, `load-${acc.busy.length + 1}.cpuprofile`), JSON.stringify(profile))
    summarize(profile, acc)
    acc.marks.push(await page.evaluate(() => Object.fromEntries(performance.getEntriesByType('mark').map((m) => [m.name, m.startTime]))))
    acc.frameAt.push(await page.evaluate(() => window.__vlrFirstFrameAt))
  })
}

// ---- what the first screen holds ------------------------------------------------------------
async function census() {
  return withPage(dist, async (page, cdp, url) => {
    await cdp.send('Profiler.enable')
    await cdp.send('Profiler.startPreciseCoverage', { callCount: true, detailed: true })
    await page.goto(url)
    await firstFrame(page)
    const { result } = await cdp.send('Profiler.takePreciseCoverage')
    await cdp.send('Profiler.stopPreciseCoverage')
    const held = await page.evaluate(() => window.__vlrCensus)
    const calls = []
    // the code of each script by source module: bytes, and bytes that ran before the first frame
    // (the innermost covering range counts: a function's blocks not taken did not run)
    const code = new Map()
    for (const script of result) {
      if (!script.url.includes('/assets/')) continue
      const src = readFileSync(join(dist, new URL(script.url).pathname), 'utf8')
      const ran = new Uint8Array(src.length)
      const ranges = script.functions.flatMap((f) => f.ranges).sort((a, b) => a.startOffset - b.startOffset || b.endOffset - a.endOffset)
      for (const r of ranges) ran.fill(r.count > 0 ? 1 : 0, r.startOffset, r.endOffset)
      let off = 0
      const lines = src.split('\n')
      for (let line = 0; line < lines.length; line++) {
        const len = lines[line].length + 1
        const m = `${script.url.replace(/^.*\/assets\//, '').replace(/-[\w-]{8}\.js$/, '')} ${locate(script.url, line, 0).module}`
        let hit = 0
        for (let i = off; i < off + len && i < ran.length; i++) hit += ran[i]
        const e = code.get(m) ?? { bytes: 0, ran: 0 }
        e.bytes += len
        e.ran += hit
        code.set(m, e)
        off += len
      }
    }
    for (const script of result) {
      if (!script.url.includes('/assets/')) continue
      for (const fn of script.functions) {
        const count = fn.ranges[0]?.count ?? 0
        if (count === 0 || !fn.functionName) continue
        const src = readFileSync(join(dist, new URL(script.url).pathname), 'utf8')
        const off = fn.ranges[0].startOffset
        const before = src.slice(0, off)
        const line = before.split('\n').length - 1
        const col = off - before.lastIndexOf('\n') - 1
        const where = locate(script.url, line, col)
        calls.push({ fn: `${fn.functionName} ${where.module}:${where.line}`, module: where.module, count })
      }
    }
    return { held, calls, code }
  })
}

async function evalTimes() {
  return withPage(evalDist, async (page, cdp, url) => {
    await page.goto(url)
    await firstFrame(page)
    return page.evaluate(() => ({ evals: window.__vlrEvals, frame: window.__vlrFirstFrameAt }))
  })
}

// ---- printing --------------------------------------------------------------------------------
const fmt = (ms) => (ms / runs).toFixed(2).padStart(8)
function table(title, map, n = TOP) {
  console.log(`\n## ${title} (ms per load)`)
  for (const [k, v] of [...map].sort((a, b) => b[1] - a[1]).slice(0, n)) console.log(`${fmt(v)}  ${k}`)
}
const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const acc = { fnSelf: new Map(), fnTotal: new Map(), modSelf: new Map(), modTotal: new Map(), busy: [], span: [], idle: 0, marks: [], frameAt: [] }
for (let i = 0; i < runs; i++) await profileOnce(acc)
console.log(`# ${runs} cold loads of ${dist}: profiled span to the first frame, median ${med(acc.span).toFixed(1)} ms, busy ${med(acc.busy).toFixed(1)} ms (idle ${(acc.idle / runs).toFixed(1)} ms a load)`)
const markNames = Object.keys(acc.marks[0] ?? {})
console.log(`page marks (median ms): ${markNames.map((m) => `${m} ${med(acc.marks.map((x) => x[m] ?? NaN)).toFixed(1)}`).join(', ')}, first frame ${med(acc.frameAt).toFixed(1)}`)
table('self time by function', acc.fnSelf)
table('total time by function', acc.fnTotal)
table('self time by source module', acc.modSelf)
table('total time by source module (module on the stack)', acc.modTotal)

const { held, calls, code } = await census()
console.log(`\n## the first screen at its first frame: ${held.instances} component instances, ${held.effects} effects in their scopes, ${held.dom} DOM nodes, ${held.items} listing items`)
for (const [k, v] of Object.entries(held.kinds).sort((a, b) => b[1] - a[1])) console.log(`${String(v).padStart(6)}  ${k}`)
console.log(`\n## most called functions to the first frame (one load)`)
for (const c of calls.sort((a, b) => b.count - a.count).slice(0, TOP)) console.log(`${String(c.count).padStart(8)}  ${c.fn}`)
const i18n = calls.filter((c) => /services\/i18n|vue-i18n|@intlify/.test(c.module))
console.log(`\n## i18n functions called (one load): ${i18n.reduce((a, c) => a + c.count, 0)} calls`)
for (const c of i18n.sort((a, b) => b.count - a.count).slice(0, 15)) console.log(`${String(c.count).padStart(8)}  ${c.fn}`)

console.log(`\n## code by chunk and source module (not minified): bytes, bytes run to the first frame`)
const byChunk = new Map()
for (const [k, v] of code) {
  const chunk = k.split(' ')[0]
  const c = byChunk.get(chunk) ?? { bytes: 0, ran: 0 }
  c.bytes += v.bytes
  c.ran += v.ran
  byChunk.set(chunk, c)
}
for (const [k, v] of [...byChunk].filter(([, v]) => v.ran > 0).sort((a, b) => b[1].bytes - a[1].bytes)) console.log(`${String(v.bytes).padStart(9)} ${String(v.ran).padStart(9)}  ${k}`)
console.log('by module, largest code that did not run first:')
for (const [k, v] of [...code].sort((a, b) => b[1].bytes - b[1].ran - (a[1].bytes - a[1].ran)).slice(0, TOP)) console.log(`${String(v.bytes).padStart(9)} ${String(v.ran).padStart(9)}  ${k}`)

if (evalDist) {
  const { evals, frame } = await evalTimes()
  const open = new Map()
  const rows = []
  for (const [id, end, at] of evals) {
    if (!end) open.set(id, at)
    else if (open.has(id)) rows.push({ id: moduleName(id), start: open.get(id), ms: at - open.get(id) })
  }
  const total = rows.reduce((a, r) => a + r.ms, 0)
  console.log(`\n## module evaluation (one load, eval build): ${rows.length} modules, ${total.toFixed(1)} ms of top-level code before the first frame at ${frame.toFixed(1)} ms`)
  for (const r of [...rows].sort((a, b) => b.ms - a.ms).slice(0, TOP)) console.log(`${r.ms.toFixed(2).padStart(8)}  @${r.start.toFixed(1).padStart(7)}  ${r.id}`)
}
