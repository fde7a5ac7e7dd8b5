// Offers the fake bridge (tests, a plain browser) as the fallback of bridge/invoke.ts. The fake
// is fetched on first use, so the app itself never parses it; calls made meanwhile wait for it.
// Imported first by main.ts, before anything can call the native half.
import { getBridge, setBridge, setFallbackBridge, type Bridge } from './invoke'
import type { createFakeBridge } from './fake'

declare global {
  interface Window {
    __VLR_FAKE__?: ReturnType<typeof createFakeBridge>
  }
}

function wantsFake(): boolean {
  if (import.meta.env.VITE_FAKE_BRIDGE === '1') return true
  try {
    return new URLSearchParams(window.location.search).get('fake') === '1'
  } catch {
    return false
  }
}

function loadFake(): Bridge {
  const ready = import('./fake').then(({ createFakeBridge: create }) => {
    window.__VLR_FAKE__ ??= create()
    if (getBridge() === lazy) setBridge(window.__VLR_FAKE__)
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

setFallbackBridge(() => window.__VLR_FAKE__ ?? (wantsFake() ? loadFake() : null))
