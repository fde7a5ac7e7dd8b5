import { invoke } from '../bridge/invoke'
import { mark } from '../services/marks'
import { isMac, loadCapabilities } from '../services/platform'
import { windowOps } from './windowOps'

export function twoFramesOr(ms: number): Promise<void> {
  return new Promise((resolve) => {
    let done = false
    const finish = () => {
      if (!done) {
        done = true
        resolve()
      }
    }
    setTimeout(finish, ms)
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => requestAnimationFrame(finish))
  })
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms))

let started = false

type Decision = { allowed: boolean; maximized: boolean | null }
let decision: Promise<Decision> | null = null

/**
 * Asks, while the page boots, whether this start shows the window and whether it is maximised
 * already: once the page has mounted, the reveal then goes out in the same task, ahead of the
 * work the mount leaves for later.
 */
export function prepareReveal(): void {
  decision ??= Promise.all([
    invoke<boolean>('vlr_startup_should_reveal'),
    windowOps.isMaximized().then(
      (m) => m === true,
      () => null,
    ),
    loadCapabilities().catch(() => undefined),
  ]).then(([allowed, maximized]) => ({ allowed: allowed === true, maximized }))
  decision.catch(() => undefined) // a failure is the reveal's to handle, when it comes
}

/** Shows the hidden window once the page has painted (once per page). */
export async function startupReveal(): Promise<void> {
  if (started) return
  started = true
  try {
    prepareReveal()
    const { allowed, maximized } = await decision!
    if (!allowed) {
      mark('reveal:skipped_autostart_hidden')
      return
    }
    // A window not shown yet keeps its page hidden: the page paints nothing and animation
    // frames never come until it shows. Its view already has the size it will open with (the
    // native side sizes it, maximised too), and the page is mounted and laid out, so there is
    // nothing to wait for; a page that is visible waits as usual.
    const hidden = typeof document !== 'undefined' && document.visibilityState === 'hidden'
    if (!isMac() && maximized !== null && !maximized) {
      try {
        await windowOps.maximize()
        if (!hidden) await sleep(50)
      } catch {
        /* keep the configured size */
      }
    }
    if (!hidden) await twoFramesOr(100)
    await invoke('vlr_reveal_main_window')
    mark('reveal:shown')
  } catch {
    /* the window is left as it is */
  }
}
