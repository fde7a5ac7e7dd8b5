export const FOCUS_REGIONS = ['tabstrip', 'sidenav', 'content', 'statusbar'] as const

function displayed(el: HTMLElement): boolean {
  if (!el.isConnected) return false
  const style = getComputedStyle(el)
  if (style.display === 'none' || style.visibility === 'hidden') return false
  return el.getClientRects().length > 0
}

const FOCUSABLE =
  'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])'

// An element of a region, not of a region nested in it (the tab strip sits inside the content).
function own(region: HTMLElement, selector: string): HTMLElement | null {
  for (const el of region.querySelectorAll<HTMLElement>(selector))
    if (el.closest('[data-focus-region]') === region) return el
  return null
}

// Whether the last thing the person did was a key (not the pointer): the focus a key moves by
// script shows its ring, as the engine shows it for Tab, which it does not do by itself.
let byKeys = false
if (typeof window !== 'undefined') {
  window.addEventListener('keydown', () => (byKeys = true), true)
  window.addEventListener('pointerdown', () => (byKeys = false), true)
}
export const lastInputWasKey = () => byKeys

/** Focuses `el`, showing its ring when a key moved the focus there. */
export function focusFromKeys(el: HTMLElement, visible = byKeys): void {
  el.focus({ preventScroll: false, focusVisible: visible } as FocusOptions)
}

function focusIn(region: HTMLElement): void {
  const target = own(region, '[data-focus-default]') ?? own(region, FOCUSABLE)
  if (target) {
    focusFromKeys(target)
    return
  }
  if (!region.hasAttribute('tabindex')) region.setAttribute('tabindex', '-1')
  region.focus()
}

/** Moves the focus to the next (or previous) displayed focus region. */
export function cycleFocus(reverse: boolean, root: ParentNode = document): boolean {
  const regions = FOCUS_REGIONS.map((name) => root.querySelector<HTMLElement>(`[data-focus-region="${name}"]`))
  const active = document.activeElement
  // the innermost region holding the focus
  const holder = active instanceof HTMLElement ? active.closest<HTMLElement>('[data-focus-region]') : null
  let index = regions.findIndex((r) => r && r === holder)
  const n = regions.length
  if (index < 0) index = reverse ? 0 : n - 1 // so that one step lands on the first (or last) region
  for (let tries = 1; tries <= n; tries++) {
    const i = (index + (reverse ? -tries : tries) + n * 2) % n
    const region = regions[i]
    if (region && displayed(region)) {
      focusIn(region)
      return true
    }
  }
  return false
}

/** The controls inside `root` that Tab reaches, in document order. */
export function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.tabIndex >= 0 && displayed(el))
}

/**
 * Gives the focus back after what held it went away (a dialog or a menu closed): to `opener`
 * while it is still shown, else to the content's default control, so that the next key never
 * lands on the bare page.
 */
export function focusAfterLoss(opener: HTMLElement | null): void {
  if (opener && displayed(opener)) {
    opener.focus({ preventScroll: true, focusVisible: byKeys } as FocusOptions)
    if (document.activeElement === opener) return
  }
  const content = document.querySelector<HTMLElement>('[data-focus-region="content"]')
  if (content && displayed(content)) focusIn(content)
}
