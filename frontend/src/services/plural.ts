// Counted texts. A counted key holds its forms as a block: `one` for the singular where the
// language has one, `other` for everything else ("{count} folder" / "{count} folders").
// The language's own plural rules pick the form; a form the catalogue lacks falls back to `other`.
import { catalogueSet, hasText, t } from './i18n'

export function pluralForm(locale: string, count: number): string {
  try {
    return new Intl.PluralRules(locale).select(count)
  } catch {
    return count === 1 ? 'one' : 'other'
  }
}

/** The counted text of `key` for `count`; `{count}` and the other params fill it. */
export function countText(key: string, count: number, params: Record<string, unknown> = {}): string {
  const locale = (catalogueSet().global as unknown as { locale: { value: string } }).locale.value
  const form = `${key}.${pluralForm(locale, count)}`
  return t(hasText(form) ? form : `${key}.other`, { ...params, count })
}
