// @vitest-environment jsdom
// The templates' `$t` as the page installs it (main.ts): a mounted component shows the catalogue's
// texts and shows them again when the language or the catalogue changes.
import { describe, expect, it } from 'vitest'
import { createApp, defineComponent, h, nextTick } from 'vue'
import { catalogueSources, createCatalogueSet, plainTextsFirst } from '../../src/services/i18n'

await catalogueSources()

describe("the templates' texts", () => {
  it('follow the language and the catalogue, plain and with placeholders', async () => {
    const set = createCatalogueSet('linux')
    const g = set.global as unknown as { locale: { value: string }; t: (k: string, p?: object) => string; setLocaleMessage: (l: string, m: object) => void }
    const app = createApp(
      defineComponent({
        render() {
          return h('p', [this.$t('nav.settings'), '|', this.$t('conflict.message', { name: 'a.txt' })])
        },
      }),
    )
    app.use(set)
    app.config.globalProperties.$t = plainTextsFirst(set) as never
    const root = document.createElement('div')
    app.mount(root)
    expect(root.textContent).toBe(`Settings|${g.t('conflict.message', { name: 'a.txt' })}`)

    g.locale.value = 'de'
    await nextTick()
    expect(root.textContent).toBe('Einstellungen|"a.txt" existiert in diesem Ordner bereits.')

    g.setLocaleMessage('de', { nav: { settings: 'Anders' } })
    await nextTick()
    // the new catalogue lacks the second text: it comes from English
    expect(root.textContent).toBe(`Anders|${g.t('conflict.message', { name: 'a.txt' })}`)
    expect(root.textContent).toContain('a.txt')
    app.unmount()
  })
})
