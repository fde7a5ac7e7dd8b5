// What every AI panel keeps: its loading mark, its error banner, and a runner that clears
// the banner, runs one action, and puts a failure's mapped text in the banner.
import { ref } from 'vue'
import { useI18n } from 'vue-i18n'
import { toast } from '../../services/toasts'
import { aiApi, aiErrorText, projectOptions, type AiPanel, type ProjectOption } from './aiClient'

export function usePanel(panel: AiPanel | AiPanel[]) {
  const { t } = useI18n()
  const error = ref('')
  const loading = ref(false)
  const busy = ref(false)

  /** Runs one action; answers its value, or undefined after showing the failure. */
  async function run<T>(fn: () => Promise<T>): Promise<T | undefined> {
    error.value = ''
    busy.value = true
    try {
      return await fn()
    } catch (err) {
      error.value = aiErrorText(err, panel, t)
      return undefined
    } finally {
      busy.value = false
    }
  }
  /** Loads the panel's data under the loading mark. */
  async function load<T>(fn: () => Promise<T>): Promise<T | undefined> {
    loading.value = true
    try {
      return await run(fn)
    } finally {
      loading.value = false
    }
  }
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
