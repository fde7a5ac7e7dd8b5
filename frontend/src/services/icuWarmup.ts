// The first date format, collator or number format a page makes loads the ICU data behind it:
// some 15 ms on the main thread, and at start that falls in the listing's first render. The data
// is shared by the whole web process, so a worker makes the same kinds of objects first, beside
// the page's own start, and the page finds the data loaded. Imported first by the entry, so the
// worker starts before the rest of the bundle runs.
if (typeof Worker !== 'undefined') {
  try {
    new Worker(new URL('./icuWarmup.worker.ts', import.meta.url))
  } catch {
    /* no worker: the page loads the data itself, as it would anyway */
  }
}
