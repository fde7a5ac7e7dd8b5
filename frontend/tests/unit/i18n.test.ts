import { describe, expect, it } from 'vitest'
import {
  buildCatalogue,
  catalogueSources,
  createCatalogueSet,
  LOCALES,
  localeFromBrowser,
  resolveLocale,
} from '../../src/services/i18n'

type Tree = { [k: string]: string | Tree }
function keys(tree: Tree, prefix = ''): string[] {
  return Object.entries(tree).flatMap(([k, v]) => (typeof v === 'string' ? [`${prefix}${k}`] : keys(v, `${prefix}${k}.`)))
}
function placeholders(text: string): string[] {
  return [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()
}

describe('message catalogues', () => {
  const sources = catalogueSources() as Record<string, Tree>
  const en = buildCatalogue(sources.en, false)
  const enKeys = keys(en).sort()

  it.each(LOCALES.filter((l) => l !== 'en'))('%s has exactly the English keys with the same placeholders', (locale) => {
    const cat = buildCatalogue(sources[locale], false)
    expect(keys(cat).sort()).toEqual(enKeys)
    const flat = (t: Tree) => Object.fromEntries(keys(t).map((k) => [k, k.split('.').reduce<Tree | string>((n, p) => (n as Tree)[p], t) as string]))
    const a = flat(en)
    const b = flat(cat)
    for (const k of enKeys) expect(placeholders(b[k]), k).toEqual(placeholders(a[k]))
  })

  it.each(LOCALES)('%s macOS replacements name existing keys', (locale) => {
    const macos = ((sources[locale].platform as Tree).macos ?? {}) as Record<string, string>
    for (const key of Object.keys(macos)) expect(enKeys, key).toContain(key)
  })

  it('applies the macOS replacements only on macOS and never keeps the platform member', () => {
    const mac = buildCatalogue(sources.en, true) as Tree
    const other = buildCatalogue(sources.en, false) as Tree
    expect(mac.platform).toBeUndefined()
    expect(other.platform).toBeUndefined()
    expect((mac.guide as Tree).rootLabel).toBe('This Mac')
    expect((other.guide as Tree).rootLabel).toBe('This PC')
    expect((mac.recycleBin as Tree).tabName).toBe('Trash')
    expect((other.recycleBin as Tree).tabName).toBe('Recycle Bin')
    expect((mac.chrome as Tree).commandsShortcut).toBe('⌘+⇧+P')
    expect((mac.contextMenu as Tree).reveal).toBe('Reveal in Finder')
    // the source tree is left untouched
    expect(((sources.en.guide as Tree).rootLabel as string)).toBe('This PC')
  })

  it('falls back to English for a key a locale lacks and interpolates named placeholders', () => {
    const set = createCatalogueSet(false)
    const g = set.global as unknown as { locale: { value: string }; t: (k: string, p?: object) => string; setLocaleMessage: (l: string, m: object) => void }
    g.setLocaleMessage('fr', { nav: {} })
    g.locale.value = 'fr'
    expect(g.t('nav.settings')).toBe('Settings')
    g.locale.value = 'de'
    expect(g.t('taskCenter.running', { count: 3 })).toBe('3 laufen')
    expect(g.t('conflict.message', { name: 'a.txt' })).toBe('"a.txt" existiert in diesem Ordner bereits.')
  })
})

describe('language', () => {
  it.each([
    [['zh-HK', 'en-US'], 'zh-TW'],
    [['zh-Hant'], 'zh-TW'],
    [['zh'], 'zh-CN'],
    [['zh-SG'], 'zh-CN'],
    [['es-ES', 'fr-FR'], 'fr'],
    [['es-ES'], 'en'],
    [['DE-at'], 'de'],
    [['ja'], 'ja'],
    [[], 'en'],
  ])('browser languages %j give %s', (langs, want) => {
    expect(localeFromBrowser(langs)).toBe(want)
  })

  it.each([
    ['system', ['ja-JP'], 'ja'],
    ['zh-TW', ['en'], 'zh-TW'],
    ['ko', ['ja'], 'en'],
    ['zh-cn', ['ja'], 'en'],
    [undefined, ['de'], 'en'],
  ])('setting %s with %j resolves to %s', (setting, langs, want) => {
    expect(resolveLocale(setting, langs)).toBe(want)
  })
})
