// The keyboard in the shell's menus (the toolbar's, the places, the work groups, the breadcrumbs'
// and the tab strip's): a menu opened from the keyboard takes the focus on its first item, the
// arrows, Home and End move through its items, and once it closes the focus goes back to the
// button that opened it. The arrows do the same in the menus the views draw in place, whose
// buttons (marked aria-haspopup) hand the focus to the menu's first item when a key opens it.
// And wherever a key removed what had the focus (a closed tab, a menu's item, a deleted card),
// the focus goes back to the menu's button, else to the content's default control, never to
// the bare page where the next key would do nothing.
import { nextTick, watch } from 'vue'
import { shellState } from './shell'
import { focusAfterLoss, focusFromKeys } from './focusRegions'

const ITEMS = 'button:not(:disabled), [role^="menuitem"]:not([aria-disabled="true"]), a[href]'

const shown = (el: HTMLElement) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden'
const itemsOf = (menu: HTMLElement) => [...menu.querySelectorAll<HTMLElement>(ITEMS)].filter((el) => el.closest('[role="menu"]') === menu && shown(el))
const openShellMenu = () => [...document.querySelectorAll<HTMLElement>('[role="menu"][data-shell-menu]')].find(shown) ?? null

export function installMenuKeys(): () => void {
  let byKeys = false
  let opener: HTMLElement | null = null
  let seq = 0
  const onKeyDown = (e: KeyboardEvent) => {
    byKeys = true
    if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return
    const at = document.activeElement as HTMLElement | null
    const menu = at?.closest<HTMLElement>('[role="menu"]')
    if (!menu) return
    const items = itemsOf(menu)
    if (!items.length) return
    const i = items.indexOf(at as HTMLElement)
    let next = -1
    if (e.key === 'ArrowDown') next = i < 0 ? 0 : (i + 1) % items.length
    else if (e.key === 'ArrowUp') next = i < 0 ? items.length - 1 : (i - 1 + items.length) % items.length
    else if (e.key === 'Home') next = 0
    else if (e.key === 'End') next = items.length - 1
    else return
    e.preventDefault()
    focusFromKeys(items[next])
  }
  // a view's menu opened by Enter or Space on its button
  let viewOpener: HTMLElement | null = null
  let keySeq = 0
  const visibleMenus = () => [...document.querySelectorAll<HTMLElement>('[role="menu"]')].filter(shown)
  const afterKey = (e: KeyboardEvent) => {
    const was = document.activeElement as HTMLElement | null
    const my = ++keySeq
    const trigger = was?.closest<HTMLElement>('[aria-haspopup="menu"]:not([data-shell-menu]):not([role^="menuitem"])')
    const before = trigger && (e.key === 'Enter' || e.key === ' ') ? new Set(visibleMenus()) : null
    const check = () => {
      if (my !== keySeq) return
      if (before && trigger && trigger.getAttribute('aria-expanded') === 'true' && document.activeElement === trigger) {
        const menu = visibleMenus().find((m) => !before.has(m))
        const first = menu ? itemsOf(menu)[0] : null
        if (first) {
          viewOpener = trigger
          focusFromKeys(first)
          return
        }
      }
      const now = document.activeElement
      const lost = !now || now === document.body || !now.isConnected
      if (!lost || !was || was === document.body || was.isConnected) return
      const back = viewOpener
      viewOpener = null
      focusAfterLoss(back)
    }
    // once the key's click has been drawn, and again once an answer it waited for has come
    setTimeout(check, 0)
    setTimeout(check, 250)
  }
  const onPointerDown = () => {
    byKeys = false
    viewOpener = null
    keySeq++
  }
  window.addEventListener('keydown', onKeyDown)
  window.addEventListener('keydown', afterKey, true)
  window.addEventListener('pointerdown', onPointerDown, true)

  const stop = watch(
    () => shellState.openMenu,
    async (now, before) => {
      const my = ++seq
      if (now && !before) {
        const was = document.activeElement
        opener = was instanceof HTMLElement && was !== document.body ? was : null
      }
      if (now) {
        if (!byKeys || !opener) return
        // a menu may fill in after it opens (a folder's subfolders): wait for its first item
        for (let tries = 0; tries < 30 && my === seq; tries++) {
          await nextTick()
          const menu = openShellMenu()
          const first = menu ? itemsOf(menu)[0] : null
          if (first) {
            if (document.activeElement === opener || document.activeElement === document.body) focusFromKeys(first)
            return
          }
          await new Promise((r) => setTimeout(r, 20))
        }
        return
      }
      const back = opener
      opener = null
      await nextTick()
      const lost = document.activeElement === document.body || !document.activeElement?.isConnected
      if (back && lost && byKeys) focusAfterLoss(back)
    },
  )
  return () => {
    stop()
    window.removeEventListener('keydown', onKeyDown)
    window.removeEventListener('keydown', afterKey, true)
    window.removeEventListener('pointerdown', onPointerDown, true)
  }
}
