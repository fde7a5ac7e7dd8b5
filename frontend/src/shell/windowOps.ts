import { invoke } from '../bridge/invoke'
import { WINDOW_OPS } from '../bridge/pluginOps'

export const windowOps = {
  isMaximized: () => invoke<boolean>(WINDOW_OPS.isMaximized),
  maximize: () => invoke(WINDOW_OPS.maximize),
  toggleMaximize: () => invoke(WINDOW_OPS.toggleMaximize),
  minimize: () => invoke(WINDOW_OPS.minimize),
  hide: () => invoke(WINDOW_OPS.hide),
  show: () => invoke(WINDOW_OPS.show),
  close: () => invoke(WINDOW_OPS.close),
  setFocus: () => invoke(WINDOW_OPS.setFocus),
  setMinSize: (width: number, height: number) => invoke(WINDOW_OPS.setMinSize, { width, height }),
  setSize: (width: number, height: number) => invoke(WINDOW_OPS.setSize, { width, height }),
  scaleFactor: () => invoke<number>(WINDOW_OPS.scaleFactor),
  innerSize: () => invoke<{ width: number; height: number }>(WINDOW_OPS.innerSize),
  startDragging: () => invoke(WINDOW_OPS.startDragging),
}

/** Window minimum size for the navigator's pane layout (logical pixels). */
export function paneMinSize(panes: 1 | 2): { width: number; height: number } {
  return panes === 2 ? { width: 720, height: 400 } : { width: 330, height: 400 }
}

/**
 * Applies the minimum size for a pane layout (never while maximised); switching to two
 * panes in a narrower window also widens it to 720 px, keeping its height (at least 400).
 */
export async function applyPaneMinSize(panes: 1 | 2, maximized: boolean): Promise<void> {
  if (maximized) return
  try {
    const min = paneMinSize(panes)
    await windowOps.setMinSize(min.width, min.height)
    if (panes === 2) {
      const [inner, scale] = await Promise.all([windowOps.innerSize(), windowOps.scaleFactor()])
      const width = inner.width / (scale || 1)
      const height = inner.height / (scale || 1)
      if (width < min.width) await windowOps.setSize(min.width, Math.max(min.height, Math.round(height)))
    }
  } catch (err) {
    console.error('dual-pane window min size failed', err)
  }
}
