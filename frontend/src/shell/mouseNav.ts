// The mouse's back (button 3) and forward (button 4) buttons move the navigator's history.
export const SAME_DIRECTION_GUARD_MS = 80

export function createMouseNav(go: (dir: 'back' | 'forward') => void, now: () => number = () => performance.now()) {
  let last: { dir: 'back' | 'forward'; at: number } | null = null
  const fire = (dir: 'back' | 'forward') => {
    const t = now()
    if (last && last.dir === dir && t - last.at < SAME_DIRECTION_GUARD_MS) return
    last = { dir, at: t }
    go(dir)
  }
  const dirOf = (e: MouseEvent) => (e.button === 3 ? 'back' : e.button === 4 ? 'forward' : null)
  const onDown = (e: MouseEvent) => {
    const dir = dirOf(e)
    if (!dir) return
    e.preventDefault()
    e.stopPropagation()
    fire(dir)
  }
  const swallow = (e: MouseEvent) => {
    if (!dirOf(e)) return
    e.preventDefault()
    e.stopPropagation()
  }
  return {
    fire,
    install(target: Window = window): () => void {
      target.addEventListener('mousedown', onDown, true)
      target.addEventListener('mouseup', swallow, true)
      target.addEventListener('auxclick', swallow, true)
      // Where the web view exposes the Navigation API, a traversal it reports is mapped too.
      const nav = (target as unknown as { navigation?: EventTarget & { currentEntry?: { index: number } } }).navigation
      const onNavigate = (ev: Event) => {
        const e = ev as Event & { navigationType?: string; destination?: { index: number }; canIntercept?: boolean; intercept?: (o: object) => void }
        if (e.navigationType !== 'traverse' || !e.destination || !nav?.currentEntry) return
        if (!e.cancelable) return
        const dir = e.destination.index < nav.currentEntry.index ? 'back' : 'forward'
        e.preventDefault()
        fire(dir)
      }
      nav?.addEventListener?.('navigate', onNavigate)
      return () => {
        target.removeEventListener('mousedown', onDown, true)
        target.removeEventListener('mouseup', swallow, true)
        target.removeEventListener('auxclick', swallow, true)
        nav?.removeEventListener?.('navigate', onNavigate)
      }
    },
  }
}
