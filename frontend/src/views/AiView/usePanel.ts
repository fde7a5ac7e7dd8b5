// What every AI panel keeps: its loading mark, its error banner, and the shared action runner
// mapping a failure's codes to the panel's messages.
import { ref } from 'vue'
import { useI18n } from 'vue-i18n'
import { aiApi, projectOptions, type AiPanel, type ProjectOption } from '../../api/ai'
import { useActionRunner } from '../../services/action'
import { toast } from '../../services/toasts'

export function usePanel(panel: AiPanel | AiPanel[]) {
  const { t } = useI18n()
  const { error, loading, busy, run, load } = useActionRunner({ t, areas: panel })
  const notice = (text: string) => toast.success(text)
  return { t, error, loading, busy, run, load, notice }
}

/** The workspaces a panel deploys to, the chosen one, and the default choice after each load. */
export function useProjectTargets() {
  const projects = ref<ProjectOption[]>([])
  const targetPath = ref('')
  /** Reloads the options; a failed listing leaves them as they were. */
  async function loadProjects() {
    const listing = await aiApi.projectsList().catch(() => null)
    if (!listing) return
    const p = projectOptions(listing)
    projects.value = p.options
    if (!p.options.some((o) => o.path === targetPath.value)) targetPath.value = p.defaultPath
  }
  const chosen = () => projects.value.find((o) => o.path === targetPath.value) ?? null
  return { projects, targetPath, loadProjects, chosen }
}
