// The one seam between the page and the native half.
import type { Bridge, createFakeBridge } from './fake'

declare global {
  interface Window {
    __VLR__?: Bridge
    __VLR_FAKE__?: ReturnType<typeof createFakeBridge>
  }
}

let bridge: Bridge | null = null

function wantsFake(): boolean {
  if (import.meta.env.VITE_FAKE_BRIDGE === '1') return true
  try {
    return new URLSearchParams(window.location.search).get('fake') === '1'
  } catch {
    return false
  }
}

export function getBridge(): Bridge {
  if (bridge) return bridge
  if (typeof window !== 'undefined' && window.__VLR__) {
    bridge = window.__VLR__
  } else if (typeof window !== 'undefined' && window.__VLR_FAKE__) {
    bridge = window.__VLR_FAKE__
  } else if (typeof window !== 'undefined' && wantsFake()) {
    bridge = loadFake()
  } else {
    bridge = {
      os: '',
      invoke: () => Promise.reject(new Error('native bridge unavailable')),
      listen: () => () => {},
    }
  }
  return bridge
}

// The fake bridge (tests, a plain browser) is fetched on first use, so the app itself never
// parses it; calls made meanwhile wait for it.
function loadFake(): Bridge {
  const ready = import('./fake').then(({ createFakeBridge: create }) => {
    window.__VLR_FAKE__ ??= create()
    if (bridge === lazy) bridge = window.__VLR_FAKE__
    return window.__VLR_FAKE__
  })
  const lazy: Bridge = {
    os: '',
    invoke: (name, argsJson) => ready.then((b) => b.invoke(name, argsJson)),
    listen: (event, cb) => {
      let off: (() => void) | null = null
      let ended = false
      void ready.then((b) => {
        if (!ended) off = b.listen(event, cb)
      })
      return () => {
        ended = true
        off?.()
      }
    },
  }
  return lazy
}

/** Test hook: use this bridge from now on. */
export function setBridge(b: Bridge | null): void {
  bridge = b
}

function decodeError(err: unknown): unknown {
  const message = err instanceof Error ? err.message : typeof err === 'string' ? err : String(err)
  if (message.startsWith('{')) {
    try {
      return JSON.parse(message)
    } catch {
      /* plain text that happens to start with a brace */
    }
  }
  return err instanceof Error ? err : new Error(message)
}

/**
 * Calls one command (or shell operation) with one object of camelCase arguments.
 * Answers the command's JSON result; rejects with its error (an Error carrying the text,
 * or the error record for the commands whose errors are records). No retry, no time-out.
 */
export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  let text: string
  try {
    text = await getBridge().invoke(name, JSON.stringify(args ?? {}))
  } catch (err) {
    throw decodeError(err)
  }
  if (text === undefined || text === null || text === '') return null as T
  return JSON.parse(text) as T
}

/** Subscribes one native event; answers the function that ends the subscription. */
export function listen<T = unknown>(event: string, cb: (payload: T) => void): () => void {
  return getBridge().listen(event, (json: string) => {
    let payload: unknown = json
    try {
      payload = JSON.parse(json)
    } catch {
      /* keep the raw text */
    }
    cb(payload as T)
  })
}

/** The text of an error for a toast: the message of an error object, otherwise the value as text. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message
  if (err && typeof err === 'object') {
    const rec = err as Record<string, unknown>
    if (typeof rec.message === 'string') return rec.message
    try {
      return JSON.stringify(err)
    } catch {
      return String(err)
    }
  }
  return String(err)
}
