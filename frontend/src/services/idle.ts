// Work that can wait for a quiet moment: it runs once the page has painted its next two frames
// and is idle, or after `timeout` ms at the latest (a window not shown yet paints no frames).
// Where the engine has no idle callbacks, at most 200 ms after the frames.
type IdleWindow = { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => void }

export function whenIdle(timeout: number): Promise<void> {
  return new Promise<void>((resolve) => {
    let done = false
    const finish = () => {
      if (done) return
      done = true
      resolve()
    }
    setTimeout(finish, timeout)
    const idle = () => {
      const ric = typeof window !== 'undefined' ? (window as unknown as IdleWindow).requestIdleCallback : undefined
      if (ric) ric(finish, { timeout })
      else setTimeout(finish, Math.min(timeout, 200))
    }
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => requestAnimationFrame(idle))
    else idle()
  })
}
