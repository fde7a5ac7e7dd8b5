// Renaming in place in the primary list: the name turns into a field (a folder's whole name
// selected, a file's up to its last dot); Enter or leaving the field commits, Escape cancels. A
// click on the name of the only selected entry starts it unless another click follows within 500 ms.
import { nextTick, provide, ref, type Ref } from 'vue'
import { navigatorStore as nav } from './store'
import { isProvider } from './locations'
import { menuState } from '../actions/contextMenu'
import { RENAME_FIELD } from './renameField'
import type { Entry } from './listing'

/** The part of a name selected when renaming starts: a folder whole, a file up to its last dot. */
function renameSelectionEnd(name: string, isDir: boolean): number {
  const dot = name.lastIndexOf('.')
  return isDir || dot <= 0 ? name.length : dot
}

export function useInlineRename(opts: {
  listEl: Ref<HTMLElement | null>
  displayOrder: () => Entry[]
  commit: (path: string, text: string) => Promise<void>
}) {
  const renaming = ref('')
  const renameText = ref('')
  let renameClickTimer: ReturnType<typeof setTimeout> | null = null

  async function startRename(path?: string) {
    const target = path ?? nav.selection[0]
    const e = opts.displayOrder().find((x) => x.path === target)
    if (!e || isProvider(e.path)) return
    renaming.value = e.path
    renameText.value = e.name
    await nextTick()
    const input = opts.listEl.value?.querySelector<HTMLInputElement>('[data-testid="rename-input"]')
    input?.focus()
    input?.setSelectionRange(0, renameSelectionEnd(e.name, e.kind === 'dir'))
  }
  async function commitRename() {
    const path = renaming.value
    if (!path) return
    renaming.value = ''
    await opts.commit(path, renameText.value)
  }
  provide(RENAME_FIELD, { text: renameText, commit: () => void commitRename(), cancel: () => (renaming.value = '') })

  /** A click on the name of the only selected entry starts renaming unless another click follows within 500 ms. */
  function clickName(e: Entry, ev: MouseEvent) {
    const wasOnly = nav.selection.length === 1 && nav.selection[0] === e.path
    if (renameClickTimer) clearTimeout(renameClickTimer)
    renameClickTimer = null
    if (!wasOnly || ev.button !== 0 || menuState.open || ev.detail > 1 || ev.shiftKey || ev.ctrlKey || ev.metaKey) return
    // an item menu opened meanwhile wins over the slow second click
    const menusBefore = menuState.seq
    renameClickTimer = setTimeout(() => {
      // by then the person may have chosen another row, or turned to a question, the palette or
      // another field: the name field would open under it and take the keys meant for it
      const still = nav.selection.length === 1 && nav.selection[0] === e.path
      const focus = document.activeElement
      const here = !focus || focus === document.body || !!opts.listEl.value?.contains(focus)
      if (menuState.seq === menusBefore && still && here && !document.querySelector('[aria-modal="true"]')) void startRename(e.path)
    }, 500)
  }

  return { renaming, startRename, clickName }
}
