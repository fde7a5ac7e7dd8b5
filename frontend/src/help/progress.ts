// Onboarding progress: tips dismissed and tours finished, kept in page storage.
import { reactive } from 'vue'

export const PROGRESS_KEY = 'vlr.help.progress.v1'
export const progress = reactive({ seen: [] as string[], done: [] as string[], loaded: false })
let memoryOnly = false

function texts(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []
}

export function loadProgress(): void {
  if (progress.loaded) return
  progress.loaded = true
  let raw: string | null
  try {
    raw = localStorage.getItem(PROGRESS_KEY)
  } catch {
    memoryOnly = true
    return
  }
  // A record that is not JSON counts as empty and is replaced by the next change; only a storage
  // that cannot be used keeps the progress in memory.
  let rec: unknown = null
  try {
    rec = raw ? JSON.parse(raw) : null
  } catch {
    rec = null
  }
  if (rec && typeof rec === 'object' && !Array.isArray(rec)) {
    const r = rec as Record<string, unknown>
    progress.seen = texts(r.seen)
    progress.done = texts(r.done)
  }
}

function save(): void {
  if (memoryOnly) return
  try {
    localStorage.setItem(PROGRESS_KEY, JSON.stringify({ seen: progress.seen, done: progress.done }))
  } catch {
    memoryOnly = true
  }
}

export function markSeen(entryId: string): void {
  loadProgress()
  if (!progress.seen.includes(entryId)) progress.seen.push(entryId)
  save()
}

export function markDone(tourId: string): void {
  loadProgress()
  if (!progress.done.includes(tourId)) progress.done.push(tourId)
  save()
}

export function resetProgress(): void {
  progress.seen = []
  progress.done = []
  try {
    localStorage.removeItem(PROGRESS_KEY)
  } catch {
    memoryOnly = true
  }
}
