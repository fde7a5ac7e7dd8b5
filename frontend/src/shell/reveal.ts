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

/** Shows the hidden window once the page has painted (once per page). */
export async function startupReveal(): Promise<void> {
  if (started) return
  started = true
  try {
    const allowed = await invoke<boolean>('vlr_startup_should_reveal')
    if (allowed !== true) {
      mark('reveal:skipped_autostart_hidden')
      return
    }
    await loadCapabilities().catch(() => undefined)
    // A window not shown yet keeps its page hidden: the page paints nothing and animation
    // frames never come until it shows. Its view already has the size it will open with (the
    // native side sizes it, maximised too), and the page is mounted and laid out, so there is
    // nothing to wait for; a page that is visible waits as usual.
    const hidden = typeof document !== 'undefined' && document.visibilityState === 'hidden'
    if (!isMac()) {
      try {
        if (!(await windowOps.isMaximized())) {
          await windowOps.maximize()
          if (!hidden) await sleep(50)
        }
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
