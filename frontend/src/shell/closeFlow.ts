// What happens when the window is asked to close: `core.closeBehavior` decides.
import { reactive } from 'vue'
import { invoke } from '../bridge/invoke'
import { navigator } from '../navigator/store'
import { trayIconShown } from '../services/platform'
import { closeBehaviorOf, readSettings, forgetSettings, writeSettings, type CloseBehavior } from '../services/settings'
import { taskCenter } from '../taskCenter/store'
import { windowOps } from './windowOps'

/** File operations still under way: quitting stops them, so a close that would quit asks first. */
export function runningTaskCount(): number {
  return taskCenter.state.tasks.filter((t) => t.status === 'running').length
}

export const closeState = reactive({
  quitting: false,
  behavior: 'ask' as CloseBehavior,
  dialogOpen: false,
  remember: true,
  busy: false,
  /** Whether a tray icon is shown to bring a hidden window back; without one the window is minimised. */
  trayShown: true,
})

/** Puts the window away: hidden behind the tray icon, or minimised where no tray icon is shown. */
async function putAway(): Promise<void> {
  if (closeState.trayShown) await windowOps.hide()
  else await windowOps.minimize()
}

async function quit(): Promise<void> {
  closeState.quitting = true
  await invoke('app_quit')
}

/** The window's close request. */
export async function onCloseRequested(): Promise<void> {
  if (closeState.quitting) {
    // The process is already ending; nothing holds the close back.
    await navigator.saveOpenState()
    return
  }
  // The question already on screen stands, with what was chosen in it so far.
  if (closeState.dialogOpen) return
  let behavior: CloseBehavior = 'ask'
  const tray = trayIconShown()
  try {
    forgetSettings()
    behavior = closeBehaviorOf((await readSettings()).values?.['core.closeBehavior'])
  } catch {
    behavior = 'ask'
  }
  closeState.behavior = behavior
  closeState.trayShown = await tray
  try {
    if (behavior === 'tray') {
      await navigator.saveOpenState()
      await putAway()
    } else if (behavior === 'quit' && runningTaskCount() === 0) {
      await navigator.saveOpenState()
      await quit()
    } else {
      await navigator.saveOpenState()
      closeState.remember = true
      closeState.dialogOpen = true
    }
  } catch (err) {
    console.error('close action failed', err)
  }
}

/** A choice in the close dialog. */
export async function chooseClose(choice: 'tray' | 'quit'): Promise<void> {
  if (closeState.busy) return
  closeState.busy = true
  try {
    if (closeState.remember) {
      try {
        await writeSettings({ 'core.closeBehavior': choice })
        closeState.behavior = choice
      } catch (err) {
        console.error('close action failed', err)
        return // the dialog stays open
      }
    }
    closeState.dialogOpen = false
    await navigator.saveOpenState()
    if (choice === 'tray') await putAway()
    else await quit()
  } catch (err) {
    console.error('close action failed', err)
  } finally {
    closeState.busy = false
  }
}

export function cancelClose(): boolean {
  if (!closeState.dialogOpen || closeState.busy) return false
  closeState.dialogOpen = false
  return true
}
