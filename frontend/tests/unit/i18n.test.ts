import { describe, expect, it } from 'vitest'
import { createI18n } from 'vue-i18n'
import {
  buildCatalogue,
  catalogueSources,
  compileMessage,
  messageParts,
  createCatalogueSet,
  plainTextsFirst,
  LOCALES,
  isPluralNode,
  pluralForm,
  localeFromBrowser,
  resolveLocale,
  localeReady,
  setLocale,
  tn,
  useCatalogueSet,
} from '../../src/services/i18n'
import { ARTICLES } from '../../src/views/HelpView/articles'

type Tree = { [k: string]: string | Tree }
// a set of plural forms counts as one message: languages differ in the forms they need
function keys(tree: Tree, prefix = ''): string[] {
  return Object.entries(tree).flatMap(([k, v]) => (typeof v === 'string' || isPluralNode(v) ? [`${prefix}${k}`] : keys(v, `${prefix}${k}.`)))
}
const formsOf = (v: string | Tree): string[] => (typeof v === 'string' ? [v] : Object.values(v) as string[])
function placeholders(text: string): string[] {
  return [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()
}

const sources = (await catalogueSources()) as Record<string, Tree>

describe('message catalogues', () => {
  const en = buildCatalogue(sources.en, 'windows')
  const enKeys = keys(en).sort()

  it.each(LOCALES.filter((l) => l !== 'en'))('%s has exactly the English keys with the same placeholders', (locale) => {
    const cat = buildCatalogue(sources[locale], 'windows')
    expect(keys(cat).sort()).toEqual(enKeys)
    const flat = (t: Tree) => Object.fromEntries(keys(t).map((k) => [k, k.split('.').reduce<Tree | string>((n, p) => (n as Tree)[p], t)]))
    const a = flat(en)
    const b = flat(cat)
    for (const k of enKeys) {
      // every form of a plural message takes the placeholders of the English "other" form
      const want = placeholders(formsOf(a[k]).at(-1)!)
      for (const form of formsOf(b[k])) expect(placeholders(form), k).toEqual(want)
      if (typeof a[k] !== 'string') expect(typeof b[k], `${k} has plural forms in ${locale}`).toBe('object')
    }
  })

  it.each(LOCALES.flatMap((l) => [[l, 'macos'], [l, 'linux']]))('%s %s replacements name existing keys with the same placeholders', (locale, os) => {
    const block = ((sources[locale].platform as Tree)[os] ?? {}) as Record<string, string>
    const base = buildCatalogue(sources[locale], 'windows')
    for (const [key, text] of Object.entries(block)) {
      expect(enKeys, key).toContain(key)
      const was = key.split('.').reduce<Tree | string>((n, p) => (n as Tree)[p], base)
      if (typeof was === 'string') expect(placeholders(text), key).toEqual(placeholders(was))
    }
  })

  it.each(LOCALES)('%s has Linux words for every Windows word the English Linux block replaces', (locale) => {
    const en = Object.keys(((sources.en.platform as Tree).linux ?? {}) as Tree).sort()
    expect(Object.keys(((sources[locale].platform as Tree).linux ?? {}) as Tree).sort()).toEqual(en)
  })

  it.each(LOCALES)('%s on Linux names no Windows program file (.exe) anywhere', (locale) => {
    const walk = (n: Tree | string, at: string): string[] =>
      typeof n === 'string' ? (/\.exe\b/i.test(n) ? [at] : []) : Object.entries(n).flatMap(([k, v]) => walk(v as Tree | string, at ? `${at}.${k}` : k))
    expect(walk(buildCatalogue(sources[locale], 'linux') as Tree, '')).toEqual([])
  })

  // every text says something, and a count in a language that tells one from many has both forms
  it.each(LOCALES)('%s has no empty text and the plural forms its language uses', (locale) => {
    const empty: string[] = []
    const formsMissing: string[] = []
    const needed = [...new Set([0, 1, 2, 5, 21, 1000000].map((n) => pluralForm(locale, n)))]
    const walk = (n: Tree | string, at: string): void => {
      if (typeof n === 'string') {
        if (!n.trim()) empty.push(at)
      } else if (isPluralNode(n)) {
        for (const [form, text] of Object.entries(n)) if (!text.trim()) empty.push(`${at}.${form}`)
        for (const form of needed) if (!(form in n) && form !== 'many') formsMissing.push(`${at}.${form}`)
      } else for (const [k, v] of Object.entries(n)) walk(v as Tree | string, at ? `${at}.${k}` : k)
    }
    walk(sources[locale], '')
    expect({ empty, formsMissing }).toEqual({ empty: [], formsMissing: [] })
  })

  it('applies the macOS replacements only on macOS and never keeps the platform member', () => {
    const windowsBefore = JSON.stringify(buildCatalogue(sources.en, 'windows'))
    const mac = buildCatalogue(sources.en, 'macos') as Tree
    const other = buildCatalogue(sources.en, 'windows') as Tree
    expect(mac.platform).toBeUndefined()
    expect(other.platform).toBeUndefined()
    expect((mac.guide as Tree).rootLabel).toBe('This Mac')
    expect((other.guide as Tree).rootLabel).toBe('This PC')
    expect((mac.recycleBin as Tree).tabName).toBe('Trash')
    expect((other.recycleBin as Tree).tabName).toBe('Recycle Bin')
    expect((mac.chrome as Tree).commandsShortcut).toBe('⌘+⇧+P')
    expect((mac.contextMenu as Tree).reveal).toBe('Reveal in Finder')
    const linux = buildCatalogue(sources.en, 'linux') as Tree
    expect((linux.guide as Tree).rootLabel).toBe('Computer')
    expect((linux.recycleBin as Tree).tabName).toBe('Trash')
    expect((linux.contextMenu as Tree).reveal).toBe('Show in folder')
    // the source tree is left untouched, the branches the replacements share with it too
    expect(((sources.en.guide as Tree).rootLabel as string)).toBe('This PC')
    expect(JSON.stringify(buildCatalogue(sources.en, 'windows'))).toBe(windowsBefore)
  })

  it('sends no one on Linux to privacy settings that only other systems have', () => {
    for (const locale of Object.keys(sources)) {
      const voice = (buildCatalogue(sources[locale], 'linux') as Tree).voice as Tree
      const texts = [(voice.error as Tree).permission, (voice.selftest as Tree).permissionHint] as string[]
      // the other systems' texts lead through their settings ("Settings → Privacy → Microphone")
      for (const text of texts) expect(text, `${locale}: ${text}`).not.toContain('→')
    }
  })

  // Simplified Chinese writes 项目 for both an item and a project; in Traditional Chinese 專案 is only a
  // project and an item is 項目 ("replacing deletes the existing project" frightens for no reason)
  it('zh-TW says 專案 only where the English text speaks of a project', () => {
    const flat = (t: Tree | string, at = ''): [string, string][] =>
      typeof t === 'string' ? [[at, t]] : Object.entries(t).flatMap(([k, v]) => flat(v as Tree | string, at ? `${at}.${k}` : k))
    for (const os of ['linux', 'macos', 'windows'] as const) {
      const en = Object.fromEntries(flat(buildCatalogue(sources.en, os) as Tree))
      const wrong = flat(buildCatalogue(sources['zh-TW'], os) as Tree).filter(([k, v]) => v.includes('專案') && !/project/i.test(en[k] ?? ''))
      expect(wrong, os).toEqual([])
    }
  })

  // the journey checks the English step against the real list; the other languages and the article name the same group
  it('every language and the help article name the example work group the English walkthrough names', () => {
    const get = (locale: string) => (((sources[locale].tour as Tree).workGroups as Tree).rename as Tree).body as string
    const example = get('en').split('"')[1]
    expect(example).toBeTruthy()
    for (const locale of LOCALES) expect(get(locale), locale).toContain(example)
    expect(ARTICLES['work-groups']).toContain(example)
  })

  it('falls back to English for a key a locale lacks and interpolates named placeholders', () => {
    const set = createCatalogueSet('windows')
    const g = set.global as unknown as { locale: { value: string }; t: (k: string, p?: object) => string; setLocaleMessage: (l: string, m: object) => void }
    g.setLocaleMessage('fr', { nav: {} })
    g.locale.value = 'fr'
    expect(g.t('nav.settings')).toBe('Settings')
    g.locale.value = 'de'
    expect(g.t('taskCenter.running.other', { count: 3 })).toBe('3 laufen')
    expect(g.t('conflict.message', { name: 'a.txt' })).toBe('"a.txt" existiert in diesem Ordner bereits.')
  })
})

describe('plural forms', () => {
  it.each([
    ['en', 0, '0 folders · 0 files'],
    ['en', 1, '1 folder · 1 file'],
    ['en', 2, '2 folders · 2 files'],
    ['fr', 0, '0 dossier · 0 fichier'],
    ['fr', 1, '1 dossier · 1 fichier'],
    ['fr', 2, '2 dossiers · 2 fichiers'],
    ['de', 1, '1 Ordner · 1 Datei'],
    ['de', 5, '5 Ordner · 5 Dateien'],
    ['ja', 1, '1 個のフォルダー · 1 個のファイル'],
    ['zh-TW', 3, '3 個資料夾 · 3 個檔案'],
  ])('%s with %d entries', async (locale, n, want) => {
    useCatalogueSet(createCatalogueSet('windows'))
    setLocale(locale)
    await localeReady()
    expect(`${tn('navigator.status.folders', n)} · ${tn('navigator.status.files', n)}`).toBe(want)
  })

  it('fills other placeholders and falls back to "other" and to English', () => {
    const set = createCatalogueSet('windows')
    useCatalogueSet(set)
    const g = set.global as unknown as { setLocaleMessage: (l: string, m: object) => void }
    setLocale('en')
    expect(tn('navigator.drill.flatten', 1, { depth: 1 })).toBe('Flatten 1 level of subfolders')
    expect(tn('navigator.drill.flatten', 3, { depth: 3 })).toBe('Flatten 3 levels of subfolders')
    // French reads 1.5 as "one"; a message without that form answers with "other"
    g.setLocaleMessage('fr', { x: { n: { one: '{count} un', other: '{count} autres' }, m: { other: '{count} seulement' } } })
    setLocale('fr')
    expect(tn('x.n', 1.5)).toBe('1.5 un')
    expect(tn('x.m', 1)).toBe('1 seulement')
    // a key the locale lacks comes from English with its English forms
    expect(tn('navigator.status.files', 1)).toBe('1 file')
  })

  it('tells plural nodes from branches of messages', () => {
    expect(isPluralNode({ one: 'a', other: 'b' })).toBe(true)
    expect(isPluralNode({ other: 'b' })).toBe(true)
    expect(isPluralNode({ one: 'a' })).toBe(false)
    expect(isPluralNode({ other: 'b', title: 'c' })).toBe(false)
    expect(isPluralNode({ other: { deep: 'x' } })).toBe(false)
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

describe('message functions', () => {
  it('read every message of every catalogue exactly as the general message compiler does', () => {
    const flat = (t: Tree, prefix = ''): [string, string][] =>
      Object.entries(t).flatMap(([k, v]) => (typeof v === 'string' ? [[`${prefix}${k}`, v] as [string, string]] : flat(v, `${prefix}${k}.`)))
    for (const locale of LOCALES) {
      const messages = { [locale]: buildCatalogue(sources[locale], 'windows') }
      const options = { legacy: false, locale, missingWarn: false, fallbackWarn: false, warnHtmlMessage: false, messages } as const
      const general = createI18n(options).global as unknown as { t: (k: string, p: object) => string }
      const ours = createI18n({ ...options, messageCompiler: compileMessage as never }).global as unknown as { t: (k: string, p: object) => string }
      for (const [key, text] of flat(messages[locale] as Tree)) {
        const params = Object.fromEntries(placeholders(text).map((n) => [n, `<${n}:${n.length}>`]))
        expect(ours.t(key, params), `${locale} ${key}`).toBe(general.t(key, params))
      }
    }
  })

  it("give the templates' texts straight from the catalogue exactly as the composer does", () => {
    const set = createCatalogueSet('linux')
    const g = set.global as unknown as { locale: { value: string }; t: (k: string, p?: object) => string; setLocaleMessage: (l: string, m: object) => void }
    const fast = plainTextsFirst(set)
    const texts = (t: Tree, prefix = ''): [string, string][] =>
      Object.entries(t).flatMap(([k, v]) => (typeof v === 'string' ? [[`${prefix}${k}`, v] as [string, string]] : texts(v, `${prefix}${k}.`)))
    for (const locale of LOCALES) {
      g.locale.value = locale
      for (const [key, text] of texts(sources.en)) {
        const params = Object.fromEntries(placeholders(text).map((n) => [n, `<${n}>`]))
        expect(fast(key), `${locale} ${key}`).toBe(g.t(key))
        expect(fast(key, params), `${locale} ${key} with its placeholders`).toBe(g.t(key, params))
      }
    }
    // a key no catalogue holds, a path through a text, a member of every object, a branch
    const outcome = (f: () => string) => {
      try {
        return f()
      } catch (e) {
        return `throws ${(e as Error).message}`
      }
    }
    for (const key of ['no.such.key', 'nav.settings.more', 'constructor', 'toString', 'nav', ''])
      expect(outcome(() => fast(key)), key).toBe(outcome(() => g.t(key)))
    // a text the language lacks comes from English
    g.setLocaleMessage('fr', { nav: {} })
    g.locale.value = 'fr'
    expect(fast('nav.settings')).toBe('Settings')
  })

  it.each([
    ['plain text', ['plain text']],
    ['{count} of {total}', [{ named: 'count' }, ' of ', { named: 'total' }]],
    ["docs/{'{'}specs{'}'}/", ['docs/{specs}/']],
    ['{ name } left', [{ named: 'name' }, ' left']],
    ['', ['']],
  ])('cuts %j into its parts', (message, parts) => {
    expect(messageParts(message)).toEqual(parts)
  })
})
