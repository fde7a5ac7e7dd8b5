import { describe, expect, it } from 'vitest'
import { localeReady, setLocale } from '../../src/services/i18n'
import { pluralForm, tn as countText } from '../../src/services/i18n'

describe('counted texts', () => {
  it.each([
    ['en', 0, '0 folders'],
    ['en', 1, '1 folder'],
    ['en', 2, '2 folders'],
    ['de', 1, '1 Ordner'],
    ['fr', 0, '0 dossier'],
    ['fr', 1, '1 dossier'],
    ['fr', 3, '3 dossiers'],
    ['zh-CN', 1, '1 个文件夹'],
    ['ja', 5, '5 フォルダー'],
  ])('%s with %i reads %s', async (locale, count, text) => {
    setLocale(locale)
    await localeReady()
    expect(countText('discovery.blacklistCount', count)).toBe(text)
  })

  it('follows the language rules and falls back to the general form', () => {
    expect(pluralForm('en', 1)).toBe('one')
    expect(pluralForm('zh-CN', 1)).toBe('other')
    expect(pluralForm('not a locale!', 1)).toBe('one')
    setLocale('en')
    expect(countText('discovery.blacklistCount', 1.5)).toBe('1.5 folders')
  })
})
