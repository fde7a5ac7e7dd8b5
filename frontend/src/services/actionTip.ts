// The `action-tip` directive: a tooltip with a label and the action's current key chords.
import { reactive, type Directive } from 'vue'
import { shortcuts } from '../shortcuts/registry'

export interface ActionTipValue {
  label: string
  actionId?: string
}

export const tipState = reactive({
  visible: false,
  label: '',
  chords: [] as string[],
  left: 0,
  top: 0,
  below: false,
})

let userInteracted = false
let globalInstalled = false

function hide() {
  tipState.visible = false
}

function installGlobal() {
  if (globalInstalled || typeof window === 'undefined') return
  globalInstalled = true
  const onAny = () => {
    userInteracted = true
    hide()
  }
  window.addEventListener('pointerdown', onAny, true)
  window.addEventListener('keydown', onAny, true)
  window.addEventListener('wheel', hide, { capture: true, passive: true })
  window.addEventListener('scroll', hide, { capture: true, passive: true })
}

/** Where the tip goes for an element's rectangle and the window's width. */
export function tipPosition(rect: { left: number; top: number; width: number; bottom: number }, windowWidth: number) {
  const center = rect.left + rect.width / 2
  const left = Math.min(Math.max(center, 120), Math.max(120, windowWidth - 120))
  const below = rect.top < 64
  return { left, top: below ? rect.bottom + 8 : rect.top - 8, below }
}

function show(el: HTMLElement, value: ActionTipValue) {
  const rect = el.getBoundingClientRect()
  const pos = tipPosition(rect, window.innerWidth)
  tipState.label = value.label
  tipState.chords = value.actionId ? shortcuts.display(value.actionId) : []
  tipState.left = pos.left
  tipState.top = pos.top
  tipState.below = pos.below
  tipState.visible = true
}

type TipEl = HTMLElement & { __vlrTip?: { value: ActionTipValue; off: () => void } }

export const actionTip: Directive<TipEl, ActionTipValue> = {
  mounted(el, binding) {
    installGlobal()
    const onEnter = () => show(el, el.__vlrTip!.value)
    const onFocus = () => {
      if (userInteracted) show(el, el.__vlrTip!.value)
    }
    el.addEventListener('mouseenter', onEnter)
    el.addEventListener('focus', onFocus)
    el.addEventListener('mouseleave', hide)
    el.addEventListener('blur', hide)
    el.__vlrTip = {
      value: binding.value,
      off: () => {
        el.removeEventListener('mouseenter', onEnter)
        el.removeEventListener('focus', onFocus)
        el.removeEventListener('mouseleave', hide)
        el.removeEventListener('blur', hide)
      },
    }
  },
  updated(el, binding) {
    if (el.__vlrTip) el.__vlrTip.value = binding.value
  },
  beforeUnmount(el) {
    el.__vlrTip?.off()
    hide()
  },
}
