// The address row's breadcrumbs and the folder tree's volumes keep their names readable in every
// language: measured in the page, at several window widths.
import assert from 'node:assert/strict'

const LANGS = ['en', 'de', 'fr', 'ja', 'zh-CN', 'zh-TW']
// a deep path of short, long, Latin and Japanese names; the current folder's name is long too
const SEGMENTS = ['tmp', 'a', 'b', 'projets-de-recherche', '共有資料フォルダー', 'documents partagés', 'rapports annuels consolidés du second semestre', 'dossier final de synthèse']
const DEEP = `/${SEGMENTS.join('/')}`

function deepFolders() {
  const folders = {}
  let path = ''
  for (const name of SEGMENTS) {
    folders[path || '/'] = [{ name, kind: 'dir' }, { name: 'autre', kind: 'dir' }]
    path = `${path}/${name}`
  }
  folders[path] = [{ name: 'notes.txt', kind: 'file', size: 10 }]
  return folders
}

const current = (page) => page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.currentPath)
const at = (page, path) =>
  page.waitForFunction((p) => window.__VLR_DEBUG__.navigatorStore.currentPath === p && !window.__VLR_DEBUG__.navigatorStore.loading, path, { timeout: 5000 })

async function openDeep(open, lang, width) {
  const { page, logs } = await open('/', { settings: { 'core.language': lang }, folders: deepFolders() }, { viewport: { width, height: 700 } })
  await at(page, '/home/demo')
  await page.locator('[data-testid="address-area"]').click()
  await page.locator('#address-input').fill(DEEP)
  await page.keyboard.press('Enter')
  await at(page, DEEP)
  await settle(page)
  return { page, logs }
}

// the row is laid out again a frame after it has been measured
async function settle(page) {
  await page.evaluate(() => document.fonts.ready)
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r)))))
}

/** Each crumb as drawn: its text, drawn and whole width, and whether its text is cut. */
function readCrumbs(page) {
  return page.evaluate(() => {
    const bar = document.querySelector('.vlr-nav-address')
    const whole = (el) => {
      const c = el.cloneNode(true)
      c.removeAttribute('style')
      Object.assign(c.style, { position: 'absolute', visibility: 'hidden', maxWidth: 'none', flex: 'none', left: '0', top: '0' })
      bar.appendChild(c)
      const w = c.getBoundingClientRect().width
      c.remove()
      return w
    }
    const crumbs = [...bar.querySelectorAll('[data-testid="crumb"]')].map((el) => ({
      text: el.textContent,
      width: el.getBoundingClientRect().width,
      whole: whole(el),
      cut: el.scrollWidth > el.clientWidth + 0.5,
    }))
    const barBox = bar.getBoundingClientRect()
    const inside = [...bar.querySelectorAll('[data-testid="crumb"], [data-testid="crumb-more"], [data-testid="crumb-chevron"]')].every((el) => {
      const r = el.getBoundingClientRect()
      return r.left >= barBox.left - 0.5 && r.right <= barBox.right + 0.5
    })
    const rest = bar.querySelector('[data-testid="address-area"]').getBoundingClientRect().width
    return { crumbs, more: !!bar.querySelector('[data-testid="crumb-more"]'), inside, rest }
  })
}

export const addressTreeTests = [
  {
    name: 'breadcrumbs of a deep path: whole names while they fit, the oldest folders give way first (reachable behind "…"), the current folder last, in every language',
    async fn({ open }) {
      for (const lang of LANGS) {
        // the widest window shows every crumb whole; its widths tell what must fit narrower
        const { page } = await openDeep(open, lang, 2000)
        const all = await readCrumbs(page)
        assert.deepEqual(all.crumbs.slice(1).map((c) => c.text), SEGMENTS, `${lang}: every folder of the path is shown`)
        assert.equal(all.more, false, `${lang}: nothing is left out when all fits`)
        for (const c of all.crumbs) assert.equal(c.cut, false, `${lang} at 2000 px: "${c.text}" is cut (${c.width} of ${c.whole} px)`)
        const rootLabel = all.crumbs[0].text
        const wholeOf = new Map(all.crumbs.map((c) => [c.text, c.whole]))

        // window width, and whether the row may be too narrow even for the root and the current folder
        for (const [width, tight] of [[1600, false], [1250, false], [1050, false], [800, true]]) {
          await page.setViewportSize({ width, height: 700 })
          await settle(page)
          const r = await readCrumbs(page)
          const where = `${lang} at ${width} px`
          assert.ok(r.inside, `${where}: every crumb lies inside the address row`)
          assert.equal(r.crumbs[0].text, rootLabel, `${where}: the root crumb comes first`)
          const shown = r.crumbs.slice(1).map((c) => c.text)
          const hidden = SEGMENTS.length - shown.length
          // what is shown is the current folder and the folders just above it
          assert.deepEqual(shown, SEGMENTS.slice(hidden), `${where}: the newest folders are shown`)
          assert.equal(r.more, hidden > 0, `${where}: the "…" crumb stands for the folders left out`)
          // no room was wasted: the last folder left out would not have fitted in the free space
          if (hidden > 0) assert.ok(r.rest - 24 < wholeOf.get(SEGMENTS[hidden - 1]) + 20, `${where}: "${SEGMENTS[hidden - 1]}" left out with ${r.rest} px free`)
          const [root, ...path] = r.crumbs
          for (const c of path.slice(0, -1)) assert.equal(c.cut, false, `${where}: ancestor "${c.text}" is cut (${c.width} of ${c.whole} px)`)
          const last = path[path.length - 1]
          if (last.cut) {
            // the current folder narrows only when every ancestor has given way
            assert.equal(path.length, 1, `${where}: "${last.text}" is cut while ancestors are shown`)
            assert.ok(root.width <= 24.5, `${where}: "${last.text}" is cut while the root crumb keeps ${root.width} px`)
          }
          if (root.cut) assert.equal(path.length, 1, `${where}: the root crumb is cut while ancestors are shown`)
          if (!tight) assert.deepEqual([root.cut, last.cut], [false, false], `${where}: a name is cut although the row can hold it`)
          if (hidden > 0) {
            // the folders left out are one click away, in path order
            await page.locator('[data-testid="crumb-more"]').click()
            const items = page.locator('[data-testid="crumb-more-menu"] button')
            assert.deepEqual(await items.allInnerTexts(), SEGMENTS.slice(0, hidden), `${where}: the "…" menu`)
            await page.keyboard.press('Escape')
            await page.locator('[data-testid="crumb-more-menu"]').waitFor({ state: 'detached' })
          }
        }
      }
    },
  },
  {
    name: 'the first screen mounts without reading the layout or the font set; its breadcrumbs are fitted in the first frame',
    async fn({ open }) {
      // every read that makes the engine work out styles or layout, counted until the mount is done
      const init = () => {
        const reads = []
        window.__layoutReadsBeforeMount = null
        const note = (what) => () => reads.push(what)
        const wrap = (obj, name, what) => {
          const d = Object.getOwnPropertyDescriptor(obj, name)
          if (d.get) Object.defineProperty(obj, name, { ...d, get() { note(what)(); return d.get.call(this) } })
          else obj[name] = function (...a) { note(what)(); return d.value.apply(this, a) }
        }
        wrap(window, 'getComputedStyle', 'getComputedStyle')
        wrap(Element.prototype, 'getBoundingClientRect', 'getBoundingClientRect')
        for (const k of ['clientWidth', 'clientHeight']) wrap(Element.prototype, k, k)
        for (const k of ['offsetWidth', 'offsetHeight']) wrap(HTMLElement.prototype, k, k)
        wrap(Document.prototype, 'fonts', 'document.fonts')
        const mark = performance.mark.bind(performance)
        performance.mark = (name, o) => {
          if (name === 'bootstrap:mounted' && !window.__layoutReadsBeforeMount) window.__layoutReadsBeforeMount = [...reads]
          return mark(name, o)
        }
      }
      const { page } = await open('/', { folders: deepFolders() }, { viewport: { width: 800, height: 700 }, init })
      await page.waitForFunction(() => window.__layoutReadsBeforeMount !== null)
      assert.deepEqual(await page.evaluate(() => window.__layoutReadsBeforeMount), [])
      // the crumbs still fit once the page paints: every one inside the row
      await at(page, '/home/demo')
      await settle(page)
      assert.ok((await readCrumbs(page)).inside, 'every crumb lies inside the address row')
    },
  },
  {
    name: 'breadcrumbs: a folder left out behind "…" opens from its menu; widening the window brings the crumbs back whole',
    async fn({ open }) {
      const { page } = await openDeep(open, 'fr', 1250)
      await page.locator('[data-testid="crumb-more"]').click()
      await page.locator('[data-testid="crumb-more-menu"] button', { hasText: 'projets-de-recherche' }).click()
      await at(page, '/tmp/a/b/projets-de-recherche')
      assert.equal(await page.locator('[data-testid="crumb-more"]').count(), 0)
      assert.deepEqual(await page.locator('[data-testid="crumb"]').allInnerTexts(), ['Ordinateur', 'tmp', 'a', 'b', 'projets-de-recherche'])
      await page.click('[data-testid="nav-back"]')
      await at(page, DEEP)
      assert.equal(await page.locator('[data-testid="crumb-more"]').count(), 1)
      await page.setViewportSize({ width: 2000, height: 700 })
      await page.waitForFunction(() => !document.querySelector('[data-testid="crumb-more"]'), null, { timeout: 3000 })
      const r = await readCrumbs(page)
      assert.deepEqual(r.crumbs.map((c) => c.cut), r.crumbs.map(() => false))
      assert.equal(await current(page), DEEP)
    },
  },
  {
    name: 'folder tree: at the default width the volume names are whole in every language, each with its whole name and path as tooltip',
    async fn({ open }) {
      // what a Linux system lists: the root file system without a label, a labelled data disk
      const drives = [
        { letter: '/', path: '/', label: '/', kind: 'fixed' },
        { letter: 'data', path: '/mnt/data', label: 'Données', kind: 'fixed' },
      ]
      for (const lang of LANGS) {
        const { page } = await open('/', { settings: { 'core.language': lang }, answers: { navigator_list_drives: drives } })
        await page.locator('[data-testid="tree-branch"]').nth(1).waitFor()
        await page.evaluate(() => document.fonts.ready)
        const rows = await page.evaluate(() =>
          [...document.querySelectorAll('[data-testid="tree-branch"]')].map((row) => {
            const label = row.querySelector('.vlr-tree__label')
            const side = document.querySelector('.vlr-sidenav').getBoundingClientRect()
            return {
              text: label.textContent,
              tip: row.getAttribute('title'),
              cut: label.scrollWidth > label.clientWidth + 0.5,
              inside: label.getBoundingClientRect().right <= side.right + 0.5,
              side: side.width,
            }
          }),
        )
        assert.equal(rows.length, 2, lang)
        assert.deepEqual(rows.map((r) => r.tip), rows.map((r, i) => `${r.text}\n${['/', '/mnt/data'][i]}`), lang)
        for (const r of rows) {
          assert.equal(r.side, 200, `${lang}: the side navigation keeps its default width`)
          assert.deepEqual([r.cut, r.inside], [false, true], `${lang}: "${r.text}" is cut`)
        }
      }
    },
  },
  {
    name: 'folder tree: a long volume name is cut at the default width with the whole name in its tooltip, and whole where the side navigation has room',
    async fn({ open }) {
      const LONG = 'My Very Long External Backup Drive 2024'
      const drives = [
        { letter: '/', path: '/', label: '/', kind: 'fixed' },
        { letter: 'BACKUP', path: '/media/demo/BACKUP', label: LONG, kind: 'removable', totalBytes: 64e9, freeBytes: 1e9 },
      ]
      // side navigation width (200 is the default), whether the long name is cut there
      const table = [
        [200, true],
        [420, false],
      ]
      for (const [width, cut] of table) {
        const storage = width === 200 ? undefined : { 'vlr.sidenavWidth': String(width) }
        const { page } = await open('/', { answers: { navigator_list_drives: drives } }, { storage })
        const row = page.locator('[data-testid="tree-branch"][data-path="/media/demo/BACKUP"]')
        await row.waitFor()
        await page.evaluate(() => document.fonts.ready)
        const r = await row.evaluate((el) => {
          const label = el.querySelector('.vlr-tree__label')
          const icons = [...el.querySelectorAll(':scope > .vlr-icon')].map((i) => i.getBoundingClientRect().width)
          const side = document.querySelector('.vlr-sidenav').getBoundingClientRect()
          return {
            side: side.width,
            tip: el.getAttribute('title'),
            text: label.textContent,
            cut: label.scrollWidth > label.clientWidth + 0.5,
            inside: label.getBoundingClientRect().right <= side.right + 0.5,
            icons,
          }
        })
        assert.equal(r.side, width)
        assert.ok(r.text.startsWith(LONG), r.text)
        assert.equal(r.tip, `${r.text}\n/media/demo/BACKUP`, `${width}: the tooltip holds the whole name`)
        assert.deepEqual([r.cut, r.inside], [cut, true], `${width}: "${r.text}"`)
        assert.deepEqual(r.icons, [16], `${width}: the volume's picture keeps its size`)
      }
    },
  },
  {
    name: 'toolbar: at 640, 800 and 1024 px in every language nothing leaves the window or overlaps, and every action is on the toolbar or in its More menu, by mouse and keys',
    async fn({ open }) {
      // every action of the toolbar, by the test id of its button or of its entry in the More menu
      const ACTIONS = ['back', 'forward', 'up', 'places', 'refresh', 'dual', 'filter', 'help', 'view', 'sort', 'group', 'type', 'drill']
      const WIDTHS = [640, 800, 1024]
      for (const lang of LANGS) {
        for (const width of WIDTHS) {
          const what = `${lang} at ${width}`
          const { page, context } = await open('/', { settings: { 'core.language': lang } }, { viewport: { width, height: 700 } })
          await at(page, '/home/demo')
          await page.evaluate(() => document.fonts.ready)
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
          const bar = await page.evaluate(() => {
            const ids = { 'nav-back': 'back', 'nav-forward': 'forward', 'nav-up': 'up', 'places-button': 'places', 'nav-refresh': 'refresh', 'nav-dual-pane': 'dual', 'nav-filter-toggle': 'filter' }
            const parts = [...document.querySelectorAll('.vlr-nav-toolbar > *, .vlr-nav-menus > button')]
              .filter((el) => !el.classList.contains('vlr-nav-menus') && el.getClientRects().length)
              .map((el) => {
                const b = el.getBoundingClientRect()
                const tid = el.dataset.testid ?? ''
                const id = ids[tid] ?? (el.classList.contains('vlr-help-link') ? 'help' : tid.startsWith('menu-') ? tid.slice(5) : tid || el.className)
                return { id, left: b.left, right: b.right, top: b.top, bottom: b.bottom }
              })
            return { parts, width: window.innerWidth, scroll: document.documentElement.scrollWidth }
          })
          for (const p of bar.parts) assert.ok(p.left >= 0 && p.right <= bar.width + 0.5, `${what}: ${p.id} runs from ${p.left} to ${p.right}`)
          const sorted = [...bar.parts].sort((a, b) => a.left - b.left)
          for (let i = 1; i < sorted.length; i++) assert.ok(sorted[i].left >= sorted[i - 1].right - 0.5, `${what}: ${sorted[i - 1].id} and ${sorted[i].id} overlap`)
          assert.ok(bar.scroll <= bar.width, `${what}: the page scrolls sideways`)
          const onBar = bar.parts.map((p) => p.id)
          let inMore = []
          if (onBar.includes('more')) {
            // the More menu by keys: focus its button, Enter opens it with the focus on its first entry
            await page.locator('[data-testid="menu-more"]').focus()
            await page.keyboard.press('Enter')
            const menu = page.locator('[data-testid="more-menu"]')
            await menu.waitFor()
            assert.equal(await page.evaluate(() => document.activeElement?.closest('[data-testid="more-menu"]') !== null), true, `${what}: the focus is in the More menu`)
            inMore = await menu.locator('[data-more]').evaluateAll((els) => els.map((e) => e.dataset.more))
            const box = await menu.boundingBox()
            assert.ok(box.x >= 0 && box.x + box.width <= width + 0.5, `${what}: the More menu leaves the window`)
            const labels = await menu.locator('[data-more]').allInnerTexts()
            assert.ok(labels.every((l) => l.trim() && !/^navigator\.|^help\./.test(l.trim())), `${what}: ${labels}`)
          } else assert.equal(width, 1024, `${what}: nothing folds away at 1024 px`)
          assert.deepEqual([...onBar.filter((id) => id !== 'more' && id !== 'vlr-nav-address'), ...inMore].sort(), [...ACTIONS].sort(), what)
          await context.close()
        }
      }
    },
  },
  {
    name: 'toolbar: the More menu runs a folded switch and opens a folded menu inside the window, with the focus on its first entry',
    async fn({ open }) {
      const { page } = await open('/', {}, { viewport: { width: 640, height: 700 } })
      await at(page, '/home/demo')
      const more = page.locator('[data-testid="menu-more"]')
      await more.click()
      await page.locator('[data-testid="more-menu"] [data-more="dual"]').click()
      await page.waitForFunction(() => window.__VLR_DEBUG__.navigatorStore.panes === 2)
      assert.equal(await page.locator('[data-testid="more-menu"]').count(), 0)
      await more.click()
      await page.locator('[data-testid="more-menu"] [data-more="dual"][aria-checked="true"]').waitFor()
      await page.locator('[data-testid="more-menu"] [data-more="sort"]').focus()
      await page.keyboard.press('Enter')
      const sort = page.locator('[data-testid="sort-menu"]')
      await sort.waitFor()
      const box = await sort.boundingBox()
      assert.ok(box.x >= 0 && box.x + box.width <= 640, `the sort menu runs from ${box.x} to ${box.x + box.width}`)
      assert.equal(await page.evaluate(() => document.activeElement?.closest('[data-testid="sort-menu"]') !== null), true)
      await page.keyboard.press('Tab')
      await page.keyboard.press('Enter')
      await page.waitForFunction(() => window.__VLR_DEBUG__.navigatorStore.view.sortColumn !== 'name')
      await page.keyboard.press('Escape')
      await page.waitForFunction(() => !document.querySelector('[data-testid="sort-menu"]'))
    },
  },
]
