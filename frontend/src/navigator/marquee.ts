// The marquee: a rectangle drawn from a press on the list's background selects every entry
// whose box it crosses (in the icon modes the icon's box), once it is 2 px wide and high.
import { reactive } from 'vue'

export interface Box {
  left: number
  top: number
  right: number
  bottom: number
}

export const MARQUEE_MIN_PX = 2

export const marquee = reactive({ active: false, x0: 0, y0: 0, x1: 0, y1: 0 })

export function marqueeBox(m: { x0: number; y0: number; x1: number; y1: number }): Box {
  return { left: Math.min(m.x0, m.x1), top: Math.min(m.y0, m.y1), right: Math.max(m.x0, m.x1), bottom: Math.max(m.y0, m.y1) }
}

export function intersects(a: Box, b: Box): boolean {
  return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom
}

/** The paths whose boxes the rectangle crosses, with the selection held before when a modifier was down. */
export function marqueeSelection(rect: Box, boxes: { path: string; box: Box }[], base: string[]): string[] | null {
  if (rect.right - rect.left < MARQUEE_MIN_PX || rect.bottom - rect.top < MARQUEE_MIN_PX) return null
  const hit = boxes.filter((b) => intersects(rect, b.box)).map((b) => b.path)
  return [...base.filter((p) => !hit.includes(p)), ...hit]
}
