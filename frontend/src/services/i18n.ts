import { createI18n, type I18n } from 'vue-i18n'
import en from '../locales/en'
import de from '../locales/de'
import fr from '../locales/fr'
import ja from '../locales/ja'
import zhCN from '../locales/zh-CN'
import zhTW from '../locales/zh-TW'

export const LOCALES = ['en', 'zh-CN', 'zh-TW', 'ja', 'de', 'fr'] as const
export type Locale = (typeof LOCALES)[number]

type Tree = { [key: string]: string | Tree }
const SOURCES: Record<Locale, Tree> = {
  en: en as unknown as Tree,
  'zh-CN': zhCN as unknown as Tree,
  'zh-TW': zhTW as unknown as Tree,
  ja: ja as unknown as Tree,
  de: de as unknown as Tree,
  fr: fr as unknown as Tree,
}

function clone(tree: Tree): Tree {
  const out: Tree = {}
  for (const [k, v] of Object.entries(tree)) out[k] = typeof v === 'string' ? v : clone(v)
  return out
}

function setPath(tree: Tree, dotted: string, value: string): void {
  const parts = dotted.split('.')
  let node = tree
  for (const p of parts.slice(0, -1)) {
    const next = node[p]
    if (typeof next !== 'object') node[p] = {}
    node = node[p] as Tree
  }
  node[parts[parts.length - 1]] = value
}

/**
 * One locale's catalogue: the tree without its `platform` member, with the macOS replacements
 * applied on macOS. Without replacements the branches are shared with the source (nothing
 * writes to a catalogue), so only the macOS form pays for a deep copy.
 */
export function buildCatalogue(source: Tree, mac: boolean): Tree {
  const { platform, ...rest } = source
  const macos = mac && platform && typeof platform === 'object' ? (platform as Tree).macos : undefined
  if (!macos || typeof macos !== 'object') return rest
  const tree = clone(rest)
  for (const [key, text] of Object.entries(macos)) if (typeof text === 'string') setPath(tree, key, text)
  return tree
}

export function buildCatalogues(mac: boolean): Record<Locale, Tree> {
  const out = {} as Record<Locale, Tree>
  for (const l of LOCALES) out[l] = buildCatalogue(SOURCES[l], mac)
  return out
}

export function catalogueSources(): Record<Locale, Tree> {
  return SOURCES
}

/** The locale a browser language list selects for the setting "system". */
export function localeFromBrowser(langs: readonly string[]): Locale {
  for (const raw of langs) {
    const l = String(raw).toLowerCase()
    if (l.startsWith('zh')) return /tw|hk|mo|hant/.test(l) ? 'zh-TW' : 'zh-CN'
    if (l.startsWith('ja')) return 'ja'
    if (l.startsWith('de')) return 'de'
    if (l.startsWith('fr')) return 'fr'
    if (l.startsWith('en')) return 'en'
  }
  return 'en'
}

function browserLanguages(): string[] {
  if (typeof navigator === 'undefined') return []
  if (navigator.languages && navigator.languages.length) return [...navigator.languages]
  return navigator.language ? [navigator.language] : []
}

/** Resolves the `core.language` value: a supported locale unchanged, "system" from the browser, anything else "en". */
export function resolveLocale(setting: unknown, langs: readonly string[] = browserLanguages()): Locale {
  if (setting === 'system') return localeFromBrowser(langs)
  return (LOCALES as readonly unknown[]).includes(setting) ? (setting as Locale) : 'en'
}

// Whether each catalogue set carries the macOS replacements.
const builtForMac = new WeakMap<object, boolean>()

export function createCatalogueSet(mac: boolean): I18n {
  const set = createI18n({
    legacy: false,
    globalInjection: true,
    locale: 'en',
    fallbackLocale: 'en',
    missingWarn: false,
    fallbackWarn: false,
    warnHtmlMessage: false,
    messages: buildCatalogues(mac) as never,
  }) as unknown as I18n
  builtForMac.set(set, mac)
  return set
}

interface LooseComposer {
  t: (key: string, params: Record<string, unknown>) => string
  locale: { value: string }
  setLocaleMessage: (locale: string, messages: unknown) => void
}
function composer(): LooseComposer {
  return catalogueSet().global as unknown as LooseComposer
}

export type CatalogueSet = I18n
let current: CatalogueSet | null = null

export function useCatalogueSet(set: CatalogueSet): void {
  current = set
}

export function catalogueSet(): CatalogueSet {
  if (!current) current = createCatalogueSet(false)
  return current
}

/** Rebuilds every catalogue with or without the macOS replacements (nothing to do when they already match). */
export function rebuildCatalogues(mac: boolean): void {
  const set = catalogueSet()
  if (builtForMac.get(set) === mac) return
  builtForMac.set(set, mac)
  const all = buildCatalogues(mac)
  for (const l of LOCALES) composer().setLocaleMessage(l, all[l])
}

export function setLocale(setting: unknown): Locale {
  const locale = resolveLocale(setting)
  composer().locale.value = locale
  if (typeof document !== 'undefined') document.documentElement.setAttribute('lang', locale)
  return locale
}

/** Translates outside components. */
export function t(key: string, params?: Record<string, unknown>): string {
  return composer().t(key, params ?? {})
}

/** Whether the current catalogue (or the English one) holds this key. */
export function hasText(key: string): boolean {
  const c = catalogueSet().global as unknown as { te: (k: string, l?: string) => boolean }
  return c.te(key) || c.te(key, 'en')
}

/** The catalogue's text for the key, or the fallback when the catalogue has none. */
export function textOr(key: string, fallback: string, params?: Record<string, unknown>): string {
  return hasText(key) ? t(key, params) : fallback
}

// ---- plural forms ----
// A message that depends on a number is a small object of plural forms under its key,
//   files: { one: '{count} file', other: '{count} files' }
// with the forms the language needs (CLDR names: zero, one, two, few, many, other; "other"
// always present, and the only one in languages without plurals). `tn` picks the form by the
// language's plural rules and fills {count} and any other placeholders.

export const PLURAL_FORMS = ['zero', 'one', 'two', 'few', 'many', 'other'] as const

/** Whether a catalogue node is a set of plural forms rather than a branch of messages. */
export function isPluralNode(node: unknown): node is Record<string, string> {
  if (!node || typeof node !== 'object') return false
  const keys = Object.keys(node)
  return keys.includes('other') && keys.every((k) => (PLURAL_FORMS as readonly string[]).includes(k) && typeof (node as Tree)[k] === 'string')
}

const pluralRules = new Map<string, Intl.PluralRules>()

/** The plural form a language uses for a number ("one", "few", "other", ...). */
export function pluralForm(locale: string, count: number): string {
  let rules = pluralRules.get(locale)
  if (!rules) {
    try {
      rules = new Intl.PluralRules(locale)
    } catch {
      return count === 1 ? 'one' : 'other' // not a language tag the engine knows
    }
    pluralRules.set(locale, rules)
  }
  return rules.select(count)
}

/**
 * Translates a message with plural forms for `count`; the form "other" stands in for a missing
 * one, and a message the language lacks comes from the English catalogue with English rules.
 */
export function tn(key: string, count: number, params?: Record<string, unknown>): string {
  const c = composer()
  const te = (catalogueSet().global as unknown as { te: (k: string, l?: string) => boolean }).te
  const full = { count, ...params }
  const locale = te(`${key}.other`) ? c.locale.value : 'en'
  const form = pluralForm(locale, count)
  const chosen = te(`${key}.${form}`, locale) ? `${key}.${form}` : `${key}.other`
  return locale === c.locale.value ? c.t(chosen, full) : (c.t as unknown as (k: string, p: object, o: object) => string)(chosen, full, { locale })
}
