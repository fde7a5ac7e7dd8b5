// The guide page's sections and the shell's loads after the first paint.
import assert from 'node:assert/strict'
import { lowContrast } from './contrast.mjs'

const HOME = '/home/demo'
const GiB = 1024 ** 3
const at = (page, path) => page.waitForFunction((p) => window.__VLR_DEBUG__.navigatorStore.currentPath === p && !window.__VLR_DEBUG__.navigatorStore.loading, path, { timeout: 5000 })
const texts = (page, testid) => page.locator(`[data-testid="${testid}"]`).allInnerTexts()
const trimmed = (list) => list.map((s) => s.replace(/\s+/g, ' ').trim())

const guideOnly = {
  workGroups: [{ id: 'default-work-group', name: 'Default', isDefault: true, memberPaths: [], openState: { tabGroups: [[{ id: 'tab-g', name: 'Guide', path: 'vlr://guide', type: 'guide' }]], currentTabGroupIndex: 0, currentTabIndex: 0 } }],
  activeWorkGroupId: 'default-work-group',
  pinnedTab: null,
}

const DRIVES = [
  { letter: '/', path: '/', label: '/', kind: 'fixed' },
  { letter: 'USB', path: '/media/demo/USB', label: 'USB', kind: 'removable' },
  { letter: 'team', path: '/mnt/team', label: 'team', kind: 'remote' },
  { letter: 'cdrom', path: '/media/cdrom', label: '', kind: 'cdrom' },
  { letter: 'scratch', path: '/mnt/scratch', label: 'scratch', kind: 'ramdisk' },
  { letter: 'backup', path: '/mnt/backup', label: 'Backup Disk', kind: 'fixed' },
]

/** Records every animation frame: when it began and when its callbacks ran, on the page's clock. */
function recordFrames() {
  window.__frames = []
  const frame = (t) => {
    window.__frames.push([t, performance.now()])
    if (window.__frames.length < 2000) requestAnimationFrame(frame)
  }
  requestAnimationFrame(frame)
}

/** Start-up marks, frames and the first side-load calls on the page's own clock. */
const timeline = (page) =>
  page.evaluate(() => {
    const marks = Object.fromEntries(performance.getEntriesByType('mark').map((m) => [m.name, m.startTime]))
    const firstCall = (n) => window.__VLR_FAKE__.callsOf(n)[0]?.ms ?? null
    const names = ['favorites_get', 'navigator_list_drives', 'navigator_user_folders', 'navigator_shell_places']
    return { marks, frames: window.__frames ?? [], calls: Object.fromEntries(names.map((n) => [n, firstCall(n)])), counts: Object.fromEntries(names.map((n) => [n, window.__VLR_FAKE__.callsOf(n).length])) }
  })

export const guideTests = [
  {
    name: 'guide page: folders, recent places, favorites, volumes by kind with "free of" bars, providers; the side loads wait for the first paint',
    async fn({ open }) {
      const now = Date.now()
      const { page, logs } = await open('/', {
        workGroups: guideOnly,
        answers: {
          navigator_list_drives: DRIVES,
          navigator_user_folders: { home: HOME, desktop: `${HOME}/Desktop`, documents: null, downloads: `${HOME}/Downloads`, pictures: null, music: null, videos: `${HOME}/Videos`, onedrive: null },
          // a folder whose name is not UTF-8 arrives as its address
          favorites_get: { favorites: [{ path: `${HOME}/Documents`, name: 'Docs' }, { path: '/srv/data' }, { path: 'file:///srv/caf%E9%20' }] },
        },
        diskSpace: { '/': { freeBytes: 42 * GiB, totalBytes: 256 * GiB }, '/media/demo/USB': { freeBytes: 6 * GiB, totalBytes: 8 * GiB } },
        visits: [
          { path: '/etc', openCount: 1, lastOpenedAt: now - 60 * 86_400_000 },
          { path: `${HOME}/Projects`, openCount: 5, lastOpenedAt: now },
          { path: 'file:///srv/x%FFy', openCount: 2, lastOpenedAt: now - 90 * 86_400_000 },
        ],
      }, { init: recordFrames })
      await at(page, 'vlr://guide')
      await page.locator('[data-testid="guide-drive-space"]').nth(1).waitFor()

      assert.deepEqual(trimmed(await texts(page, 'guide-folder')), ['Home', 'Desktop', 'Downloads', 'Videos'])
      assert.deepEqual(trimmed(await texts(page, 'guide-recent')), ['Projects Opened 5 times', 'x\uFFFDy Opened 2 times', 'etc Opened 1 time'])
      assert.deepEqual(trimmed(await texts(page, 'guide-favorite')), ['Docs', 'data', 'caf\uFFFD'])
      // such a card names its path as listings show names, never as the escapes of its address
      const titles = await page.locator('[data-testid="guide-favorite"], [data-testid="guide-recent"]').evaluateAll((c) => c.map((e) => e.title))
      assert.ok(titles.includes('/srv/caf\uFFFD ') && titles.includes('/srv/x\uFFFDy'), titles.join(' | '))
      assert.deepEqual(await texts(page, 'guide-drive-name'), [
        'Local volume (/)',
        'Removable volume (USB)',
        'Network volume (team)',
        'CD/DVD volume (cdrom)',
        'RAM disk (scratch)',
        'Backup Disk (backup)',
      ])
      // a bar and its line only where the volume's size is known
      assert.deepEqual(await texts(page, 'guide-drive-space'), ['42.00 GB free of 256.00 GB', '6.00 GB free of 8.00 GB'])
      const used = await page.locator('[data-testid="guide-drive-bar"]').evaluateAll((bars) => bars.map((b) => b.getAttribute('aria-valuenow')))
      assert.deepEqual(used, ['83.6', '25'])
      const drivePaths = await page.locator('[data-testid="guide-drive"]:has([data-testid="guide-drive-bar"])').evaluateAll((c) => c.map((e) => e.dataset.path))
      assert.deepEqual(drivePaths, ['/', '/media/demo/USB'])
      // the folder tree names the volumes the same way
      const tree = await page.locator('[data-testid="folder-tree-view"]').innerText()
      for (const label of ['Removable volume (USB)', 'Network volume (team)', 'Backup Disk (backup)']) assert.ok(tree.includes(label), `${label} in the tree`)

      // the loads after the first paint: favorites, volumes, user folders and places, none before it
      const tl = await timeline(page)
      const sideMark = tl.marks['shell:after_paint_side_loads']
      const mounted = tl.marks['bootstrap:mounted']
      assert.ok(sideMark > mounted)
      for (const [name, ms] of Object.entries(tl.calls)) {
        assert.ok(ms !== null, `${name} called`)
        assert.ok(ms >= sideMark, `${name} asked at ${ms} ms, before the side-load mark at ${sideMark} ms`)
        // two frames ran after the mount and began before the call: the first one drew the page
        const frames = tl.frames.filter(([began, ran]) => ran > mounted && began <= ms)
        assert.ok(frames.length >= 2, `${name} asked ${frames.length} frame(s) after the mount`)
      }
      assert.equal(tl.counts.navigator_shell_places, 1)
      assert.ok(tl.marks['bootstrap:start'] <= tl.marks['navigator:bootstrap_start'])
      assert.ok(tl.marks['navigator:bootstrap_start'] <= tl.marks['navigator:open_state_ready'])
      assert.ok(tl.marks['navigator:open_state_ready'] <= tl.marks['shell:open_state_ready'])

      // cards open with a double click or Enter
      await page.locator('[data-testid="guide-recent"]', { hasText: 'Projects' }).dblclick()
      await at(page, `${HOME}/Projects`)
      await page.locator('[data-testid="tree-guide"]').click()
      await at(page, 'vlr://guide')
      await page.locator('[data-testid="guide-favorite"]', { hasText: 'Docs' }).focus()
      await page.keyboard.press('Enter')
      await at(page, `${HOME}/Documents`)
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'guide page: without visits or favorites those sections stay out; volumes, user folders, places and favorites that never answer hold back neither the listing nor the reveal',
    async fn({ open }) {
      const { page, logs } = await open('/', { hang: ['favorites_get', 'navigator_list_drives', 'navigator_user_folders', 'navigator_shell_places'] })
      await at(page, HOME)
      await page.locator('[data-testid="nav-item"]').first().waitFor()
      await page.waitForFunction(() => window.__VLR_FAKE__.callsOf('vlr_reveal_main_window').length === 1)
      await page.locator('[data-testid="health"]', { hasText: 'health: ok' }).waitFor()
      const tl = await timeline(page)
      assert.ok(tl.marks['navigator:open_state_ready'] !== undefined)
      assert.equal(tl.counts.navigator_shell_places, 1)

      await page.locator('[data-testid="tree-guide"]').click()
      await at(page, 'vlr://guide')
      const guide = page.locator('[data-testid="guide"]')
      assert.ok((await guide.innerText()).includes('No common folders found'))
      assert.ok((await guide.innerText()).includes('No volumes found'))
      assert.equal(await page.locator('[data-testid="guide-recent-section"]').count(), 0)
      assert.equal(await page.locator('[data-testid="guide-favorites-section"]').count(), 0)
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  ...['light', 'dark'].map((theme) => ({
    name: `guide page (${theme} theme): every text of its sections, the volume lines included, reaches 4.5:1`,
    async fn({ open }) {
      const { page } = await open('/', {
        workGroups: guideOnly,
        settings: { 'core.theme': theme },
        answers: { navigator_list_drives: DRIVES.slice(0, 2), favorites_get: { favorites: [{ path: `${HOME}/Documents` }] } },
        diskSpace: { '/': { freeBytes: 42 * GiB, totalBytes: 256 * GiB } },
        visits: [{ path: `${HOME}/Projects`, openCount: 2, lastOpenedAt: Date.now() }],
      })
      await at(page, 'vlr://guide')
      await page.locator('[data-testid="guide-drive-space"]').waitFor()
      await page.locator('[data-testid="guide-favorite"]').waitFor()
      assert.deepEqual(await lowContrast(page), [])
    },
  })),
]
