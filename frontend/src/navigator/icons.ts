// System icons for listed entries, asked for in batches for the rows in view only: the gather
// timer reads what is on screen when it fires, so rows scrolled past quickly are never asked for.
import { reactive } from 'vue'
import { invoke } from '../bridge/invoke'

export const ICON_GATHER_MS = 40
export const ICON_BATCH = 40
const CACHE_MAX = 4096

/** Received pictures by "size|path" (null: the system has none). */
export const iconCache = reactive(new Map<string, string | null>())
let source: () => { paths: string[]; size: number } = () => ({ paths: [], size: 16 })
let timer: ReturnType<typeof setTimeout> | null = null
let running = false
let generation = 0

/** What is on screen now: paths nearest to the middle of the view first, and the icon size. */
export function setIconSource(fn: typeof source): void {
  source = fn
}

export function scheduleIcons(): void {
  if (!timer && !running) timer = setTimeout(() => void flush(), ICON_GATHER_MS)
}

async function flush() {
  timer = null
  running = true
  const my = generation
  try {
    for (;;) {
      const { paths, size } = source()
      const batch = paths.filter((p) => !asked.has(`${size}|${p}`) && !iconCache.has(`${size}|${p}`)).slice(0, ICON_BATCH)
      if (!batch.length || my !== generation) return
      const answer = await invoke<Record<string, { dataUrl?: string | null }>>('shell_icon_get_many', { paths: batch, size, preferThumbnail: false }).catch(
        () => ({}) as Record<string, { dataUrl?: string | null }>,
      )
      if (my !== generation) return
      // requested and not asked again; put on screen with the next frame
      for (const p of batch) {
        const key = `${size}|${p}`
        const url = answer?.[p]?.dataUrl ?? null
        received.set(key, url)
        if (asked.size >= 4 * CACHE_MAX) asked.clear()
        asked.add(key)
      }
      showNextFrame()
    }
  } finally {
    running = false
    if (my !== generation) scheduleIcons()
  }
}

// pictures that arrived, put on screen together once per animation frame
const received = new Map<string, string | null>()
/** Keys answered already (with or without a picture): not asked again. */
const asked = new Set<string>()
let frameAsked = false
function showNextFrame() {
  if (frameAsked) return
  frameAsked = true
  const raf = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (cb: () => void) => setTimeout(cb, 16)
  raf(() => {
    frameAsked = false
    for (const [key, url] of received) {
      if (url !== null) iconCache.set(key, url)
      while (iconCache.size > CACHE_MAX) iconCache.delete(iconCache.keys().next().value as string)
    }
    received.clear()
  })
}

/** Drops the requests not yet sent (navigation, a change of view mode). */
export function clearPendingIcons(): void {
  generation++
  if (timer) clearTimeout(timer)
  timer = null
  scheduleIcons()
}
