// System icons and thumbnails for listed entries. Requests are gathered for a short moment and sent in
// batches, one batch after another, for the entries in or near the view only: each batch is cut from
// what is on screen when it is sent, so rows scrolled past quickly are never asked for.
import { reactive, toRaw } from 'vue'
import { invoke } from '../bridge/invoke'
import { isProvider } from './locations'

export const ICON_GATHER_MS = 40
export const ICON_BATCH = 40
export const THUMB_BATCH = 8
export const THUMB_MISS_MS = 120_000
export const THUMB_MISS_MAX = 4096
export const CACHE_MAX_PICTURES = 4096
export const CACHE_MAX_BYTES = 48 * 1024 * 1024
export const FAST_SCROLL_PX_PER_MS = 1.25
export const FAST_SCROLL_GAP_MS = 120
export const THUMB_RESUME_MS = 140

const IMAGE_EXT = new Set('png jpg jpeg jpe jfif gif bmp dib webp ico tif tiff heic heif avif svg'.split(' '))
const VIDEO_EXT = new Set('mp4 m4v mkv webm avi mov wmv flv mpeg mpg mpe ts m2ts 3gp 3g2'.split(' '))
const AUDIO_EXT = new Set('mp3 wav flac aac ogg oga opus m4a wma aif aiff mid midi'.split(' '))

/** The lower-cased extension of the last path component ("" for none; a leading dot does not count). */
export function extensionOf(path: string): string {
  const name = path.replace(/[/\\]+$/, '').split(/[/\\]/).pop() ?? ''
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : ''
}

export function mediaKind(path: string): 'image' | 'video' | null {
  const ext = extensionOf(path)
  return IMAGE_EXT.has(ext) ? 'image' : VIDEO_EXT.has(ext) ? 'video' : null
}

/** The view modes that show pictures large enough to be worth a thumbnail. */
export function isIconMode(mode: string): boolean {
  return mode.startsWith('icons')
}

/**
 * The application's own picture for entries the system cannot draw (provider locations), as a name of
 * the Icon component; null for local entries, which show their system icon.
 */
export function appPictureName(e: { path: string; kind: 'dir' | 'file'; providerKind?: string }): string | null {
  if (!isProvider(e.path)) return null
  if (e.providerKind === 'bookmark') return 'bookmark'
  if (e.kind === 'dir') {
    // a backend itself (dorq://id) or a folder inside one
    const rest = e.path.trim().replace(/^dorq:\/\//i, '').replace(/\?.*$/, '').replace(/\/+$/, '')
    return rest.includes('/') ? 'cloud' : 'provider'
  }
  const ext = extensionOf(e.path.replace(/\?.*$/, ''))
  if (IMAGE_EXT.has(ext)) return 'picture'
  if (AUDIO_EXT.has(ext)) return 'music'
  if (VIDEO_EXT.has(ext)) return 'video'
  return 'document'
}

/**
 * One entry the list shows: `y` is the middle of its row in list pixels; `stamp` what the entry
 * was as listed (see iconStamp), so that a picture is asked for again once it changed.
 */
export interface IconItem {
  path: string
  isDir: boolean
  y: number
  stamp?: string
}

/** An entry as its picture depends on it: a file that became a folder, or was rewritten, is drawn again. */
export function iconStamp(e: { kind: string; size?: number; modifiedMs?: number | null }): string {
  return `${e.kind}:${e.size ?? ''}:${e.modifiedMs ?? ''}`
}
/** What the list shows now: the picture size, whether thumbnails apply, the entries and the visible band. */
export interface IconView {
  size: number
  thumbnails: boolean
  items: IconItem[]
  top: number
  height: number
}
interface IconRequest {
  path: string
  size: number
  thumb: boolean
  key: string
}
type IconAnswer = { dataUrl?: unknown; thumbMiss?: unknown }

export interface IconLoaderDeps {
  call: (paths: string[], size: number, preferThumbnail: boolean) => Promise<unknown>
  /** Runs the callback with the next animation frame. */
  frame: (cb: () => void) => void
  now: () => number
}

const iconKey = (size: number, path: string, stamp = '') => (stamp ? `${size}|${path}|${stamp}` : `${size}|${path}`)

export function createIconLoader(deps: IconLoaderDeps) {
  /** Received pictures by "size|path". */
  const cache = reactive(new Map<string, string>())
  let cacheBytes = 0
  /** Keys answered without a picture since the last navigation: not asked again until then. */
  const misses = new Set<string>()
  /** Paths that have no thumbnail, until the time given. */
  const noThumb = new Map<string, number>()
  const inFlight = new Set<string>()
  let source: () => IconView = () => ({ size: 16, thumbnails: false, items: [], top: 0, height: 0 })
  let timer: ReturnType<typeof setTimeout> | null = null
  let running = false
  let generation = 0

  // ---- the list must be on screen first: two animation frames after a navigation ----
  let ready = false
  let waitingPaint = false
  let paintToken = 0
  function awaitPaint() {
    waitingPaint = true
    const token = ++paintToken
    deps.frame(() =>
      deps.frame(() => {
        if (token !== paintToken) return
        waitingPaint = false
        ready = true
        schedule()
      }),
    )
  }

  function schedule(): void {
    if (!ready) {
      if (!waitingPaint) awaitPaint()
      return
    }
    if (!timer && !running) timer = setTimeout(() => void flush(), ICON_GATHER_MS)
  }

  // ---- fast scrolling pauses thumbnails ----
  let paused = false
  let resumeTimer: ReturnType<typeof setTimeout> | null = null
  let lastScroll: { top: number; at: number } | null = null
  function noteScroll(top: number): void {
    const at = deps.now()
    const last = lastScroll
    lastScroll = { top, at }
    if (last) {
      const dt = at - last.at
      const dist = Math.abs(top - last.top)
      if (dt < FAST_SCROLL_GAP_MS && dist > 0 && dist >= FAST_SCROLL_PX_PER_MS * Math.max(dt, 0)) paused = true
    }
    if (paused) {
      if (resumeTimer) clearTimeout(resumeTimer)
      resumeTimer = setTimeout(() => {
        resumeTimer = null
        paused = false
        schedule()
      }, THUMB_RESUME_MS)
    }
    schedule()
  }

  function hasNoThumb(path: string, at: number): boolean {
    const until = noThumb.get(path)
    if (until === undefined) return false
    if (until > at) return true
    noThumb.delete(path)
    return false
  }
  function markNoThumb(path: string) {
    const at = deps.now()
    noThumb.delete(path)
    if (noThumb.size >= THUMB_MISS_MAX) for (const [p, until] of noThumb) if (until <= at) noThumb.delete(p)
    while (noThumb.size >= THUMB_MISS_MAX) noThumb.delete(noThumb.keys().next().value as string)
    noThumb.set(path, at + THUMB_MISS_MS)
  }

  /** Requests still to make, entries nearest the middle of the view first, plain icons before thumbnails. */
  function wanted(view: IconView): IconRequest[] {
    const at = deps.now()
    const margin = view.height / 2
    const mid = view.top + view.height / 2
    const near = view.items
      .map((item, n) => ({ item, n, d: Math.abs(item.y - mid) }))
      .filter(({ item, d }) => d <= view.height / 2 + margin && !isProvider(item.path))
      .sort((a, b) => a.d - b.d || a.n - b.n)
    const plain: IconRequest[] = []
    const thumbs: IconRequest[] = []
    for (const { item } of near) {
      const key = iconKey(view.size, item.path, item.stamp)
      if (cache.has(key) || received.has(key) || misses.has(key) || inFlight.has(key)) continue
      const thumb = view.thumbnails && !item.isDir && mediaKind(item.path) !== null && !hasNoThumb(item.path, at)
      ;(thumb ? thumbs : plain).push({ path: item.path, size: view.size, thumb, key })
    }
    return [...plain, ...thumbs]
  }

  /** The next batch: one size and one kind of request; thumbnails only when no plain icon waits. */
  function nextBatch(queue: IconRequest[]): IconRequest[] {
    const open = paused ? queue.filter((r) => !r.thumb) : queue
    const first = open[0]
    if (!first) return []
    const same = open.filter((r) => r.size === first.size && r.thumb === first.thumb)
    return same.slice(0, first.thumb ? THUMB_BATCH : ICON_BATCH)
  }

  async function flush() {
    timer = null
    running = true
    const my = generation
    try {
      for (;;) {
        if (my !== generation || !ready) return
        const batch = nextBatch(wanted(source()))
        if (!batch.length) return
        for (const r of batch) inFlight.add(r.key)
        let answer: unknown = null
        try {
          answer = await deps.call(
            batch.map((r) => r.path),
            batch[0].size,
            batch[0].thumb,
          )
        } catch {
          // the entries keep their placeholders
        }
        for (const r of batch) inFlight.delete(r.key)
        if (my !== generation) return
        take(batch, Array.isArray(answer) ? (answer as IconAnswer[]) : [])
      }
    } finally {
      running = false
      if (my !== generation) schedule()
    }
  }

  // the answer holds one record per path, in the order asked
  function take(batch: IconRequest[], answer: IconAnswer[]) {
    batch.forEach((r, i) => {
      const a = answer[i]
      const url = typeof a?.dataUrl === 'string' && a.dataUrl ? a.dataUrl : null
      if (url) received.set(r.key, url)
      else if (r.thumb && a?.thumbMiss === 'none') markNoThumb(r.path)
      else {
        if (misses.size >= 4 * CACHE_MAX_PICTURES) misses.clear()
        misses.add(r.key)
      }
    })
    if (received.size) showNextFrame()
  }

  // pictures that arrived, put on screen together once per animation frame
  const received = new Map<string, string>()
  let frameAsked = false
  function showNextFrame() {
    if (frameAsked) return
    frameAsked = true
    deps.frame(() => {
      frameAsked = false
      for (const [key, url] of received) put(key, url)
      received.clear()
    })
  }

  function put(key: string, url: string) {
    const raw = toRaw(cache)
    const old = raw.get(key)
    if (old !== undefined) {
      cacheBytes -= old.length
      cache.delete(key)
    }
    cache.set(key, url)
    cacheBytes += url.length
    if (raw.size <= CACHE_MAX_PICTURES && cacheBytes <= CACHE_MAX_BYTES) return
    // full: pictures not on screen go first, the oldest of them first; then the oldest of the rest
    const view = source()
    const shown = new Set(view.items.map((i) => iconKey(view.size, i.path, i.stamp)))
    const over = () => raw.size > CACHE_MAX_PICTURES || cacheBytes > CACHE_MAX_BYTES
    for (const pass of [false, true]) {
      for (const k of [...raw.keys()]) {
        if (!over()) return
        if (k === key || (!pass && shown.has(k))) continue
        cacheBytes -= raw.get(k)!.length
        cache.delete(k)
      }
    }
  }

  /** Drops the requests not yet sent (navigation, a change of view mode, reloading the window). */
  function clearPending(): void {
    generation++
    if (timer) clearTimeout(timer)
    timer = null
    misses.clear()
    ready = false
    awaitPaint()
  }

  return {
    cache,
    cacheBytes: () => cacheBytes,
    setSource(fn: () => IconView) {
      source = fn
    },
    schedule,
    noteScroll,
    clearPending,
    thumbnailsPaused: () => paused,
    /** Asks once for plain icons of paths outside the list (search hits): cached like the rest. */
    async loadPlain(paths: string[], size: number): Promise<void> {
      const open = paths.filter((p) => !cache.has(iconKey(size, p)) && !misses.has(iconKey(size, p)))
      if (!open.length) return
      const answer = await deps.call(open, size, false).catch(() => null)
      const list = Array.isArray(answer) ? (answer as IconAnswer[]) : []
      open.forEach((p, i) => {
        const url = list[i]?.dataUrl
        if (typeof url === 'string' && url) put(iconKey(size, p), url)
        else misses.add(iconKey(size, p))
      })
    },
  }
}

const frame = (cb: () => void) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => cb()) : setTimeout(cb, 16))
const loader = createIconLoader({
  call: (paths, size, preferThumbnail) => invoke('shell_icon_get_many', { paths, size, preferThumbnail }),
  frame,
  now: () => (typeof performance !== 'undefined' ? performance.now() : Date.now()),
})

/** Received pictures by "size|path" ("size|path|stamp" for listed entries). */
export const iconCache = loader.cache
export const iconUrl = (size: number, path: string, stamp?: string): string | null => iconCache.get(iconKey(size, path, stamp)) ?? null
/** What the list shows now; read each time a batch is cut. */
export const setIconSource = loader.setSource
export const scheduleIcons = loader.schedule
/** The list's scroll offset, from every scroll event. */
export const noteIconScroll = loader.noteScroll
export const clearPendingIcons = loader.clearPending
export const loadPlainIcons = loader.loadPlain
