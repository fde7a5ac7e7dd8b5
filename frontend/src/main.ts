// first: offers the fake bridge before anything can call the native half
import './bridge/fakeLoader'
import './services/icuWarmup'
import { createApp } from 'vue'
import App from './App.vue'
import ViewPlaceholder from './components/ViewPlaceholder.vue'
import './styles/main.css'
import { invoke } from './bridge/invoke'
import { actionTip } from './services/actionTip'
import { catalogueOs, createCatalogueSet, localeReady, plainTextsFirst, rebuildCatalogues, useCatalogueSet } from './services/i18n'
import { mark } from './services/marks'
import { sayUnreadable, showUnreadable } from './services/unreadable'
import { loadCapabilities, isMacCaps, userAgentOs } from './services/platform'
import { readSettings } from './services/settings'
import { runPerfBaseline } from './services/perfBaseline'
import { createAppRouter } from './shell/routes'
import { applyContributions, applySettingsValues, lockVaultWindow, shellState } from './shell/shell'
import { runBootReads } from './shell/bootReads'
import { fetchContributions } from './shell/contributions'
import { askConfirm, askConflict, askPrompt, askTransferError } from './services/dialogs'
import { toast } from './services/toasts'
import { taskCenter } from './taskCenter/store'
import { beginStartupRestore, navigatorStore } from './navigator/store'
import { prepareReveal, startupReveal } from './shell/reveal'
import { shortcuts } from './shortcuts/registry'

function isEditable(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null
  if (!el || typeof el.tagName !== 'string') return false
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable
}

async function boot() {
  // 0. the platform the native half runs on picks the font faces before anything is laid out
  const os = window.__VLR__?.os
  if (os) document.documentElement.dataset.os = os
  // 1. the web view's own context menu only on editable elements
  document.addEventListener('contextmenu', (e) => {
    if (!isEditable(e.target)) e.preventDefault()
  }, true)

  // 2. catalogues and router
  const i18n = createCatalogueSet(catalogueOs(userAgentOs()))
  useCatalogueSet(i18n)
  const router = createAppRouter()

  // 3. capabilities: the catalogues follow the capability record
  mark('bootstrap:start')
  prepareReveal()
  void loadCapabilities()
    .then((caps) => rebuildCatalogues(isMacCaps(caps) ? 'macos' : catalogueOs(caps.os)))
    .catch(() => undefined)

  // 4.-8. shortcut overrides, settings (then look, language, navigator stores, guide and
  // close behaviour), feature-pack contributions: requested together, applied in this order
  await runBootReads({
    loadShortcuts: () => shortcuts.load(),
    readSettings: async () => (await readSettings()).values ?? {},
    fetchContributions,
    settingsHydrated: () => mark('bootstrap:settings_hydrated'),
    settingsUnreadable: (err) => sayUnreadable('settings', err),
    applySettings: applySettingsValues,
    applyContributions: (c) => applyContributions(router, c),
  })

  // the open tabs and the current folder are read now, so the first render shows the folder;
  // a slow folder does not hold the window back: the shell mounts and shows it loading
  const restoring = beginStartupRestore()
  // the chosen language's catalogue, when it is not English, arrives before the first render
  await localeReady()
  await Promise.race([restoring.catch(() => undefined), new Promise((r) => setTimeout(r, 250))])

  // 9. mount
  const app = createApp(App)
  app.use(router)
  app.use(i18n)
  app.config.globalProperties.$t = plainTextsFirst(i18n) as never
  app.directive('action-tip', actionTip)
  app.component('ViewPlaceholder', ViewPlaceholder)
  // the start route resolved first: the shell and its view render in one pass
  await router.isReady().catch(() => undefined)
  app.mount('#app')
  mark('bootstrap:mounted')
  void showUnreadable()

  if (window.__VLR_FAKE__) {
    // Running on the fake bridge (tests, plain browser): expose the stores to the test driver.
    ;(window as unknown as Record<string, unknown>).__VLR_DEBUG__ = {
      router,
      taskCenter,
      shellState,
      navigatorStore,
      dialogs: { askConfirm, askPrompt, askConflict, askTransferError },
      toast,
      lockVaultWindow,
    }
  }

  // 10.
  void runPerfBaseline(invoke)
  void startupReveal()
}

void boot()
