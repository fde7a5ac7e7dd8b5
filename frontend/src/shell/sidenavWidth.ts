export const SIDENAV_KEY = 'vlr.sidenavWidth'
export const SIDENAV_DEFAULT = 200
export const SIDENAV_MIN = 160
export const SIDENAV_MAX = 480

/** Clamps a width; with a known window width the maximum is also window − 280 (never below the minimum). */
export function clampSidenavWidth(value: unknown, windowWidth?: number): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
  if (!Number.isFinite(n)) return SIDENAV_DEFAULT
  let max = SIDENAV_MAX
  if (typeof windowWidth === 'number' && Number.isFinite(windowWidth)) max = Math.max(SIDENAV_MIN, Math.min(max, windowWidth - 280))
  return Math.min(max, Math.max(SIDENAV_MIN, Math.round(n)))
}

export function readSidenavWidth(storage: Storage | null = safeStorage()): number {
  try {
    const raw = storage?.getItem(SIDENAV_KEY)
    return raw === null || raw === undefined ? SIDENAV_DEFAULT : clampSidenavWidth(raw)
  } catch {
    return SIDENAV_DEFAULT
  }
}

export function storeSidenavWidth(value: number, storage: Storage | null = safeStorage()): number {
  const w = clampSidenavWidth(value)
  try {
    if (w === SIDENAV_DEFAULT) storage?.removeItem(SIDENAV_KEY)
    else storage?.setItem(SIDENAV_KEY, String(w))
  } catch {
    /* storage unavailable */
  }
  return w
}

function safeStorage(): Storage | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null
  } catch {
    return null
  }
}
