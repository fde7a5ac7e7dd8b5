import { reactive } from 'vue'
import type { TourStep } from './entries'
import { markDone } from './progress'

export const tourState = reactive({
  active: null as null | { id: string; steps: TourStep[]; record: boolean; seq: number },
})
let seq = 0
let waitToken = 0

export function startTour(id: string, steps: TourStep[], record: boolean): void {
  waitToken += 1
  seq += 1
  tourState.active = steps.length ? { id, steps, record, seq } : null
}

export function stopTour(): void {
  tourState.active = null
}

export function finishTour(): void {
  const t = tourState.active
  if (t?.record) markDone(t.id)
  tourState.active = null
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
