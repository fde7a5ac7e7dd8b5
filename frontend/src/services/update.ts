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
})

let running: Promise<UpdateResult | null> | null = null
export const FIRST_AUTO_CHECK_MS = 30_000
export const AUTO_CHECK_EVERY_MS = 24 * 60 * 60 * 1000

export function checkForUpdate(opts: { silent: boolean }): Promise<UpdateResult | null> {
  if (!opts.silent) updateStore.error = ''
  if (running) return running
  updateStore.checking = true
  running = invoke<UpdateResult>('app_update_check')
    .then((r) => {
      updateStore.result = r
      return r
    })
    .catch((err) => {
      if (!opts.silent) updateStore.error = errorText(err)
      return null
    })
    .finally(() => {
      updateStore.checking = false
      running = null
    })
  return running
}

export async function installUpdate(): Promise<void> {
  const r = updateStore.result
  if (!r || r.state !== 'available' || !r.version) return
  const bullets = [t('update.appItem'), ...(r.runningSidecars ?? []).map((s) => s.name || s.id)]
  const answer = await askConfirm({
    title: t('update.installTitle'),
    message: t('update.installMessage', { version: r.version }),
    bullets,
    confirmLabel: t('update.installConfirm'),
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
