// The language sizes are written in: the page's, as it changes. Only the decimal sign follows it
// ("1,5 KB" in German and French); the units stay those of 1024 everywhere the page shows a size.
let writtenIn = 'en'
export function setBytesLocale(locale: string): void {
  writtenIn = locale
}

const decimals = new Map<string, Intl.NumberFormat>()
function withDecimals(n: number, digits: number, locale: string): string {
  const key = `${locale}|${digits}`
  let f = decimals.get(key)
  if (!f) {
    f = new Intl.NumberFormat(locale, { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: false })
    decimals.set(key, f)
  }
  return f.format(n)
}

/** Byte sizes as the listing, Properties, the task center, the volumes and the status line show them. */
export function formatBytes(n: number, locale: string = writtenIn): string {
  if (typeof n !== 'number' || !Number.isFinite(n) || n < 0) return '0 B'
  if (n < 1024) return `${Math.round(n)} B`
  if (n < 1024 * 1024) return `${withDecimals(n / 1024, 1, locale)} KB`
  if (n < 1024 * 1024 * 1024) return `${withDecimals(n / (1024 * 1024), 1, locale)} MB`
  return `${withDecimals(n / (1024 * 1024 * 1024), 2, locale)} GB`
}
