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
]
