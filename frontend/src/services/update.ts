import { reactive } from 'vue'
import { errorText, invoke } from '../bridge/invoke'
import { askConfirm } from './dialogs'
import { t } from './i18n'
import { autoCheckOf, readSettings } from './settings'

export interface UpdateResult {
  state?: string
  version?: string
  runningSidecars?: { id: string; name?: string }[]
  [k: string]: unknown
}

export const updateStore = reactive({
  checking: false,
  installing: false,
  result: null as UpdateResult | null,
  error: '' as string,
  status: null as UpdateStatus | null,
})

export interface UpdateStatus {
  currentVersion?: string
  installSupported?: boolean
  [k: string]: unknown
}

/** Reads the running version and whether this build can install updates; a failure keeps the last answer. */
export async function readUpdateStatus(): Promise<void> {
  try {
    updateStore.status = await invoke<UpdateStatus>('app_update_status')
  } catch {
    /* kept */
  }
}

/** Whether an available update can be installed in place: the check's answer, else the status's, else yes. */
export function installSupported(): boolean {
  const r = updateStore.result?.installSupported
  if (typeof r === 'boolean') return r
  const s = updateStore.status?.installSupported
  return typeof s === 'boolean' ? s : true
}

let running: Promise<UpdateResult | null> | null = null
// Whether someone waits on the running check to hear how it failed: a request from the tray that
// joins the automatic check asked to be told.
let reportFailure = false
export const FIRST_AUTO_CHECK_MS = 30_000
export const AUTO_CHECK_EVERY_MS = 24 * 60 * 60 * 1000

export function checkForUpdate(opts: { silent: boolean }): Promise<UpdateResult | null> {
  if (!opts.silent) {
    updateStore.error = ''
    reportFailure = true
  }
  if (running) return running
  updateStore.checking = true
  running = invoke<UpdateResult>('app_update_check')
    .then((r) => {
      updateStore.result = r
      return r
    })
    .catch((err) => {
      if (reportFailure) updateStore.error = errorText(err)
      // "on the latest version" held only when that check was made: a check that could not be
      // made says nothing of it. A newer version found earlier was verified and stays offered.
      if (updateStore.result?.state !== 'available') updateStore.result = null
      return null
    })
    .finally(() => {
      updateStore.checking = false
      running = null
      reportFailure = false
    })
  return running
}

export interface InstallTexts {
  title: (version: string) => string
  message: string
  app: string
  sidecar: (s: { id: string; name?: string }) => string
  note?: string
  confirm: string
}

const shellTexts = (): InstallTexts => ({
  title: () => t('update.installTitle'),
  message: '',
  app: t('update.appItem'),
  sidecar: (s) => s.name || s.id,
  confirm: t('update.installConfirm'),
})

export async function installUpdate(texts: InstallTexts = shellTexts()): Promise<void> {
  const r = updateStore.result
  if (!r || r.state !== 'available' || !r.version) return
  const bullets = [texts.app, ...(r.runningSidecars ?? []).map(texts.sidecar)]
  const answer = await askConfirm({
    title: texts.title(r.version),
    message: texts.message || t('update.installMessage', { version: r.version }),
    bullets,
    note: texts.note,
    confirmLabel: texts.confirm,
  })
  if (!answer.confirmed) return
  updateStore.installing = true
  try {
    await invoke('app_update_install', { version: r.version })
  } catch (err) {
    updateStore.error = errorText(err)
    updateStore.installing = false
  }
}

/** Starts the automatic check: 30 s after mount, then every 24 hours. Answers the stop function. */
export function startAutoCheck(timers: { first?: number; every?: number } = {}): () => void {
  let stopped = false
  let first: ReturnType<typeof setTimeout> | null = null
  let every: ReturnType<typeof setInterval> | null = null
  void (async () => {
    let enabled = true
    try {
      enabled = autoCheckOf((await readSettings()).values?.['update.autoCheck'])
    } catch {
      enabled = true
    }
    if (!enabled || stopped) return
    first = setTimeout(() => {
      void checkForUpdate({ silent: true })
      every = setInterval(() => void checkForUpdate({ silent: true }), timers.every ?? AUTO_CHECK_EVERY_MS)
    }, timers.first ?? FIRST_AUTO_CHECK_MS)
  })()
  return () => {
    stopped = true
    if (first) clearTimeout(first)
    if (every) clearInterval(every)
  }
}
