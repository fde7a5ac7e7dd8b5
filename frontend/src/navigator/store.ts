// The navigator's shared state as the shell sees it. The folder listing, tabs and
// history fill this in; until then it keeps the settings the shell hands over and
// answers the shell's requests without side effects.
import { reactive } from 'vue'

export const navigatorStore = reactive({
  currentPath: '' as string,
  loading: false,
  statusLine: '' as string,
  folderFilter: '' as string,
  showHidden: false,
  shortcutBadges: false,
  settings: {} as Record<string, unknown>,
  history: { back: 0, forward: 0 },
  /** Panes shown side by side (the window's minimum size follows it). */
  panes: 1 as 1 | 2,
})

type Hook = () => void | Promise<void>
const hooks: Partial<Record<'back' | 'forward' | 'goUp' | 'focusFilter' | 'newTab' | 'editAddress' | 'refresh' | 'saveOpenState' | 'restoreOpenState' | 'nextTabGroup' | 'prevTabGroup' | 'clearPending', Hook>> = {}

/** The navigator installs its implementations here while it is alive. */
export function setNavigatorHooks(h: typeof hooks): void {
  Object.assign(hooks, h)
}

async function run(name: keyof typeof hooks): Promise<void> {
  try {
    await hooks[name]?.()
  } catch (err) {
    console.error(`navigator ${name} failed`, err)
  }
}

export const navigator = {
  back: () => {
    navigatorStore.history.back += 1
    return run('back')
  },
  forward: () => {
    navigatorStore.history.forward += 1
    return run('forward')
  },
  goUp: () => run('goUp'),
  focusFilter: () => run('focusFilter'),
  newTab: () => run('newTab'),
  editAddress: () => run('editAddress'),
  refresh: () => run('refresh'),
  saveOpenState: () => run('saveOpenState'),
  restoreOpenState: () => run('restoreOpenState'),
  nextTabGroup: () => run('nextTabGroup'),
  prevTabGroup: () => run('prevTabGroup'),
  clearPendingIconRequests: () => run('clearPending'),
  clearFilter: () => {
    navigatorStore.folderFilter = ''
  },
  applySettings(values: Record<string, unknown>) {
    navigatorStore.settings = { ...values }
    navigatorStore.showHidden = values['core.showHidden'] === true
  },
}
