// Start-up marks and the performance probe.
const t0 = typeof performance !== 'undefined' ? performance.now() : Date.now()

export interface StartupMark {
  label: string
  ms: number
}

export const startupMarks: StartupMark[] = []
const probeLines: string[] = []
const baselineSpans: { name: string; ms: number; detail?: Record<string, unknown> }[] = []
let recordSpans = false

// The probe switches live in local storage; reading it on every mark and span costs more than
// the spans measure, so a switch is read again at most once a second.
const flags = new Map<string, { on: boolean; at: number }>()

function flag(key: string): boolean {
  const at = Date.now()
  const hit = flags.get(key)
  if (hit && at - hit.at < 1000) return hit.on
  let on = false
  try {
    on = localStorage.getItem(key) === '1'
  } catch {
    on = false
  }
  flags.set(key, { on, at })
  return on
}

function now(): number {
  return (typeof performance !== 'undefined' ? performance.now() : Date.now()) - t0
}

export function mark(label: string): void {
  if (typeof performance !== 'undefined') performance.mark?.(label)
  const ms = now()
  startupMarks.push({ label, ms })
  if (flag('vlr.startupTiming')) console.log(`[VLR_startup] +${ms.toFixed(1)}ms ${label}`)
}

export function startRecordingSpans(): void {
  recordSpans = true
}

export function recordedSpans() {
  return baselineSpans.slice()
}

/** Wraps one call in a timed span. */
export async function span<T>(name: string, fn: () => Promise<T>, detail?: Record<string, unknown>): Promise<T> {
  const start = now()
  try {
    return await fn()
  } finally {
    const ms = now() - start
    if (flag('vlr.perfProbe')) {
      let line = `[VLR_perf] ${name} ${ms.toFixed(1)}ms`
      for (const [k, v] of Object.entries(detail ?? {})) line += ` ${k}=${v}`
      console.log(line)
      probeLines.push(line)
      if (probeLines.length > 3000) probeLines.splice(0, probeLines.length - 3000)
    }
    if (recordSpans) {
      baselineSpans.push({ name, ms: Math.round(ms * 10) / 10, detail })
      if (baselineSpans.length > 500) baselineSpans.splice(0, baselineSpans.length - 500)
    }
  }
}

declare global {
  interface Window {
    vlrPerfCopy?: () => Promise<void>
    vlrPerfClear?: () => void
  }
}

if (typeof window !== 'undefined') {
  window.vlrPerfCopy = async () => {
    const text = probeLines.join('\n')
    console.log(text)
    try {
      await navigator.clipboard.writeText(text)
    } catch {
      /* clipboard refused: the lines are printed anyway */
    }
  }
  window.vlrPerfClear = () => {
    probeLines.length = 0
  }
}
