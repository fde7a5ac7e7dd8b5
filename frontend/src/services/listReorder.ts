// Reordering a list by dragging its items with the pointer. Items carry
// data-list-item-id; the owner's reorder action gets (dragged id, target id).
import { reactive } from 'vue'

export interface ReorderOptions {
  onReorder: (dragged: string, target: string) => unknown
  threshold?: number
  landingMs?: number
  suppressClickMs?: number
}

const NO_ARM = 'input, textarea, button, a, select, [contenteditable=""], [contenteditable="true"], [data-list-item-more], [data-inline-rename]'

export function createListReorder(root: HTMLElement, opts: ReorderOptions) {
  const threshold = opts.threshold ?? 6
  const state = reactive({
    dragging: null as string | null,
    target: null as string | null,
    edge: null as 'before' | 'after' | null,
    landed: null as string | null,
  })
  let armed: { id: string; el: HTMLElement; x: number; y: number; dx: number; dy: number } | null = null
  let preview: HTMLElement | null = null
  let running = false
  let suppressUntil = 0
  let landingTimer: ReturnType<typeof setTimeout> | null = null

  const items = () => [...root.querySelectorAll<HTMLElement>('[data-list-item-id]')]
  const idOf = (el: Element | null) => (el as HTMLElement | null)?.closest<HTMLElement>('[data-list-item-id]')?.dataset.listItemId ?? null

  function makePreview(el: HTMLElement) {
    const p = document.createElement('div')
    p.className = 'vlr-reorder-preview'
    const rect = el.getBoundingClientRect()
    const label = el.querySelector('strong, b')?.textContent || el.textContent?.trim() || el.dataset.listItemId || ''
    const meta = el.querySelector('.page-meta')?.textContent ?? ''
    p.textContent = meta ? `${label} · ${meta}` : label
    Object.assign(p.style, {
      position: 'fixed',
      pointerEvents: 'none',
      zIndex: '9999',
      width: `${rect.width}px`,
      height: `${rect.height}px`,
      left: `${rect.left}px`,
      top: `${rect.top}px`,
    })
    document.body.appendChild(p)
    return p
  }

  function end() {
    armed = null
    state.dragging = null
    state.target = null
    state.edge = null
    preview?.remove()
    preview = null
    window.removeEventListener('pointermove', onMove)
    window.removeEventListener('pointerup', onUp)
    window.removeEventListener('pointercancel', onCancel)
  }

  function onDown(e: PointerEvent) {
    if (e.button !== 0 || running) return
    const t = e.target as HTMLElement | null
    if (!t || t.closest(NO_ARM)) return
    const el = t.closest<HTMLElement>('[data-list-item-id]')
    if (!el || !root.contains(el)) return
    const rect = el.getBoundingClientRect()
    armed = { id: el.dataset.listItemId!, el, x: e.clientX, y: e.clientY, dx: e.clientX - rect.left, dy: e.clientY - rect.top }
    window.addEventListener('pointermove', onMove)
    window.addEventListener('pointerup', onUp)
    window.addEventListener('pointercancel', onCancel)
  }

  function onMove(e: PointerEvent) {
    if (!armed) return
    if (!state.dragging) {
      if (Math.hypot(e.clientX - armed.x, e.clientY - armed.y) < threshold) return
      state.dragging = armed.id
      preview = makePreview(armed.el)
    }
    if (preview) {
      preview.style.left = `${e.clientX - armed.dx}px`
      preview.style.top = `${e.clientY - armed.dy}px`
    }
    const under = idOf(document.elementFromPoint(e.clientX, e.clientY))
    if (!under || under === armed.id) {
      state.target = null
      state.edge = null
      return
    }
    const ids = items().map((x) => x.dataset.listItemId)
    state.target = under
    state.edge = ids.indexOf(under) < ids.indexOf(armed.id) ? 'before' : 'after'
  }

  async function onUp() {
    const dragged = state.dragging
    const target = state.target
    end()
    if (!dragged) return
    suppressUntil = Date.now() + (opts.suppressClickMs ?? 220)
    if (!target || running) return
    running = true
    try {
      await opts.onReorder(dragged, target)
    } finally {
      running = false
    }
    state.landed = dragged
    if (landingTimer) clearTimeout(landingTimer)
    landingTimer = setTimeout(() => (state.landed = null), opts.landingMs ?? 280)
  }

  function onCancel() {
    end()
  }

  // The click that ends a drag lands on the item or the list (press and
  // release were on different elements), never on one of its controls.
  function onClick(e: MouseEvent) {
    if (Date.now() < suppressUntil && !(e.target as HTMLElement | null)?.closest(NO_ARM)) {
      e.preventDefault()
      e.stopPropagation()
    }
  }

  root.addEventListener('pointerdown', onDown)
  root.addEventListener('click', onClick, true)
  return {
    state,
    dispose() {
      end()
      root.removeEventListener('pointerdown', onDown)
      root.removeEventListener('click', onClick, true)
      if (landingTimer) clearTimeout(landingTimer)
    },
  }
}
