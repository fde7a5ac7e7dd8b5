import { reactive } from 'vue'
import type { TourStep } from './entries'
import { markDone } from './progress'

export const tourState = reactive({
  active: null as null | { id: string; steps: TourStep[]; record: boolean; seq: number },
})
let seq = 0
let waitToken = 0
/** The tour that ended last and when: the press that ends a tour's last step is followed by its click. */
let lastEnded = { id: '', at: 0 }
const ENDED_JUST_NOW_MS = 1000

/** Whether this tour runs, or has just ended (so the same click that ended it must not start it again). */
export function tourRunningOrJustEnded(id: string): boolean {
  return tourState.active?.id === id || (lastEnded.id === id && Date.now() - lastEnded.at < ENDED_JUST_NOW_MS)
}

export function startTour(id: string, steps: TourStep[], record: boolean): void {
  waitToken += 1
  seq += 1
  tourState.active = steps.length ? { id, steps, record, seq } : null
}

export function stopTour(): void {
  if (tourState.active) lastEnded = { id: tourState.active.id, at: Date.now() }
  tourState.active = null
}

export function finishTour(): void {
  const t = tourState.active
  if (t?.record) markDone(t.id)
  stopTour()
}

/** Waits for an anchor (checked at once, then every 60 ms, at most 3 s); answers false when replaced or abandoned. */
export function waitForAnchor(anchor: string, stillWanted: () => boolean, limitMs = 3000): Promise<boolean> {
  const token = ++waitToken
  const started = Date.now()
  return new Promise((resolve) => {
    const check = () => {
      if (token !== waitToken || !stillWanted()) return resolve(false)
      const el = document.querySelector<HTMLElement>(`[data-tour="${anchor}"]`)
      if (el) {
        const r = el.getBoundingClientRect()
        if (r.width > 0 && r.height > 0) return resolve(true)
      }
      if (Date.now() - started >= limitMs) return resolve(false)
      setTimeout(check, 60)
    }
    check()
  })
}
