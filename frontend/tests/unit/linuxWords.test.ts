import { describe, expect, it } from 'vitest'
import { buildCatalogue, catalogueSources, LOCALES } from '../../src/services/i18n'

type Tree = { [k: string]: string | Tree }
const flat = (t: Tree, prefix = ''): [string, string][] =>
  Object.entries(t).flatMap(([k, v]) => (typeof v === 'string' ? [[prefix + k, v] as [string, string]] : flat(v, `${prefix}${k}.`)))

const sources = (await catalogueSources()) as Record<string, Tree>
// the views whose texts are read on this system, and words that are true only on a Mac
const VIEWS = ['update.', 'about.', 'discovery.', 'ai.', 'workGroups.', 'extensions.', 'providers.', 'toolRuntime.', 'knowledgePage.', 'help.', 'tour.']
const MAC_ONLY = /\bbrew\b|Finder|Spotlight|~\/Library|Application Support|\bMac\b|\/Volumes/

describe('texts on Linux', () => {
  it.each(LOCALES)('%s names no facility of a Mac in the views read here', (locale) => {
    const linux = buildCatalogue(sources[locale], 'linux') as Tree
    const wrong = flat(linux).filter(([k, v]) => VIEWS.some((p) => k.startsWith(p)) && MAC_ONLY.test(v))
    expect(wrong).toEqual([])
  })

  // locate is asked for names (its -b): a path typed into the search field finds nothing
  it.each([
    ['en', /path/i],
    ['de', /Pfad/],
    ['fr', /chemin/],
    ['ja', /パス/],
    ['zh-CN', /路径/],
    ['zh-TW', /路徑/],
  ])('%s asks the search for a name, not a path', (locale, pathWord) => {
    const discovery = (buildCatalogue(sources[locale], 'linux') as Tree).discovery as Tree
    expect([discovery.meta, discovery.placeholder].filter((t) => pathWord.test(t as string))).toEqual([])
  })

  // locate takes "*" and "?" as wildcards; the search escapes "[" and "]", so they find themselves
  it.each(LOCALES)('%s tells of the wildcards locate takes and no others', (locale) => {
    const tip = ((buildCatalogue(sources[locale], 'linux') as Tree).discovery as Tree).syntaxHint as string
    expect(tip).toMatch(/\*/)
    expect(tip).toMatch(/\?/)
    expect(tip).not.toMatch(/[[\]]/)
  })
})
