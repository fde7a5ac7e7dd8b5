// Work that can wait for a quiet moment: it runs when the page is idle, or after `timeout` ms
// at the latest; where the engine has no idle callbacks, after at most 200 ms.
type IdleWindow = { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => void }

export function whenIdle(timeout: number): Promise<void> {
  return new Promise<void>((resolve) => {
    const ric = typeof window !== 'undefined' ? (window as unknown as IdleWindow).requestIdleCallback : undefined
    if (ric) ric(() => resolve(), { timeout })
    else setTimeout(resolve, Math.min(timeout, 200))
  })
}
