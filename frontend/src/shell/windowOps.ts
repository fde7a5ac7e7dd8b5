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
