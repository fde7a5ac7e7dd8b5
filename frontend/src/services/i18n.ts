import { createI18n, type I18n } from 'vue-i18n'
import en from '../locales/en'
import { setBytesLocale } from './bytes'

export const LOCALES = ['en', 'zh-CN', 'zh-TW', 'ja', 'de', 'fr'] as const
export type Locale = (typeof LOCALES)[number]

type Tree = { [key: string]: string | Tree }
type Module = { default: unknown }

// English is the fallback of every other catalogue and ships with the page; the others are
// fetched the first time their language is chosen, so a start parses one catalogue, not six.
const SOURCES: Partial<Record<Locale, Tree>> = { en: en as unknown as Tree }
const LOADERS: Record<Exclude<Locale, 'en'>, () => Promise<Module>> = {
  'zh-CN': () => import('../locales/zh-CN'),
  'zh-TW': () => import('../locales/zh-TW'),
  ja: () => import('../locales/ja'),
  de: () => import('../locales/de'),
  fr: () => import('../locales/fr'),
}
const loading = new Map<Locale, Promise<Tree>>()

/** One language's catalogue source, fetched once. */
export function loadCatalogueSource(locale: Locale): Promise<Tree> {
  const have = SOURCES[locale]
  if (have) return Promise.resolve(have)
  let pending = loading.get(locale)
  if (!pending) {
    pending = LOADERS[locale as Exclude<Locale, 'en'>]().then((m) => {
      const tree = m.default as Tree
      SOURCES[locale] = tree
      return tree
    })
    pending.catch(() => loading.delete(locale)) // a failed fetch is tried again next time
    loading.set(locale, pending)
  }
  return pending
}

// Sets a dotted key in a tree whose branches may be shared with the source: each branch on the
// key's way is copied once (`own` remembers the copies), every other branch stays shared.
function setPath(tree: Tree, own: Set<Tree>, dotted: string, value: string): void {
  const parts = dotted.split('.')
  let node = tree
  for (const p of parts.slice(0, -1)) {
    const next = node[p]
    if (typeof next !== 'object' || !own.has(next)) {
      const copy: Tree = typeof next === 'object' ? { ...next } : {}
      own.add(copy)
      node[p] = copy
    }
    node = node[p] as Tree
  }
  node[parts[parts.length - 1]] = value
}

/**
 * The system whose words a catalogue uses: the texts are written for Windows, and the
 * `platform.macos` and `platform.linux` blocks of a source replace those that differ.
 */
export type CatalogueOs = 'macos' | 'linux' | 'windows'

/** The system's words from the capability record's `os` (or a guess from the user agent). */
export function catalogueOs(os: string): CatalogueOs {
  return os === 'macos' || os === 'linux' ? os : 'windows'
}

/**
 * One locale's catalogue: the tree without its `platform` member, with the replacements of
 * the given system applied. The branches are shared with the source (nothing writes to a
 * catalogue): only those on the way to a replaced form are copied.
 */
export function buildCatalogue(source: Tree, os: CatalogueOs): Tree {
  const { platform, ...rest } = source
  const block = os !== 'windows' && platform && typeof platform === 'object' ? (platform as Tree)[os] : undefined
  if (!block || typeof block !== 'object') return rest
  const own = new Set<Tree>([rest])
  for (const [key, text] of Object.entries(block)) if (typeof text === 'string') setPath(rest, own, key, text)
  return rest
}

/** The catalogues of every language fetched so far. */
export function buildCatalogues(os: CatalogueOs): Partial<Record<Locale, Tree>> {
  const out: Partial<Record<Locale, Tree>> = {}
  for (const l of LOCALES) {
    const source = SOURCES[l]
    if (source) out[l] = buildCatalogue(source, os)
  }
  return out
}

/** Every language's catalogue source (fetches the ones not loaded yet). */
export async function catalogueSources(): Promise<Record<Locale, Tree>> {
  const all = await Promise.all(LOCALES.map((l) => loadCatalogueSource(l)))
  return Object.fromEntries(LOCALES.map((l, i) => [l, all[i]])) as Record<Locale, Tree>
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

// ---- messages ----
// The catalogues' message syntax is text with named placeholders ("{name}") and quoted literals
// ("{'{'}"); plural forms are objects of their own (see `tn`). Messages are turned into
// functions here, once per text, instead of by the general message compiler, which parses each
// text into a syntax tree on first use and weighs on the first render of every view.
interface MessageContext {
  type: string
  normalize: (parts: unknown[]) => unknown
  interpolate: (value: unknown) => unknown
  named: (key: string) => unknown
}
type Part = string | { named: string }
const compiled = new Map<string, (ctx: MessageContext) => unknown>()

/** The parts of a message: texts and named placeholders (a brace that is neither stays text). */
export function messageParts(message: string): Part[] {
  const parts: Part[] = []
  let text = ''
  const re = /\{\s*(?:([A-Za-z_][\w-]*)|'([^']*)')\s*\}/g
  let at = 0
  for (let m = re.exec(message); m; m = re.exec(message)) {
    text += message.slice(at, m.index)
    at = m.index + m[0].length
    if (m[1] === undefined) {
      text += m[2]
      continue
    }
    if (text) parts.push(text)
    text = ''
    parts.push({ named: m[1] })
  }
  text += message.slice(at)
  if (text || !parts.length) parts.push(text)
  return parts
}

export function compileMessage(message: unknown): (ctx: MessageContext) => unknown {
  const source = typeof message === 'string' ? message : String(message ?? '')
  let fn = compiled.get(source)
  if (fn) return fn
  const parts = messageParts(source)
  if (parts.length === 1 && typeof parts[0] === 'string') {
    const only = parts[0]
    fn = (ctx) => (ctx.type === 'text' ? only : ctx.normalize([only]))
  } else {
    fn = (ctx) => ctx.normalize(parts.map((p) => (typeof p === 'string' ? p : ctx.interpolate(ctx.named(p.named)))))
  }
  compiled.set(source, fn)
  return fn
}

// The system whose words each catalogue set carries.
const builtFor = new WeakMap<object, CatalogueOs>()

export function createCatalogueSet(os: CatalogueOs): I18n {
  const set = createI18n({
    legacy: false,
    globalInjection: true,
    locale: 'en',
    fallbackLocale: 'en',
    missingWarn: false,
    fallbackWarn: false,
    warnHtmlMessage: false,
    messageCompiler: compileMessage as never,
    messages: buildCatalogues(os) as never,
  }) as unknown as I18n
  builtFor.set(set, os)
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
  if (!current) current = createCatalogueSet('windows')
  return current
}

/** Rebuilds every catalogue with the given system's words (nothing to do when they already match). */
export function rebuildCatalogues(os: CatalogueOs): void {
  const set = catalogueSet()
  if (builtFor.get(set) === os) return
  builtFor.set(set, os)
  const all = buildCatalogues(os)
  for (const l of LOCALES) if (all[l]) composer().setLocaleMessage(l, all[l])
}

let wanted: Locale = 'en'
let switching: Promise<void> = Promise.resolve()

function showLocale(locale: Locale): void {
  // sizes take the language's decimal sign before anything is written again in it
  setBytesLocale(locale)
  composer().locale.value = locale
  if (typeof document !== 'undefined') document.documentElement.setAttribute('lang', locale)
}

/**
 * Switches the language. A catalogue not fetched yet is fetched first and the switch happens
 * when it arrives (unless another language was chosen meanwhile); `localeReady` waits for it.
 */
export function setLocale(setting: unknown): Locale {
  const locale = resolveLocale(setting)
  wanted = locale
  const set = catalogueSet()
  if (SOURCES[locale] && hasCatalogue(set, locale)) {
    showLocale(locale)
    switching = Promise.resolve()
    return locale
  }
  switching = loadCatalogueSource(locale).then(
    (source) => {
      if (current !== set) return
      if (!hasCatalogue(set, locale))
        (set.global as unknown as LooseComposer).setLocaleMessage(locale, buildCatalogue(source, builtFor.get(set) ?? 'windows'))
      if (wanted === locale) showLocale(locale)
    },
    () => undefined, // the catalogue could not be fetched: the current language stays
  )
  return locale
}

function hasCatalogue(set: CatalogueSet, locale: Locale): boolean {
  const messages = (set.global as unknown as { messages: { value: Record<string, unknown> } }).messages.value
  return !!messages[locale] && Object.keys(messages[locale] as object).length > 0
}

/** Settles once the language last chosen is showing (or could not be fetched). */
export function localeReady(): Promise<void> {
  return switching
}

/**
 * The templates' `$t`: a message without placeholders is read straight from the language's
 * catalogue (it is its own text), anything else, and a key the language lacks, goes through the
 * composer and its fall-backs. Nearly every text of the first screen is plain, so drawing it runs
 * none of the general translation path. Reads the language and the catalogue reactively, as the
 * composer does: a template re-renders when either changes.
 */
export function plainTextsFirst(set: CatalogueSet): (key: string, ...rest: unknown[]) => string {
  const g = set.global as unknown as {
    locale: { value: string }
    messages: { value: Record<string, unknown> }
    t: (key: string, ...rest: unknown[]) => string
  }
  return (key, ...rest) => {
    if (rest.length === 0 && typeof key === 'string') {
      let node: unknown = g.messages.value[g.locale.value]
      for (let at = 0; ; ) {
        if (!node || typeof node !== 'object') {
          node = undefined // the path ends early: not a message of this catalogue
          break
        }
        const dot = key.indexOf('.', at)
        const part = dot < 0 ? key.slice(at) : key.slice(at, dot)
        node = Object.prototype.hasOwnProperty.call(node, part) ? (node as Record<string, unknown>)[part] : undefined
        if (dot < 0) break
        at = dot + 1
      }
      if (typeof node === 'string' && !node.includes('{')) return node
    }
    return g.t(key, ...rest)
  }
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

/** The named placeholders of the text a key shows (the current catalogue's, else the English one). */
export function textPlaceholders(key: string): string[] {
  const c = catalogueSet().global as unknown as { te: (k: string, l?: string) => boolean; locale: { value: string }; getLocaleMessage: (l: string) => Tree }
  const locale = c.te(key) ? c.locale.value : 'en'
  let node: string | Tree | undefined = c.getLocaleMessage(locale)
  for (const part of key.split('.')) node = node && typeof node === 'object' ? node[part] : undefined
  if (typeof node !== 'string') return []
  return messageParts(node).flatMap((p) => (typeof p === 'string' ? [] : [p.named]))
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
