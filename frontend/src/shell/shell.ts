// State and actions of the application shell shared by its components.
import { markRaw, reactive, nextTick } from 'vue'
import type { Router } from 'vue-router'
import { errorText, invoke } from '../bridge/invoke'
import { navigator, navigatorStore } from '../navigator/store'
import { askConfirm } from '../services/dialogs'
import { setLocale, t } from '../services/i18n'
import { applyDensity, applyTheme } from '../services/theme'
import { toast } from '../services/toasts'
import {
  closeBehaviorOf,
  forgetSettings,
  readSettings,
  shortcutGuideOf,
} from '../services/settings'
import {
  buildSideNav,
  fetchContributions,
  knownPaths,
  normalizeContributions,
  paletteCommandOf,
  type RawContributions,
  type SideNavItem,
} from './contributions'
import { applyContributedRoutes } from './viewLoaders'
import { closeState } from './closeFlow'
import { extensionEntries, KeptLabel, labelText, textEpoch } from '../palette/labels'
import { LazyItems, type Items } from '../palette/items'
import { whenIdle } from '../services/idle'

export const shellState = reactive({
  key: 0,
  // replaced whole, never changed in place: kept out of deep reactivity (a pack may bring thousands of entries)
  contributions: markRaw(normalizeContributions(null)) as RawContributions,
  sideNav: buildSideNav(normalizeContributions(null)) as SideNavItem[],
  health: { state: 'pending' as 'pending' | 'ok' | 'error', version: '' },
  maximized: false,
  maximizeHover: false,
  paletteOpen: false,
  /** The palette stays mounted, unseen, between openings (from the first quiet moment after the start). */
  paletteKept: false,
  openMenu: null as string | null,
  shortcutGuideEnabled: true,
})

/** Applies the settings values the shell itself uses. */
export function applySettingsValues(values: Record<string, unknown>): void {
  applyTheme(values['core.theme'])
  applyDensity(values['core.listDensity'])
  setLocale(values['core.language'])
  navigator.applySettings(values)
  shellState.shortcutGuideEnabled = shortcutGuideOf(values['power.shortcutGuideEnabled'])
  closeState.behavior = closeBehaviorOf(values['core.closeBehavior'])
}

export async function loadContributions(router: Router): Promise<void> {
  applyContributions(router, await fetchContributions())
}

/** Takes a set of contributions: side navigation, palette commands and routes. */
export function applyContributions(router: Router, c: RawContributions): void {
  shellState.contributions = markRaw(c)
  shellState.sideNav = buildSideNav(c)
  applyContributedRoutes(router, c)
  // a pack may contribute thousands of palette entries: they are built in quiet moments ahead
  // of the palette's first opening, which then only shows them
  void whenIdle(3000)
    .then(() => shellState.contributions === c && contributedCommands(router).all())
    .then(() => whenIdle(3000))
    .then(() => shellState.contributions === c && extensionEntries(c))
    .then(() => whenIdle(3000))
    .then(() => {
      if (shellState.contributions === c) shellState.paletteKept = true
    })
}

export async function refreshHealth(): Promise<void> {
  try {
    const h = await invoke<{ ok?: boolean; version?: string }>('health_get')
    shellState.health = h?.ok === true ? { state: 'ok', version: String(h.version ?? '') } : { state: 'error', version: '' }
  } catch {
    shellState.health = { state: 'error', version: '' }
  }
}

/** Reload Window: re-creates the shell and its views without reloading the page. */
export async function reloadWindow(router: Router): Promise<void> {
  shellState.paletteOpen = false
  await navigator.clearPendingIconRequests()
  forgetSettings()
  try {
    const doc = await readSettings()
    applyTheme(doc.values?.['core.theme'])
    applyDensity(doc.values?.['core.listDensity'])
    setLocale(doc.values?.['core.language'])
  } catch {
    /* keep the current look */
  }
  try {
    await loadContributions(router)
  } catch {
    /* keep the current contributions */
  }
  const current = router.currentRoute.value
  if (router.resolve(current.fullPath).matched.length === 0) await router.replace('/extensions')
  shellState.key += 1
  await nextTick()
  await navigator.refresh()
}

export async function showRoute(router: Router, path: string): Promise<void> {
  if (router.currentRoute.value.path !== path) await router.push(path)
}

export async function ensureNavigator(router: Router): Promise<void> {
  await showRoute(router, '/navigator')
}

export async function lockVaultWindow(): Promise<void> {
  let status: { window?: { active?: unknown } } | null
  try {
    status = await invoke('knowledge_service_vault_status')
  } catch {
    toast.error(t('vault.readFailed'))
    return
  }
  if (status?.window?.active !== true) {
    toast.info(t('vault.notOpen'))
    return
  }
  const answer = await askConfirm({
    title: t('vault.lockTitle'),
    message: t('vault.lockMessage'),
    confirmLabel: t('vault.lockConfirm'),
  })
  if (!answer.confirmed) return
  try {
    await invoke('knowledge_service_lock')
    toast.info(t('vault.locked'))
  } catch {
    toast.error(t('vault.lockFailed'))
  }
}

export interface ShellCommand {
  id: string
  title: string
  group: 'Navigate' | 'View' | 'Actions'
  keywords: string[]
  run: () => void | Promise<void>
}

let commandsMemo: { router: Router; texts: object; contributed: readonly ShellCommand[]; list: ShellCommand[] } | null = null

/**
 * The command list the shell hands to the search palette (titles in the current locale): the same
 * list while the router, the language and the contributions stay, so the palette keeps its texts.
 */
export function shellCommands(router: Router): ShellCommand[] {
  const texts = textEpoch()
  const contributed = contributedCommands(router).all()
  if (commandsMemo?.router !== router || commandsMemo.texts !== texts || commandsMemo.contributed !== contributed) {
    commandsMemo = { router, texts, contributed, list: builtins(router).concat(contributed) }
  }
  return commandsMemo.list
}

/** The same commands, made as far as they are asked for: the first few need none of a pack's. */
export function shellCommandItems(router: Router): Items<ShellCommand> {
  return {
    head: (n) => {
      const own = builtins(router)
      return n <= own.length ? own.slice(0, n) : own.concat(contributedCommands(router).head(n - own.length))
    },
    all: () => shellCommands(router),
  }
}

let builtinMemo: { router: Router; texts: object; list: ShellCommand[] } | null = null
function builtins(router: Router): ShellCommand[] {
  const texts = textEpoch()
  if (builtinMemo?.router !== router || builtinMemo.texts !== texts) builtinMemo = { router, texts, list: builtinCommands(router) }
  return builtinMemo.list
}

function builtinCommands(router: Router): ShellCommand[] {
  const go = (path: string) => () => showRoute(router, path)
  const list: ShellCommand[] = [
    { id: 'nav.go-up', title: labelText('commands.goUp'), group: 'Navigate', keywords: ['parent', 'up', 'navigator', 'explorer', '向上'], run: async () => { await ensureNavigator(router); await navigator.goUp() } },
    { id: 'nav.open-navigator', title: labelText('commands.openNavigator'), group: 'Navigate', keywords: ['browse', 'files', 'home', 'explorer', '导航', '资源管理器', '导航器'], run: go('/navigator') },
    { id: 'view.discovery', title: labelText('commands.discovery'), group: 'View', keywords: ['everything', 'search', '搜索', '发现', '设置'], run: go('/settings/discovery') },
    { id: 'view.providers', title: labelText('commands.providers'), group: 'View', keywords: ['rclone', 'knowledge', 'dorq'], run: go('/extensions/providers') },
    { id: 'view.work-groups', title: labelText('commands.workGroups'), group: 'View', keywords: ['wg', 'tabs', '工作组'], run: go('/work-groups') },
    { id: 'view.projects', title: labelText('commands.projects'), group: 'View', keywords: ['project', 'board', '项目'], run: go('/projects') },
    { id: 'view.ai', title: labelText('commands.ai'), group: 'View', keywords: ['ai', 'mcp', 'skills', 'agent', 'llm', '人工智能', '智能'], run: go('/ai') },
    { id: 'view.extensions', title: labelText('commands.extensions'), group: 'View', keywords: ['marketplace', 'vnext', 'plugins', '扩展'], run: go('/extensions') },
    { id: 'view.settings', title: labelText('commands.settings'), group: 'View', keywords: ['preferences', 'core', 'options', '设置'], run: go('/settings') },
    { id: 'view.health', title: labelText('commands.health'), group: 'View', keywords: ['status', 'version', 'diagnostics', 'settings', '健康', '设置'], run: go('/settings/health') },
    { id: 'view.help', title: labelText('commands.help'), group: 'View', keywords: ['help', 'guide', 'tour', 'walkthrough', 'onboarding', 'tips', '帮助', '指引'], run: go('/help') },
    { id: 'action.refresh-health', title: labelText('commands.refreshHealth'), group: 'Actions', keywords: ['health', 'reload', 'status'], run: refreshHealth },
    { id: 'action.reload-window', title: labelText('commands.reloadWindow'), group: 'Actions', keywords: ['reload', 'window', 'refresh', 'vscode', '重载', '重新加载', '刷新窗口'], run: () => reloadWindow(router) },
    { id: 'action.lock-vault-window', title: labelText('commands.lockVault'), group: 'Actions', keywords: ['vault', 'secret', 'lock', 'knowledge', '密钥', '锁定', '解锁窗口'], run: lockVaultWindow },
  ]
  return list
}

/** A command a pack contributes: its title translated on first use. */
class ContributedCommand extends KeptLabel implements ShellCommand {
  readonly group = 'View'
  constructor(
    readonly id: string,
    labelKey: string,
    readonly keywords: string[],
    private readonly route: string | null,
    private readonly router: Router,
  ) {
    super(labelKey)
  }
  get title(): string {
    return this.labelOf()
  }
  run(): void | Promise<void> {
    if (this.route) return showRoute(this.router, this.route)
  }
}

let contributedMemo: { of: RawContributions; router: Router; items: LazyItems<ShellCommand> } | null = null

/** The commands that packs contribute, made once per set of contributions, as far as they are asked for. */
function contributedCommands(router: Router): LazyItems<ShellCommand> {
  const c = shellState.contributions
  if (contributedMemo?.of !== c || contributedMemo.router !== router) {
    const known = knownPaths(c)
    const items = new LazyItems<ShellCommand>(c.commands, (raw) => {
      const pc = paletteCommandOf(raw, known)
      return pc && new ContributedCommand(pc.id, pc.labelKey, pc.keywords, pc.route, router)
    })
    contributedMemo = { of: c, router, items }
  }
  return contributedMemo.items
}

export function reportError(err: unknown): void {
  toast.error(errorText(err))
}

export { navigatorStore }
