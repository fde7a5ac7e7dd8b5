// Sizes and dates as the listing writes them.
export { formatBytes as formatSize } from '../services/bytes'

const dateFormats = new Map<string, Intl.DateTimeFormat>()

export function formatDate(ms: number | null, locale: string): string {
  if (ms === null || !Number.isFinite(ms)) return '—'
  let f = dateFormats.get(locale)
  if (!f) {
    f = new Intl.DateTimeFormat(locale, { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' })
    dateFormats.set(locale, f)
  }
  return f.format(ms)
}
