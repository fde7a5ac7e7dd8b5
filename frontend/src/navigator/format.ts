// Sizes and dates as the listing writes them.
export { formatBytes as formatSize } from '../services/bytes'

export function formatDate(ms: number | null, locale: string): string {
  if (ms === null || !Number.isFinite(ms)) return '—'
  return new Date(ms).toLocaleString(locale, { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' })
}
