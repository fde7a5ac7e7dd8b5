// The app's own pictures: one stroked path each, drawn on a 24 x 24 grid.
export const ICON_PATHS: Record<string, string> = {
  folder: 'M3 6h6l2 2h10v11H3z',
  file: 'M6 3h8l4 4v14H6zM14 3v4h4',
  arrowLeft: 'M19 12H5M11 6l-6 6l6 6',
  arrowRight: 'M5 12h14M13 6l6 6l-6 6',
  arrowUp: 'M12 19V5M6 11l6-6l6 6',
  plus: 'M12 5v14M5 12h14',
  pin: 'M9 3h6l-1 6l4 4H6l4-4zM12 13v8',
  sort: 'M7 4v16M3 16l4 4l4-4M17 20V4M13 8l4-4l4 4',
  filter: 'M3 5h18l-7 8v6l-4 2v-8z',
  chevronRight: 'M9 6l6 6l-6 6',
  drive: 'M3 14h18v5H3zM5 14l2-9h10l2 9M17 17h.5',
  folderOpen: 'M3 6h6l2 2h9v3H7l-4 8zM7 11h15l-4 8H3',
  search: 'M10.5 4a6.5 6.5 0 1 1 0 13a6.5 6.5 0 0 1 0-13zM15.5 15.5L21 21',
  cloud: 'M7 18h10a4 4 0 0 0 0-8a6 6 0 0 0-11.5 1.5A3.5 3.5 0 0 0 7 18z',
  viewAll: 'M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z',
  board: 'M4 4h16v16H4zM9 4v16M15 4v16',
  flash: 'M13 2L4 14h7l-1 8l9-12h-7z',
  puzzle: 'M4 8h4a2 2 0 1 1 4 0h4v4a2 2 0 1 1 0 4v4H4z',
  link: 'M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1',
  settings: 'M12 9a3 3 0 1 1 0 6a3 3 0 0 1 0-6zM12 2v3M12 19v3M2 12h3M19 12h3M5 5l2 2M17 17l2 2M5 19l2-2M17 7l2-2',
  heartPulse: 'M12 20s-8-5-8-11a4 4 0 0 1 8-1a4 4 0 0 1 8 1c0 6-8 11-8 11zM5 12h4l2-3l2 5l2-2h4',
  help: 'M12 3a9 9 0 1 1 0 18a9 9 0 0 1 0-18zM9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .8-1 1.5V14M12 17v.5',
  minimize: 'M5 12h14',
  maximize: 'M5 5h14v14H5z',
  restore: 'M8 8h11v11H8zM5 16V5h11',
  close: 'M6 6l12 12M18 6L6 18',
  reload: 'M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5',
  palette: 'M4 6h16M4 12h10M4 18h7M17 15l3 3l-3 3',
  check: 'M5 12l5 5l9-10',
  cross: 'M7 7l10 10M17 7L7 17',
  retry: 'M4 12a8 8 0 1 0 2.3-5.7M4 4v5h5',
  stopped: 'M12 3a9 9 0 1 1 0 18a9 9 0 0 1 0-18zM5.6 5.6l12.8 12.8',
  trash: 'M5 7h14M10 7V4h4v3M7 7l1 13h8l1-13',
  gear: 'M10.2 5.2L10.7 2.6L13.3 2.6L13.8 5.2L15.5 5.9L17.7 4.4L19.6 6.3L18.1 8.5L18.8 10.2L21.4 10.7L21.4 13.3L18.8 13.8L18.1 15.5L19.6 17.7L17.7 19.6L15.5 18.1L13.8 18.8L13.3 21.4L10.7 21.4L10.2 18.8L8.5 18.1L6.3 19.6L4.4 17.7L5.9 15.5L5.2 13.8L2.6 13.3L2.6 10.7L5.2 10.2L5.9 8.5L4.4 6.3L6.3 4.4L8.5 5.9zM12 9a3 3 0 1 1 0 6a3 3 0 0 1 0-6z',
  commands: 'M8 8h8v8H8zM8 8a3 3 0 1 1-3-3a3 3 0 0 1 3 3M16 8a3 3 0 1 1 3-3M8 16a3 3 0 1 0-3 3M16 16a3 3 0 1 0 3 3',
  bug: 'M8 9h8v7a4 4 0 0 1-8 0zM9 9a3 3 0 0 1 6 0M4 13h4M16 13h4M5 8l3 2M19 8l-3 2M5 19l3-2M19 19l-3-2',
  globe: 'M12 3a9 9 0 1 1 0 18a9 9 0 0 1 0-18zM3 12h18M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 18',
  color: 'M12 3a9 9 0 1 0 0 18c1 0 1.5-.8 1-1.6c-.6-1 .1-2.4 1.3-2.4H17a4 4 0 0 0 4-4c0-5-4-10-9-10zM7.5 11h.01M10 7.5h.01M14.5 7.5h.01',
  home: 'M4 11l8-7l8 7v9h-5v-6h-6v6H4z',
  eye: 'M2 12s4-7 10-7s10 7 10 7s-4 7-10 7S2 12 2 12zM12 9a3 3 0 1 1 0 6a3 3 0 0 1 0-6z',
  density: 'M4 6h16M4 10h16M4 14h16M4 18h16',
  view: 'M4 5h16v14H4zM4 10h16M10 10v9',
  shield: 'M12 3l8 3v6c0 5-3.5 8-8 9c-4.5-1-8-4-8-9V6z',
  chevronDown: 'M6 9l6 6l6-6',
  columns: 'M3 4h18v16H3zM12 4v16',
  more: 'M4.8 12a1.2 1.2 0 1 0 2.4 0a1.2 1.2 0 1 0-2.4 0zM10.8 12a1.2 1.2 0 1 0 2.4 0a1.2 1.2 0 1 0-2.4 0zM16.8 12a1.2 1.2 0 1 0 2.4 0a1.2 1.2 0 1 0-2.4 0z',
  library: 'M4 4h4v16H4zM10 4h4v16h-4zM16 5l4 1l-3 14l-4-1z',
  bookOpen: 'M3 5h6a3 3 0 0 1 3 3v12a2 2 0 0 0-2-2H3zM21 5h-6a3 3 0 0 0-3 3v12a2 2 0 0 1 2-2h7z',
  provider: 'M4 5h16v5H4zM4 14h16v5H4zM7 7.5h.5M7 16.5h.5',
  terminal: 'M4 5h16v14H4zM7 9l3 3l-3 3M12 15h5',
  cut: 'M6 6a2.5 2.5 0 1 0 0.01 0M6 18a2.5 2.5 0 1 0 0.01 0M8 7.5L20 18M8 16.5L20 6',
  copy: 'M8 8h11v12H8zM5 16V4h11',
  paste: 'M9 4h6v3H9zM7 5H5v16h14V5h-2',
  rename: 'M4 20h4L19 9l-4-4L4 16zM13 7l4 4',
  mic: 'M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3zM5 11a7 7 0 0 0 14 0M12 18v3',
  bookmark: 'M6 3h12v18l-6-5l-6 5z',
  picture: 'M4 5h16v14H4zM4 16l5-5l4 4l2-2l5 5M15.5 8.5h.01',
  music: 'M9 18V5l11-2v13M9 18a3 3 0 1 1-3-3a3 3 0 0 1 3 3zM20 16a3 3 0 1 1-3-3a3 3 0 0 1 3 3',
  video: 'M3 6h13v12H3zM16 10l5-3v10l-5-3',
  document: 'M6 3h8l4 4v14H6zM14 3v4h4M9 12h6M9 16h6',
}

const maskUrls = new Map<string, string>()

/**
 * A picture as a CSS image, stroked as the Icon component strokes it, for a mask filled with the
 * text colour: long lists draw it as one box per row instead of an SVG element per row.
 */
export function iconMaskUrl(name: string): string {
  let url = maskUrls.get(name)
  if (url === undefined) {
    const d = ICON_PATHS[name] ?? ICON_PATHS.folder
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="${d}"/></svg>`
    url = `url("data:image/svg+xml,${encodeURIComponent(svg)}")`
    maskUrls.set(name, url)
  }
  return url
}
