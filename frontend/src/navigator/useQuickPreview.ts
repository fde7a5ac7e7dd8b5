// Space hands the selection to the system previewer. While its session is active a change of
// selection follows 120 ms later; navigating elsewhere, an empty selection or the window losing
// focus ends it. Items without a local file show their rows in the built-in pane instead.
import { onBeforeUnmount, onMounted, watch } from 'vue'
import { useI18n } from 'vue-i18n'
import { invoke } from '../bridge/invoke'
import { toast } from '../services/toasts'
import { navigatorStore as nav } from './store'
import { panes, togglePane } from '../panes/panes'
import { isVirtualLocation } from '../panes/virtualDetails'

export function useQuickPreview() {
  const { t } = useI18n()
  const preview = { active: false, timer: null as ReturnType<typeof setTimeout> | null }
  async function quickPreview() {
    const paths = nav.selection.filter((p) => !isVirtualLocation(p))
    // items without a local file show their rows in the built-in pane
    if (!paths.length) return void (nav.selection.length && togglePane('preview'))
    try {
      const r = await invoke<{ success?: boolean; backend?: string; error?: string; fallbackBuiltin?: boolean; sessionActive?: boolean }>('preview_bridge_invoke', { paths })
      if (r?.backend === 'off') return
      // the built-in pane shows the selection: the provider chosen, or the previewer could not
      if (r?.fallbackBuiltin) {
        if (r.error) toast.info(t('navigator.previewFallback'))
        panes.preview = true
      }
      else if (r?.success === false && r.backend === 'none') toast.error(r.error || t('navigator.previewSelectLocal'))
      preview.active = r?.success === true && r.sessionActive !== false
    } catch (err) {
      toast.error(err instanceof Error ? err.message : String(err))
    }
  }
  function endPreview() {
    if (!preview.active) return
    preview.active = false
    if (preview.timer) clearTimeout(preview.timer)
    void invoke('preview_bridge_dismiss').catch(() => undefined)
  }
  watch(
    () => nav.selection,
    (sel) => {
      if (!preview.active) return
      if (!sel.length) return endPreview()
      if (preview.timer) clearTimeout(preview.timer)
      preview.timer = setTimeout(async () => {
        const r = await invoke<{ sessionActive?: boolean }>('preview_bridge_switch', { paths: [...nav.selection] }).catch(() => null)
        if (r && r.sessionActive === false) preview.active = false
      }, 120)
    },
  )
  watch(() => nav.currentPath, endPreview)
  onMounted(() => window.addEventListener('blur', endPreview))
  onBeforeUnmount(() => window.removeEventListener('blur', endPreview))

  return { quickPreview }
}
