// Loads the ICU data for dates, sorting and numbers into the web process (see icuWarmup.ts),
// then ends. The page's language is not known yet; the data for one language covers most of
// what the others need.
const now = Date.now()
for (const locale of new Set([navigator.language, 'en'])) {
  try {
    new Intl.DateTimeFormat(locale, { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' }).format(now)
    new Intl.Collator(locale, { sensitivity: 'base', numeric: true }).compare('a2', 'a10')
    new Intl.NumberFormat(locale).format(1234.5)
  } catch {
    /* an unknown language tag: the next one still warms the shared data */
  }
}
self.close()
