// Ctrl (Command) with the mouse wheel over a list steps through the icon sizes.
import type { ViewMode } from './listing'

const ICON_STEPS: ViewMode[] = ['iconsSmall', 'iconsMedium', 'iconsLarge', 'iconsExtraLarge']

/** The view mode one wheel step up (larger) or down from `mode`; from a non-icon mode up is medium, down small. */
export function zoomStep(mode: ViewMode, larger: boolean): ViewMode {
  const i = ICON_STEPS.indexOf(mode)
  if (i < 0) return larger ? 'iconsMedium' : 'iconsSmall'
  return ICON_STEPS[Math.max(0, Math.min(ICON_STEPS.length - 1, i + (larger ? 1 : -1)))]
}
