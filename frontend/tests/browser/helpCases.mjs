// Guided tours on the fake bridge: where the highlight and the bubble sit around a step's target.
import assert from 'node:assert/strict'

const FRAME = () => {
  const f = document.querySelector('.vlr-tour__frame').getBoundingClientRect()
  const a = document.querySelector('[data-tour="tour-ai-nav"]').getBoundingClientRect()
  const b = document.querySelector('.vlr-tour__bubble').getBoundingClientRect()
  return { margins: [a.left - f.left, f.right - a.right, a.top - f.top, f.bottom - a.bottom].map(Math.round), bubble: [Math.round(b.left - a.left), Math.round(b.top - a.bottom)] }
}

export const helpTests = [
  {
    name: 'tours: the highlight stands 6 px off every edge of the target, the bubble 14 px below it, aligned with its left edge',
    async fn({ open }) {
      const { page, logs } = await open('/help?entry=ai&tour=1')
      await page.waitForFunction(() => location.pathname === '/ai')
      await page.locator('.vlr-tour__frame').waitFor()
      // measured again while the page settles: wait for the target to stay put
      await page.waitForTimeout(600)
      assert.deepEqual(await page.evaluate(FRAME), { margins: [6, 6, 6, 6], bubble: [0, 14] })
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [])
    },
  },
  {
    name: 'tours: every button of a step is whole inside the bubble, in the language with the longest labels too',
    async fn({ open }) {
      const { page } = await open('/help?entry=navigator&tour=1', { settings: { 'core.language': 'de' } })
      await page.waitForFunction(() => location.pathname === '/navigator')
      await page.locator('.vlr-tour__bubble').waitFor()
      // the last step waits for a click: three buttons, one of them "Klicken Sie auf das hervorgehobene Element"
      for (const shown of ['Schritt 1 von 3', 'Schritt 2 von 3']) {
        await page.locator('.vlr-tour__step', { hasText: shown }).waitFor()
        await page.keyboard.press('ArrowRight')
      }
      await page.locator('.vlr-tour__step', { hasText: 'Schritt 3 von 3' }).waitFor()
      const cut = await page.evaluate(() => {
        const bubble = document.querySelector('.vlr-tour__bubble').getBoundingClientRect()
        return [...document.querySelectorAll('.vlr-tour__buttons button')]
          .filter((b) => {
            const r = b.getBoundingClientRect()
            return b.scrollWidth > b.clientWidth + 1 || b.scrollHeight > b.clientHeight + 1 || r.left < bubble.left || r.right > bubble.right || r.bottom > bubble.bottom
          })
          .map((b) => b.textContent.trim())
      })
      assert.deepEqual(cut, [])
      assert.equal(await page.locator('.vlr-tour__buttons button').count(), 3)
    },
  },
]
