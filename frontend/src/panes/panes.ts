// Which item panes are shown beside the listing, and the properties panel's item.
import { reactive } from 'vue'

export const DETAILS_MIN = 240
export const DETAILS_MAX = 560

export const panes = reactive({
  details: false,
  preview: false,
  width: 320,
  /** The item the properties panel shows, or '' when it is closed. */
  properties: '',
})

export function togglePane(which: 'details' | 'preview'): void {
  panes[which] = !panes[which]
}

export function openProperties(path: string): void {
  if (path) panes.properties = path
}

export function clampPaneWidth(px: number): number {
  return Math.min(DETAILS_MAX, Math.max(DETAILS_MIN, Math.round(px)))
}

/** Keyboard resizing of a pane's splitter: 8 px per arrow, 32 with Shift, Home and End for the limits. */
export function paneWidthForKey(width: number, key: string, shift: boolean): number | null {
  const step = shift ? 32 : 8
  // the pane sits on the right: the splitter moving left widens it
  if (key === 'ArrowLeft') return clampPaneWidth(width + step)
  if (key === 'ArrowRight') return clampPaneWidth(width - step)
  if (key === 'Home') return DETAILS_MIN
  if (key === 'End') return DETAILS_MAX
  return null
}
