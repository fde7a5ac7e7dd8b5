import { reactive } from 'vue'

export type ToastKind = 'success' | 'info' | 'error'
export interface Toast {
  id: number
  message: string
  kind: ToastKind
}

const MAX_TOASTS = 4
export const DEFAULT_TOAST_MS: Record<ToastKind, number> = { success: 2800, info: 2800, error: 8000 }

interface Timer {
  handle: ReturnType<typeof setTimeout> | null
  remaining: number
  startedAt: number
}

let nextId = 1
export const toasts = reactive<Toast[]>([])
const timers = new Map<number, Timer>()

function arm(id: number, ms: number) {
  const timer: Timer = { handle: null, remaining: ms, startedAt: Date.now() }
  timer.handle = setTimeout(() => dismissToast(id), ms)
  timers.set(id, timer)
}

export function showToast(message: string, kind: ToastKind = 'info', durationMs?: number): number | null {
  const text = String(message ?? '').trim()
  if (!text) return null
  const id = nextId++
  toasts.push({ id, message: text, kind })
  while (toasts.length > MAX_TOASTS) {
    const old = toasts.shift()!
    clearTimer(old.id)
  }
  const ms = durationMs ?? DEFAULT_TOAST_MS[kind]
  if (ms > 0) arm(id, ms)
  return id
}

function clearTimer(id: number) {
  const t = timers.get(id)
  if (t?.handle) clearTimeout(t.handle)
  timers.delete(id)
}

export function dismissToast(id: number): void {
  clearTimer(id)
  const i = toasts.findIndex((t) => t.id === id)
  if (i >= 0) toasts.splice(i, 1)
}

export function pauseToast(id: number): void {
  const t = timers.get(id)
  if (!t || !t.handle) return
  clearTimeout(t.handle)
  t.handle = null
  t.remaining = Math.max(0, t.remaining - (Date.now() - t.startedAt))
}

export function resumeToast(id: number): void {
  const t = timers.get(id)
  if (!t || t.handle) return
  t.startedAt = Date.now()
  t.handle = setTimeout(() => dismissToast(id), t.remaining)
}

export const toast = {
  success: (m: string, ms?: number) => showToast(m, 'success', ms),
  info: (m: string, ms?: number) => showToast(m, 'info', ms),
  error: (m: string, ms?: number) => showToast(m, 'error', ms),
}
