// Texts of contributed palette entries, translated when first needed and again only after the
// language changes: a pack may contribute thousands, and opening the palette shows a few.
import { toRaw } from 'vue'
import { catalogueSet, t } from '../services/i18n'
import { knownPaths, searchEntryOf, type RawContributions } from '../shell/contributions'
import { LazyItems, type Items } from './items'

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

interface Epoch {
  set: unknown
  locale: string
  tree: unknown
  en: unknown
  /** Plain copies of the catalogues' trees, read without reactive tracking. */
  trees: Tree[]
  token: object
}
let epoch: Epoch | null = null

function currentEpoch(): Epoch {
  const s = catalogueSet()
  const g = s.global as unknown as Messages & { locale: { value: string } }
  const locale = String(g.locale.value)
  const tree = g.getLocaleMessage(locale)
  const en = g.getLocaleMessage('en')
  if (!epoch || epoch.set !== s || epoch.locale !== locale || epoch.tree !== tree || epoch.en !== en) {
    epoch = { set: s, locale, tree, en, trees: [toRaw(tree), toRaw(en)], token: {} }
  }
  return epoch
}

/** A token that changes whenever the texts of catalogue keys may change (another language or catalogue). */
export function textEpoch(): object {
  return currentEpoch().token
}

/** The text of `key` as the catalogue's translation gives it, without its cost for plain texts and missing keys. */
export function labelText(key: string): string {
  for (const tree of currentEpoch().trees) {
    const v = lookup(tree, key)
    if (v === undefined) continue
    return typeof v === 'string' && PLAIN.test(v) ? v : t(key)
  }
  return key
}

/**
 * A catalogue text kept by its holder: computed on first use and again only after the language
 * changes. Palette entries extend it; building thousands of them costs one small object each.
 */
export class KeptLabel {
  private token: object | null = null
  private text = ''
  constructor(readonly labelKey: string) {}
  protected labelOf(): string {
    const now = textEpoch()
    if (now !== this.token) {
      this.token = now
      this.text = labelText(this.labelKey)
    }
    return this.text
  }
}

export interface ExtensionEntry {
  id: string
  readonly label: string
  keywords: string[]
  route: string
}

class ContributedEntry extends KeptLabel implements ExtensionEntry {
  constructor(
    readonly id: string,
    labelKey: string,
    readonly keywords: string[],
    readonly route: string,
  ) {
    super(labelKey)
  }
  get label(): string {
    return this.labelOf()
  }
}

let extensionMemo: { of: RawContributions; items: LazyItems<ExtensionEntry> } | null = null

/** The contributed search entries, made once per set of contributions, as far as they are asked for. */
export function extensionItems(c: RawContributions): Items<ExtensionEntry> {
  if (extensionMemo?.of !== c) {
    const known = knownPaths(c)
    const items = new LazyItems<ExtensionEntry>(c.search, (raw) => {
      const e = searchEntryOf(raw, known)
      return e && new ContributedEntry(e.id, e.labelKey, e.keywords, e.route)
    })
    extensionMemo = { of: c, items }
  }
  return extensionMemo.items
}

/** Every contributed search entry, built once per set of contributions. */
export function extensionEntries(c: RawContributions): readonly ExtensionEntry[] {
  return extensionItems(c).all()
}

const texts = new Map<string, string>()
let textsOf: object | null = null

/** A fixed text of the palette's own (no placeholders), looked up once per language. */
export function paletteText(key: string): string {
  const now = textEpoch()
  if (textsOf !== now) {
    texts.clear()
    textsOf = now
  }
  let v = texts.get(key)
  if (v === undefined) texts.set(key, (v = labelText(key)))
  return v
}
