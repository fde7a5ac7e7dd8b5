// Texts of contributed palette entries, translated when first needed and again only after the
// language changes: a pack may contribute thousands, and opening the palette shows a few.
import { catalogueSet, t } from '../services/i18n'
import { searchEntries, type RawContributions } from '../shell/contributions'

type Tree = { [k: string]: unknown }
interface Messages {
  getLocaleMessage: (locale: string) => Tree
}

function lookup(tree: Tree | undefined, key: string): unknown {
  let node: unknown = tree
  for (const part of key.split('.')) {
    if (!node || typeof node !== 'object') return undefined
    node = (node as Tree)[part]
  }
  return node
}

// A plain message needs no formatting; anything with placeholders, links or plural
// forms goes through the catalogue's own translation.
const PLAIN = /^[^{}@|]*$/

/** The text of `key` as the catalogue's translation gives it, without its cost for plain texts and missing keys. */
export function labelText(key: string): string {
  const g = catalogueSet().global as unknown as Messages & { locale: { value: string } }
  for (const locale of [String(g.locale.value), 'en']) {
    const v = lookup(g.getLocaleMessage(locale), key)
    if (v === undefined) continue
    return typeof v === 'string' && PLAIN.test(v) ? v : t(key)
  }
  return key
}

/** The catalogue text of `key`, computed on first use and kept while the language stays. */
export function lazyLabel(key: string): () => string {
  let set: unknown = null
  let locale = ''
  let text = ''
  return () => {
    const s = catalogueSet()
    const l = String((s.global.locale as unknown as { value: string }).value)
    if (s !== set || l !== locale) {
      set = s
      locale = l
      text = labelText(key)
    }
    return text
  }
}

export interface ExtensionEntry {
  id: string
  readonly label: string
  keywords: string[]
  route: string
}

let extensionMemo: { of: RawContributions; list: ExtensionEntry[] } | null = null

/** The contributed search entries, built once per set of contributions. */
export function extensionEntries(c: RawContributions): ExtensionEntry[] {
  if (extensionMemo?.of !== c) {
    const list = searchEntries(c).map((e) => {
      const label = lazyLabel(e.labelKey)
      return {
        id: e.id,
        get label() {
          return label()
        },
        keywords: e.keywords,
        route: e.route,
      }
    })
    extensionMemo = { of: c, list }
  }
  return extensionMemo.list
}

const texts = new Map<string, string>()
let textsOf: unknown = null

/** A fixed text of the palette's own (no placeholders), looked up once per language. */
export function paletteText(key: string): string {
  const s = catalogueSet()
  const locale = String((s.global.locale as unknown as { value: string }).value)
  if (textsOf !== s) {
    texts.clear()
    textsOf = s
  }
  const k = `${locale}\u0000${key}`
  let v = texts.get(k)
  if (v === undefined) texts.set(k, (v = labelText(key)))
  return v
}
