// Names by which the page reaches the desktop shell's own operations and those of its
// plug-ins. Every such call goes through the same invoke function as the program's
// commands, under the name "plugin:<group>|<operation>". The desktop shell admits exactly
// this set for the window "main" (anything else is answered "Command <name> not allowed by ACL").

export const WINDOW_OPS = {
  isMaximized: 'plugin:window|is_maximized',
  maximize: 'plugin:window|maximize',
  toggleMaximize: 'plugin:window|toggle_maximize',
  minimize: 'plugin:window|minimize',
  unminimize: 'plugin:window|unminimize',
  show: 'plugin:window|show',
  hide: 'plugin:window|hide',
  close: 'plugin:window|close',
  setFocus: 'plugin:window|set_focus',
  setSize: 'plugin:window|set_size', // { width, height } logical pixels
  setMinSize: 'plugin:window|set_min_size', // { width, height } logical pixels
  startDragging: 'plugin:window|start_dragging',
  scaleFactor: 'plugin:window|scale_factor',
  innerSize: 'plugin:window|inner_size', // answers { width, height } physical pixels
  outerSize: 'plugin:window|outer_size',
  innerPosition: 'plugin:window|inner_position',
  outerPosition: 'plugin:window|outer_position',
  isFullscreen: 'plugin:window|is_fullscreen',
  isMinimized: 'plugin:window|is_minimized',
  isFocused: 'plugin:window|is_focused',
  isVisible: 'plugin:window|is_visible',
  title: 'plugin:window|title',
  theme: 'plugin:window|theme',
  cursorPosition: 'plugin:window|cursor_position',
  currentMonitor: 'plugin:window|current_monitor',
  primaryMonitor: 'plugin:window|primary_monitor',
  availableMonitors: 'plugin:window|available_monitors',
} as const

export const WEBVIEW_OPS = {
  toggleDevtools: 'plugin:webview|internal_toggle_devtools',
} as const

export const DIALOG_OPS = {
  open: 'plugin:dialog|open', // { directory?, multiple?, title?, defaultPath?, filters? } -> path(s) or null
  save: 'plugin:dialog|save', // { title?, defaultPath?, filters? } -> path or null
  message: 'plugin:dialog|message', // { message, title?, kind?, buttons? } -> answer
} as const

export const OPENER_OPS = {
  openUrl: 'plugin:opener|open_url', // { url } (mailto:, tel:, http:, https: only)
  revealItems: 'plugin:opener|reveal_item_in_dir', // { paths }
} as const

export const DRAG_OPS = {
  startDrag: 'plugin:drag|start_drag', // { items, icon? }
} as const

// Events that the desktop shell delivers for the window "main" (payload JSON text).
export const WINDOW_EVENTS = {
  // The shell holds every close request of the window and lets the page decide (close flow).
  closeRequested: 'window:close-requested',
  // Payload { width, height } in physical pixels.
  resized: 'window:resized',
  // The frame plug-in's snap events for the page's maximise button (none on macOS).
  snapClick: 'frame:snap-click',
  snapEnter: 'frame:snap-enter',
  snapLeave: 'frame:snap-leave',
} as const

export const ALL_PLUGIN_OPS: readonly string[] = [
  ...Object.values(WINDOW_OPS),
  ...Object.values(WEBVIEW_OPS),
  ...Object.values(DIALOG_OPS),
  ...Object.values(OPENER_OPS),
  ...Object.values(DRAG_OPS),
]
