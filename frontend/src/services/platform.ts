import { reactive } from 'vue'
import { invoke } from '../bridge/invoke'
import { singleFlight } from './singleFlight'

export interface PlatformCapabilities {
  os: string
  arch: string
  primaryModifier: string
  pathSeparator: string
  globalSearchEngine?: string
  [flag: string]: unknown
}

export function defaultCapabilities(): PlatformCapabilities {
  return { os: '', arch: '', primaryModifier: 'ctrl', pathSeparator: '\\' }
}

export const platform = reactive({
  caps: defaultCapabilities() as PlatformCapabilities,
  loaded: false,
})

const flight = singleFlight(async () => {
  const caps = await invoke<PlatformCapabilities>('platform_capabilities')
  platform.caps = { ...defaultCapabilities(), ...caps }
  platform.loaded = true
  return platform.caps
})

export function loadCapabilities(): Promise<PlatformCapabilities> {
  return flight.get()
}

/**
 * Whether the tray icon is shown right now, asked afresh: on Linux a desktop may show no
 * tray icon at all, and a panel that shows them may start or end while the app runs. An
 * answer that cannot be had counts as no icon, so nothing hides the window for good.
 */
export async function trayIconShown(): Promise<boolean> {
  try {
    const caps = await invoke<PlatformCapabilities>('platform_capabilities')
    platform.caps = { ...platform.caps, systemTray: caps.systemTray === true }
    return caps.systemTray === true
  } catch {
    return false
  }
}

export function userAgentSuggestsMac(ua: string = typeof navigator !== 'undefined' ? navigator.userAgent : ''): boolean {
  return /Macintosh|Mac OS X|MacIntel/.test(ua)
}

/** The system the user agent names, before the capability record arrives. */
export function userAgentOs(ua: string = typeof navigator !== 'undefined' ? navigator.userAgent : ''): string {
  if (userAgentSuggestsMac(ua)) return 'macos'
  return /Linux|X11/.test(ua) && !/Android/.test(ua) ? 'linux' : 'windows'
}

export function isMacCaps(caps: PlatformCapabilities): boolean {
  return caps.primaryModifier === 'cmd' || caps.os === 'macos'
}

/** Whether the system is macOS: from the capability record, before it arrives from the user agent. */
export function isMac(): boolean {
  if (platform.loaded) return isMacCaps(platform.caps)
  return userAgentSuggestsMac()
}

export function capability(name: string): boolean {
  return platform.caps[name] === true
}
