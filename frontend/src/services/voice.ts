import { reactive } from 'vue'
import { errorText, invoke, listen } from '../bridge/invoke'
import { t } from './i18n'
import { toast } from './toasts'

export type VoiceState = 'idle' | 'recording' | 'transcribing'
type Source = 'palette' | 'selftest'

export const voiceStore = reactive({
  state: 'idle' as VoiceState,
  source: null as Source | null,
  selftest: { state: 'idle' as VoiceState, result: null as null | { text: string; elapsedMs: number }, error: '' },
})

const ERROR_KEYS: Record<string, string> = {
  busy: 'voice.error.busy',
  'no-device': 'voice.error.noDevice',
  permission: 'voice.error.permission',
  'not-configured': 'voice.error.notConfigured',
  empty: 'voice.error.empty',
  'no-audio': 'voice.error.noAudio',
  'no-speech': 'voice.error.noSpeech',
  network: 'voice.error.network',
  unauthorized: 'voice.error.unauthorized',
}

/** The self-test's time in seconds, with one decimal in the page language's decimal sign ("1,5" in German). */
export function selftestSeconds(elapsedMs: number, locale: string): string {
  const seconds = Number.isFinite(elapsedMs) ? elapsedMs / 1000 : 0
  return new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1, useGrouping: false }).format(seconds)
}

export function voiceErrorText(code: unknown): string {
  return t(ERROR_KEYS[String(code)] ?? 'voice.error.server')
}

const transcriptListeners = new Set<(text: string) => void>()
let subscribed = false
/**
 * A palette upload was cancelled: the native half still finishes it, and its transcript or error
 * (which comes before its "idle") is dropped rather than typed into a later opening's query.
 */
let paletteUploadCancelled = false

export function onPaletteTranscript(cb: (text: string) => void): () => void {
  transcriptListeners.add(cb)
  return () => transcriptListeners.delete(cb)
}

export function handleVoiceState(p: { source?: string; state?: string }): void {
  if (p?.source !== 'palette' && p?.source !== 'selftest') return
  const s: VoiceState = p.state === 'recording' || p.state === 'transcribing' ? p.state : 'idle'
  if (p.source === 'palette' && s === 'idle') paletteUploadCancelled = false
  voiceStore.state = s
  voiceStore.source = p.source
  if (p.source === 'selftest') voiceStore.selftest.state = s
}

export function handleVoiceTranscript(p: { source?: string; text?: string; elapsedMs?: number }): void {
  if (p?.source === 'selftest') {
    voiceStore.selftest.result = { text: String(p.text ?? ''), elapsedMs: Number(p.elapsedMs ?? 0) }
    voiceStore.selftest.error = ''
  } else if (p?.source === 'palette' && !paletteUploadCancelled) {
    for (const cb of transcriptListeners) cb(String(p.text ?? ''))
  }
}

export function handleVoiceError(payload: unknown): void {
  const rec =
    payload && typeof payload === 'object'
      ? (payload as { source?: string; code?: string; message?: string })
      : { code: 'server', message: String(payload) }
  if (rec.source === 'selftest') {
    voiceStore.selftest.error = voiceErrorText(rec.code)
    return
  }
  if (rec.source === 'palette' && paletteUploadCancelled) return
  if (rec.source === 'palette' || rec.source === undefined) toast.error(voiceErrorText(rec.code))
}

function subscribeOnce() {
  if (subscribed) return
  subscribed = true
  listen('voice://state', handleVoiceState)
  listen('voice://transcript', handleVoiceTranscript)
  listen('voice://error', handleVoiceError)
}

function codeOf(err: unknown): string {
  if (err && typeof err === 'object' && 'code' in err) return String((err as { code: unknown }).code)
  return errorText(err)
}

/** The palette's start still on its way: true once the recording runs. */
let paletteStart: Promise<boolean> | null = null

/** A palette start has been asked for and not answered yet. */
export function paletteVoiceStarting(): boolean {
  return paletteStart !== null
}

export async function startPaletteVoice(): Promise<void> {
  subscribeOnce()
  const started = invoke('voice_start').then(
    () => true,
    (err) => {
      toast.error(voiceErrorText(codeOf(err)))
      return false
    },
  )
  paletteStart = started
  await started
  if (paletteStart === started) paletteStart = null
}

export async function stopPaletteVoice(): Promise<void> {
  try {
    await invoke('voice_stop')
  } catch (err) {
    toast.error(voiceErrorText(codeOf(err)))
  }
}

export async function cancelVoice(): Promise<void> {
  if (voiceStore.source === 'palette' && voiceStore.state === 'transcribing') paletteUploadCancelled = true
  // A start still on its way would open the microphone after the cancel: the
  // cancel waits for it, and is needed only when it did open.
  const pending = paletteStart
  if (pending && !(await pending)) return
  try {
    await invoke('voice_cancel')
  } catch {
    /* ignored */
  }
}

/** Leaving the self-test while it records: the microphone goes off and nothing is sent. */
export async function cancelSelftestRecording(): Promise<void> {
  if (voiceStore.source !== 'selftest' || voiceStore.selftest.state !== 'recording') return
  try {
    await invoke('voice_cancel')
  } catch {
    /* ignored */
  }
}

export async function runVoiceSelftest(): Promise<void> {
  subscribeOnce()
  voiceStore.selftest = { state: 'idle', result: null, error: '' }
  try {
    await invoke('voice_selftest')
  } catch (err) {
    voiceStore.selftest.error = voiceErrorText(codeOf(err))
  }
}
