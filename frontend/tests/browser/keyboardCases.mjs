// The page with the keyboard alone, on the fake bridge: where the focus goes when a dialog or a
// menu opens and closes, whether it can be seen, and whether controls without a visible label
// are named.
import assert from 'node:assert/strict'

const HOME = '/home/demo'
const item = (page, name) => page.locator(`[data-testid="nav-item"]:has([data-testid="item-name"]:text-is("${name}"))`)
const at = (page, path) => page.waitForFunction((p) => window.__VLR_DEBUG__.navigatorStore.currentPath === p && !window.__VLR_DEBUG__.navigatorStore.loading, path, { timeout: 5000 })
/** What holds the focus: its test id, else its tag and classes; "BODY" when nothing does. */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement
    if (!el || el === document.body) return 'BODY'
    return el.getAttribute('data-testid') ?? el.getAttribute('data-menu-id') ?? `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}`
  })
const inside = (page, sel) => page.evaluate((s) => !!document.querySelector(s)?.contains(document.activeElement), sel)

async function listingWithSelection(open, name = 'Documents') {
  const r = await open('/')
  await at(r.page, HOME)
  await item(r.page, name).click()
  await r.page.locator('[data-testid="nav-list"]').focus()
  return r
}

// dialogs the listing opens from the keyboard: [what, the key(s), the dialog, a button that cancels it]
const DIALOGS = [
  ['the delete question', ['Delete'], '.vlr-dialog'],
  ['the new-folder prompt', ['Control+Shift+N'], '.vlr-dialog'],
  ['the properties panel', ['Alt+Enter'], '.vlr-dialog'],
]

/** Tabs until the focus is on `sel` (at most `max` presses); false when it never got there. */
async function tabTo(page, sel, max = 90) {
  for (let i = 0; i < max; i++) {
    await page.keyboard.press('Tab')
    if (await page.evaluate((s) => !!document.activeElement?.matches(s), sel)) return true
  }
  return false
}

/**
 * Runs in the page: the focused element's ring, "none" when there is none, else its style, width
 * and its contrast with what lies under it (outside the element for a ring drawn outside, its own
 * face for a ring drawn inside).
 */
function focusRing() {
  const el = document.activeElement
  const s = getComputedStyle(el)
  const rgba = (c) => {
    const m = c.match(/[\d.]+/g) || []
    return [+m[0] || 0, +m[1] || 0, +m[2] || 0, m.length > 3 ? +m[3] : 1]
  }
  const over = (top, under) => top.slice(0, 3).map((c, i) => c * top[3] + under[i] * (1 - top[3])).concat(1)
  const lum = (c) => {
    const l = c.slice(0, 3).map((v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2]
  }
  const behind = (start) => {
    const layers = []
    for (let n = start; n; n = n.parentElement) {
      const c = rgba(getComputedStyle(n).backgroundColor)
      if (c[3] > 0) {
        layers.push(c)
        if (c[3] >= 1) break
      }
    }
    return layers.reduceRight((under, top) => over(top, under), [255, 255, 255, 1])
  }
  if (s.outlineStyle === 'none' || parseFloat(s.outlineWidth) < 1) return { ring: 'none' }
  const bg = behind(parseFloat(s.outlineOffset) < 0 ? el : el.parentElement)
  const fg = over(rgba(s.outlineColor), bg)
  const [hi, lo] = [lum(fg), lum(bg)].sort((a, b) => b - a)
  return { ring: `${s.outlineStyle} ${s.outlineWidth}`, ratio: Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100 }
}

/**
 * Runs in the page: visible controls with no name for assistive technology, and things that react
 * to the pointer (they show the hand) that the keyboard cannot reach: neither they nor anything
 * around or inside them takes the focus. Hidden measuring copies (aria-hidden) do not count.
 */
function unreachedAndUnnamed() {
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden' && !el.closest('[aria-hidden="true"]')
  const TAB = 'button,a[href],input,select,textarea,summary,[tabindex]:not([tabindex="-1"]),[contenteditable="true"]'
  const named = (el) =>
    (el.getAttribute('aria-label') || '').trim() ||
    (el.getAttribute('aria-labelledby') || '').split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join('').trim() ||
    (el.title || '').trim() ||
    (el.textContent || '').trim() ||
    [...(el.labels ?? [])].map((l) => l.textContent).join('').trim() ||
    (el.getAttribute('placeholder') || '').trim() ||
    (el.closest('label')?.textContent || '').trim()
  const what = (el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}${el.dataset.testid ? `[${el.dataset.testid}]` : ''}`
  const unnamed = []
  const unreached = []
  for (const el of document.querySelectorAll('button, [role="button"], [role="link"], input:not([type="hidden"]), select, textarea')) {
    if (shown(el) && !named(el)) unnamed.push(what(el))
  }
  for (const el of document.querySelectorAll('body *')) {
    if (!shown(el) || getComputedStyle(el).cursor !== 'pointer') continue
    if (el.closest(TAB) || el.querySelector(TAB) || el.closest('label')) continue
    // only the outermost of a pointer-shaped patch
    const up = el.parentElement
    if (up && getComputedStyle(up).cursor === 'pointer' && !up.closest(TAB)) continue
    unreached.push(what(el))
  }
  return { unnamed: [...new Set(unnamed)], unreached: [...new Set(unreached)] }
}

// the views and what a person does there first: [route, a step, what shows the view is ready]
const VIEWS = [
  ['/navigator', null, '[data-testid="nav-item"]'],
  ['/work-groups', (page) => page.locator('[data-testid="wg-card-name"]').nth(1).click(), '[data-testid="wg-member"]'],
  ['/projects', null, '[data-testid="pj-card"]'],
  ['/ai', null, '[data-testid="ai-section"]'],
  ['/extensions', null, '[data-testid="extensions-view"]'],
  ['/settings', null, '.vlr-settings__navitem'],
  ['/settings/shortcuts', null, '.vlr-kbd'],
  ['/settings/about', null, '.vlr-about__link'],
]
// what a pointer may do that has another way from the keyboard: the free room of the address row
// (Ctrl+L, Alt+D and F4 edit the address) and the listing header's icon column (does nothing)
const KEYBOARD_ELSEWHERE = new Set(['span.vlr-nav-address__rest[address-area]', 'span.vlr-nav-cell.vlr-nav-cell--icon'])

// the shell's menus: [the button that opens it, the menu]
const SHELL_MENUS = [
  ['menu-view', '[data-testid="view-menu"]'],
  ['menu-sort', '[data-testid="sort-menu"]'],
  ['menu-group', '[data-testid="group-menu"]'],
  ['menu-type', '[data-testid="type-menu"]'],
  ['menu-drill', '[data-testid="drill-menu"]'],
  ['places-button', '[data-testid="places-menu"]'],
  ['wg-menu-button', '[data-testid="wg-menu"]'],
  ['crumb-chevron', '[data-testid="crumb-menu"]'],
]

// the views' own menus: [route, the button that opens it, the menu]
const VIEW_MENUS = [
  ['/work-groups', '[data-testid="wg-more"]', '.vlr-wg__card .vlr-wg__menu'],
  ['/work-groups', '[data-testid="wg-title-more"]', '[data-testid="wg-title-menu"]'],
  ['/projects', '[data-testid="pj-card-more"]', '[data-testid="pj-card-menu"]'],
  ['/projects', '[data-testid="pj-elsewhere"]', '[data-testid="pj-elsewhere-menu"]'],
  ['/projects', '[data-testid="pj-detail-more"]', '[data-testid="pj-detail-menu"]'],
]

// chords as a US keyboard on Linux sends them, and where each shows: [keys, route]
const ROUTE_CHORDS = [
  ['Control+Shift+Slash', '/settings/shortcuts'],
  ['Control+Comma', '/settings'],
  ['Alt+n', '/work-groups'],
]

// controls that Tab reaches, whose focus must show: [route, the control]
const RINGS = [
  ['/navigator', 'a.vlr-sidenav__item'],
  ['/navigator', '[data-testid="nav-list"]'],
  ['/navigator', 'button.vlr-nav-iconbtn'],
  ['/navigator', 'button.vlr-nav-cell'],
  ['/navigator', 'button.vlr-link-button'],
  ['/work-groups', '[data-testid="wg-card-name"]'],
  ['/projects', '.vlr-pj__name'],
  ['/settings', 'button.vlr-settings__navitem'],
]

// menus and the palette opened from the listing: [what, keys that open it, what is open then]
const POPUPS = [
  ['the item menu by Shift+F10', ['Shift+F10'], '[data-testid="context-menu"]'],
  ['the item menu by the Menu key', ['ContextMenu'], '[data-testid="context-menu"]'],
  ['the palette', ['Control+Shift+P'], '.vlr-palette'],
]

export const keyboardTests = [
  {
    name: 'keyboard: the item menu and the palette open from the listing with the focus in them, arrows move in the menu, Escape gives the focus back to the listing',
    async fn({ open }) {
      for (const [what, keys, sel] of POPUPS) {
        const { page, context } = await listingWithSelection(open, 'notes.txt')
        for (const k of keys) await page.keyboard.press(k)
        await page.locator(sel).waitFor()
        await page.waitForFunction((s) => document.querySelector(s)?.contains(document.activeElement), sel, { timeout: 2000 }).catch(() => undefined)
        assert.ok(await inside(page, sel), `${what}: the focus is on ${await focused(page)}`)
        if (sel.includes('context-menu')) {
          // the menu is the selected file's, not the folder's
          assert.equal(await page.locator('[data-menu-id="properties"]').count(), 1, `${what}: no Properties in the menu`)
          const seen = []
          for (let i = 0; i < 4; i++) {
            await page.keyboard.press('ArrowDown')
            seen.push(await focused(page))
          }
          assert.equal(new Set(seen).size, 4, `${what}: ArrowDown went ${seen.join(', ')}`)
          await page.keyboard.press('ArrowUp')
          assert.equal(await focused(page), seen[2], `${what}: ArrowUp`)
          assert.ok(await inside(page, sel))
        }
        await page.keyboard.press('Escape')
        await page.locator(sel).waitFor({ state: 'hidden' })
        assert.equal(await focused(page), 'nav-list', `${what}: the focus after Escape`)
        await context.close()
      }
    },
  },
  {
    name: 'keyboard: a dialog takes the focus, keeps Tab and Shift+Tab inside it, closes on Escape and gives the focus back to the listing',
    async fn({ open }) {
      for (const [what, keys, sel] of DIALOGS) {
        const { page, context } = await listingWithSelection(open)
        for (const k of keys) await page.keyboard.press(k)
        await page.locator(sel).waitFor()
        await page.waitForFunction((s) => document.querySelector(s)?.contains(document.activeElement), sel)
        for (const key of ['Tab', 'Shift+Tab']) {
          for (let i = 0; i < 12; i++) {
            await page.keyboard.press(key)
            assert.ok(await inside(page, sel), `${what}: ${key} #${i + 1} left the dialog for ${await focused(page)}`)
          }
        }
        await page.keyboard.press('Escape')
        await page.locator(sel).waitFor({ state: 'detached' })
        assert.equal(await focused(page), 'nav-list', `${what}: the focus after Escape`)
        await context.close()
      }
    },
  },
  {
    name: 'keyboard: the control Tab lands on shows a ring that reads at 3:1 or more against what lies under it, in the light and the dark theme',
    async fn({ open }) {
      const bad = []
      for (const theme of ['light', 'dark']) {
        const { page, context } = await open('/navigator', { settings: { 'core.theme': theme } })
        await page.waitForFunction((th) => document.documentElement.dataset.theme === th, theme)
        for (const [route, sel] of RINGS) {
          await page.evaluate((r) => window.__VLR_DEBUG__.router.push(r), route)
          await page.waitForFunction((r) => location.pathname === r, route)
          await page.locator(sel).first().waitFor()
          await page.evaluate(() => document.activeElement?.blur())
          if (!(await tabTo(page, sel))) {
            bad.push(`${theme} ${route} ${sel}: Tab never reaches it`)
            continue
          }
          const r = await page.evaluate(focusRing)
          // a ring left to the engine ("auto") is drawn in its own colour, which is not the page's:
          // the real window draws it a faint grey-blue on either theme
          if (r.ring === 'none' || r.ring.startsWith('auto') || r.ratio < 3) bad.push(`${theme} ${route} ${sel}: ${JSON.stringify(r)}`)
        }
        await context.close()
      }
      assert.deepEqual(bad, [])
    },
  },
  {
    name: 'keyboard: every view\'s controls have a name, and nothing the pointer can use is out of the keyboard\'s reach',
    async fn({ open }) {
      const { page } = await open('/navigator')
      const bad = []
      for (const [route, step, ready] of VIEWS) {
        await page.evaluate((r) => window.__VLR_DEBUG__.router.push(r), route)
        await page.waitForFunction((r) => location.pathname === r, route)
        if (step) await step(page)
        await page.locator(ready).first().waitFor()
        const r = await page.evaluate(unreachedAndUnnamed)
        for (const u of r.unnamed) bad.push(`${route}: no name: ${u}`)
        for (const u of r.unreached.filter((x) => !KEYBOARD_ELSEWHERE.has(x))) bad.push(`${route}: pointer only: ${u}`)
      }
      assert.deepEqual(bad, [])
      // a work group's member opens from the keyboard as it does on a click
      await page.evaluate(() => window.__VLR_DEBUG__.router.push('/work-groups'))
      await page.locator('[data-testid="wg-card-name"]').nth(1).click()
      const member = page.locator('[data-testid="wg-member-open"]').first()
      const target = await member.getAttribute('title')
      await member.focus()
      await page.keyboard.press('Enter')
      await page.waitForFunction(() => location.pathname === '/navigator')
      await at(page, target)
    },
  },
  {
    name: 'keyboard: a shell menu opened with Enter takes the focus on its first item, the arrows move through it, Escape closes it and the focus is back on its button',
    async fn({ open }) {
      const { page } = await open('/navigator')
      await at(page, HOME)
      const bad = []
      for (const [button, menu] of SHELL_MENUS) {
        const trigger = page.locator(`[data-testid="${button}"]`).last()
        await trigger.focus()
        await page.keyboard.press('Enter')
        await page.locator(menu).waitFor()
        const first = await page.waitForFunction((m) => document.querySelector(m)?.contains(document.activeElement), menu, { timeout: 2000 }).then(() => true, () => false)
        if (!first) {
          bad.push(`${button}: the focus stays on ${await focused(page)}`)
          await page.keyboard.press('Escape')
          continue
        }
        // the button says that it opens a menu, and that the menu is open
        const said = await trigger.evaluate((b) => [b.getAttribute('aria-haspopup'), b.getAttribute('aria-expanded')])
        if (said[0] !== 'menu' || said[1] !== 'true') bad.push(`${button}: says aria-haspopup=${said[0]} aria-expanded=${said[1]} while open`)
        const one = await page.evaluate(() => document.activeElement.outerHTML)
        await page.keyboard.press('ArrowDown')
        const two = await page.evaluate(() => document.activeElement.outerHTML)
        const many = (await page.locator(`${menu} button:not(:disabled)`).count()) > 1
        if ((many && one === two) || !(await inside(page, menu))) bad.push(`${button}: ArrowDown did not move within the menu`)
        await page.keyboard.press('Escape')
        await page.locator(menu).waitFor({ state: 'detached' })
        await page.waitForTimeout(50)
        const now = await focused(page)
        if (now !== button) bad.push(`${button}: after Escape the focus is on ${now}`)
      }
      assert.deepEqual(bad, [])
      // an item chosen with Enter does its work and the focus is back on the button
      await page.locator('[data-testid="menu-view"]').focus()
      await page.keyboard.press('Enter')
      await page.locator('[data-testid="view-menu"] [data-mode="tiles"]').waitFor()
      await page.keyboard.press('End')
      await page.keyboard.press('Enter')
      await page.locator('[data-testid="view-menu"]').waitFor({ state: 'detached' })
      assert.notEqual(await page.evaluate(() => window.__VLR_DEBUG__.navigatorStore.view.viewMode), 'details')
      assert.equal(await focused(page), 'menu-view')
    },
  },
  {
    name: 'keyboard: a view\'s menu opened with Enter takes the focus on its first item and gives it back to its button on Escape; a tab closed from its close button leaves the focus on the listing',
    async fn({ open }) {
      const { page } = await open('/navigator')
      await at(page, HOME)
      const bad = []
      for (const [route, button, menu] of VIEW_MENUS) {
        await page.evaluate((r) => window.__VLR_DEBUG__.router.push(r), route)
        const trigger = page.locator(button).last()
        await trigger.waitFor()
        await trigger.focus()
        await page.keyboard.press('Enter')
        await page.locator(menu).waitFor()
        const into = await page.waitForFunction((m) => document.querySelector(m)?.contains(document.activeElement), menu, { timeout: 2000 }).then(() => true, () => false)
        if (!into) bad.push(`${button}: the focus stays on ${await focused(page)}`)
        await page.keyboard.press('Escape')
        await page.locator(menu).waitFor({ state: 'detached' })
        await page.waitForTimeout(50)
        const back = await page.evaluate((b) => [...document.querySelectorAll(b)].pop() === document.activeElement, button)
        if (!back) bad.push(`${button}: after Escape the focus is on ${await focused(page)}`)
      }
      assert.deepEqual(bad, [])
      await page.evaluate(() => window.__VLR_DEBUG__.router.push('/navigator'))
      await page.locator('[data-testid="nav-list"]').focus()
      await page.keyboard.press('Control+t')
      await page.keyboard.press('Escape')
      await page.waitForFunction(() => document.querySelectorAll('.vlr-nav-tab').length === 2)
      await page.locator('.vlr-nav-tab__close').last().focus()
      await page.keyboard.press('Enter')
      await page.waitForFunction(() => document.querySelectorAll('.vlr-nav-tab').length === 1)
      await page.waitForFunction(() => document.activeElement !== document.body, null, { timeout: 2000 }).catch(() => undefined)
      assert.equal(await focused(page), 'nav-list')
    },
  },
  {
    name: 'keyboard: the chords the shortcut list shows for the views do what it says, Shift with a symbol key as a US keyboard sends it',
    async fn({ open }) {
      const { page } = await open('/navigator')
      await at(page, HOME)
      const bad = []
      for (const [keys, route] of ROUTE_CHORDS) {
        await page.evaluate(() => window.__VLR_DEBUG__.router.push('/navigator'))
        await page.locator('[data-testid="nav-list"]').focus()
        await page.keyboard.press(keys)
        const went = await page.waitForFunction((r) => location.pathname === r, route, { timeout: 2000 }).then(() => true, () => false)
        if (!went) bad.push(`${keys}: stayed at ${await page.evaluate(() => location.pathname)}`)
      }
      assert.deepEqual(bad, [])
    },
  },
]

keyboardTests.push({
  name: 'keyboard: the delete keys act only with the focus where files are shown (listing, second pane, folder tree), never from the task list or another panel',
  async fn({ open }) {
    const { page } = await listingWithSelection(open, 'notes.txt')
    await page.evaluate(() => window.__VLR_DEBUG__.taskCenter.create('copy', ['/src/a.bin'], '/dest'))
    await page.click('[data-testid="task-pill"]')
    await page.locator('[data-testid="task-panel"]').waitFor()
    // [where the focus is, how it gets there, whether the delete question opens]
    const cases = [
      ['the listing', () => page.locator('[data-testid="nav-list"]').focus(), true],
      ['a folder in the tree', () => page.locator('[data-testid="tree-branch"]').first().focus(), true],
      ['the task list', () => page.locator('[data-testid="task-panel"]').click({ position: { x: 5, y: 5 } }), false],
      ['a button of the task list', () => page.locator('[data-testid="task-cancel"]').first().focus(), false],
      ['the side navigation', () => page.locator('.vlr-sidenav a, .vlr-sidenav button').first().focus(), false],
      ['the status bar', () => page.locator('[data-testid="status-left"]').click(), false],
    ]
    const wrong = []
    for (const [where, focus, asks] of cases) {
      for (const key of ['Delete', 'Shift+Delete', 'Control+d']) {
        await focus()
        await page.keyboard.press(key)
        const asked = await page.locator('.vlr-dialog').waitFor({ timeout: asks ? 2000 : 300 }).then(() => true, () => false)
        if (asked !== asks) wrong.push(`${key} in ${where}: ${asked ? 'asked to delete' : 'did nothing'}`)
        if (asked) {
          await page.keyboard.press('Escape')
          await page.locator('.vlr-dialog').waitFor({ state: 'detached' })
        }
      }
    }
    assert.deepEqual(wrong, [])
    // in the second pane, its own chosen file
    await page.click('[data-testid="nav-dual-pane"]')
    await page.locator('[data-testid="secondary-item"]', { hasText: 'notes.txt' }).click()
    await page.keyboard.press('Delete')
    await page.locator('.vlr-dialog').waitFor()
  },
})
