// The discovery probe's results on the fake bridge: a context click gives the item menu of that hit.
import assert from 'node:assert/strict'

const calls = (page, name) => page.evaluate((n) => window.__VLR_FAKE__.callsOf(n).map((c) => c.args), name)

export const discoveryTests = [
  {
    name: 'discovery: a context click on a hit opens the item menu for it; its items act on the hit',
    async fn({ open }) {
      const { page, logs } = await open('/settings/discovery')
      await page.locator('[data-testid="discovery-query"]').fill('e')
      await page.locator('[data-testid="discovery-search"]').click()
      await page.locator('[data-testid="discovery-hit"]').first().waitFor()
      const home = '/home/demo'
      // the hit, the item it runs, the command it leads to with its arguments
      const cases = [
        [`${home}/Documents/Letters`, 'favorite', 'favorites_toggle', { path: `${home}/Documents/Letters`, isDir: true }],
        [`${home}/Documents/budget.xlsx`, 'favorite', 'favorites_toggle', { path: `${home}/Documents/budget.xlsx`, isDir: false }],
        [`${home}/Documents/Letters`, 'skill', 'ai_skills_import', { sourcePath: `${home}/Documents/Letters`, name: null }],
      ]
      for (const [path, item, command, args] of cases) {
        const before = (await calls(page, command)).length
        await page.locator(`[data-testid="discovery-hit"][data-path="${path}"]`).click({ button: 'right' })
        const menu = page.locator('.vlr-ctx')
        await menu.waitFor()
        await menu.locator(`[data-menu-id="${item}"]`).first().click()
        await menu.waitFor({ state: 'detached' })
        await page.waitForFunction(([c, n]) => window.__VLR_FAKE__.callsOf(c).length > n, [command, before])
        assert.deepEqual((await calls(page, command)).at(-1), args, `${item} on ${path}`)
      }
      // the page stays where it was
      assert.equal(await page.evaluate(() => location.pathname), '/settings/discovery')
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'discovery: rename and properties from a hit\'s menu show the hit in the navigator and act on it there',
    async fn({ open }) {
      const hit = '/home/demo/Documents/budget.xlsx'
      // the item, then what shows that it acts on the hit in the navigator
      const cases = [
        ['rename', async (page) => {
          const input = page.locator('[data-testid="rename-input"]')
          await input.waitFor()
          assert.equal(await input.inputValue(), 'budget.xlsx')
          assert.ok(await input.evaluate((el) => el === document.activeElement), 'the rename field has the focus')
        }],
        ['properties', async (page) => {
          const panel = page.locator('[data-testid="properties-panel"]')
          await panel.waitFor()
          await page.waitForFunction(() => document.querySelector('[data-testid="properties-panel"]')?.textContent?.includes('budget.xlsx'))
        }],
      ]
      for (const [item, check] of cases) {
        const { page, logs } = await open('/settings/discovery')
        await page.locator('[data-testid="discovery-query"]').fill('e')
        await page.locator('[data-testid="discovery-search"]').click()
        await page.locator(`[data-testid="discovery-hit"][data-path="${hit}"]`).click({ button: 'right' })
        await page.locator(`.vlr-ctx [data-menu-id="${item}"]`).first().click()
        await check(page)
        assert.equal(await page.evaluate(() => location.pathname), '/navigator', item)
        assert.equal(await page.evaluate(() => window.__VLR_FAKE__.callsOf('navigator_list').at(-1)?.args?.path), '/home/demo/Documents', item)
        assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [], item)
      }
    },
  },
]
