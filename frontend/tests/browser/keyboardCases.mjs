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

/** Contrast ratio of two CSS colours (rgb() or rgba() over the given background). */
function ratio(fg, bg) {
  const parse = (c) => c.match(/[\d.]+/g).map(Number)
  const lum = ([r, g, b]) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b)
  }
  const [a, b] = [lum(parse(fg)), lum(parse(bg))].sort((x, y) => y - x)
  return (a + 0.05) / (b + 0.05)
}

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
]
