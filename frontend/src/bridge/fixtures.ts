// Answers of the fake bridge, in the shapes the native half gives them.

export const DEFAULT_SETTINGS_VALUES: Record<string, unknown> = {
  'core.closeBehavior': 'ask',
  'core.language': 'en',
  'core.launchAtStartup': false,
  'core.launchAtStartupHidden': false,
  'core.listDensity': 'standard',
  'core.showHidden': false,
  'core.startupPage': 'navigator',
  'core.theme': 'light',
  'power.shortcutGuideEnabled': true,
  'update.autoCheck': true,
}

export function capabilities(os: string): Record<string, unknown> {
  const mac = os === 'macos'
  return {
    os: mac ? 'macos' : 'linux',
    arch: 'x86_64',
    primaryModifier: mac ? 'cmd' : 'ctrl',
    pathSeparator: '/',
    caseInsensitivePaths: false,
    shellIcons: true,
    systemThumbnails: false,
    trashDelete: true,
    trashListRestore: false,
    shellClipboard: false,
    nativeOpenWithDialog: false,
    nativeContextMenu: false,
    osShellVerb: false,
    registryAutostart: false,
    nativeAutostart: false,
    storeBuild: false,
    singleInstance: false,
    globalSearch: mac,
    globalSearchEngine: mac ? 'spotlight' : 'locate',
    quickLookPreview: mac,
    peekPreview: false,
    oleDragOut: false,
    nativeDragOut: false,
    webviewDragOut: true,
    hiddenFileAttributes: false,
    driveLetters: false,
    volumeList: true,
    systemTray: true,
    webview2Required: false,
    microphonePermissionPrecheck: false,
    sidecarNativeArtifacts: true,
  }
}

export function emptyContributions(): Record<string, unknown[]> {
  return { sideNav: [], routes: [], commands: [], sidecars: [], config: [], search: [], extensionsSections: [] }
}

const def = (key: string, tier: string, valueKind: string, title: string, extra: Record<string, unknown> = {}) => ({
  key,
  tier,
  title,
  description: `${title} (schema text)`,
  valueKind,
  default: null,
  ...extra,
})

/** A settings schema with every kind of field, hidden and excluded keys among them. */
export function settingsSchema(): { version: number; definitions: Record<string, unknown>[] } {
  return {
    version: 21,
    definitions: [
      def('core.language', 'core', 'enum', 'Language', { enumValues: ['en', 'zh-CN', 'zh-TW', 'ja', 'de', 'fr', 'system'] }),
      def('core.theme', 'core', 'enum', 'Theme', { enumValues: ['light', 'dark', 'system'] }),
      def('core.listDensity', 'core', 'enum', 'List density', { enumValues: ['standard', 'compact'] }),
      def('core.navigatorViewMode', 'core', 'enum', 'View mode', { enumValues: ['iconsLarge', 'list', 'details', 'tiles'] }),
      def('core.startupPage', 'core', 'enum', 'Startup page', { enumValues: ['navigator', 'projects', 'discovery'] }),
      def('core.launchAtStartup', 'core', 'boolean', 'Launch at startup'),
      def('core.launchAtStartupHidden', 'core', 'boolean', 'Start hidden to tray'),
      def('core.closeBehavior', 'core', 'enum', 'Close behavior', { enumValues: ['ask', 'tray', 'quit'] }),
      def('core.showHidden', 'core', 'boolean', 'Show hidden'),
      def('core.defaultLocation', 'core', 'string', 'Default location'),
      def('core.newFolderDefaultName', 'core', 'string', 'New folder name'),
      def('core.projectsRoot', 'core', 'string', 'Projects root'),
      def('core.discoveryBlacklist', 'core', 'stringArray', 'Discovery blacklist'),
      def('core.everythingPreferred', 'core', 'boolean', 'Everything preferred'),
      def('core.typeCategoryExtensions', 'core', 'string', 'Type categories'),
      def('core.openTool.vscode.path', 'core', 'string', 'VS Code path'),
      def('core.navigatorDrillDepth', 'core', 'number', 'Drill depth'),
      def('core.secretThing', 'core', 'string', 'Hidden thing', { hidden: true }),
      def('power.confirmBeforeDelete', 'power', 'boolean', 'Confirm before delete'),
      def('power.extraRoots', 'power', 'stringArray', 'Extra roots'),
      def('power.sttApiKey', 'power', 'string', 'Speech-to-text API key'),
      def('power.shortcutGuideEnabled', 'power', 'boolean', 'Shortcut guide'),
      def('power.maxItems', 'power', 'number', 'Max items'),
      def('experimental.previewPane', 'experimental', 'boolean', 'Preview pane'),
      def('experimental.debugStatusInTitlebar', 'experimental', 'boolean', 'Debug status'),
      def('update.autoCheck', 'power', 'boolean', 'Auto check'),
    ],
  }
}

const tool = (id: string, name: string, available: boolean, extra: Record<string, unknown> = {}) => ({
  id,
  name,
  available,
  enabled: true,
  configuredPath: '',
  resolution: available ? 'path' : 'none',
  resolvedPath: available ? `/usr/bin/${id}` : null,
  builtin: true,
  supportsProject: true,
  projectOpenMode: 'workspace',
  foldersOnly: false,
  projectArgs: [],
  fileExtensions: [],
  ...extra,
})

export function openToolRows(): Record<string, unknown>[] {
  return [
    tool('vscode', 'Visual Studio Code', true, { resolution: 'configured', configuredPath: '/opt/code/code' }),
    tool('sublime', 'Sublime Text', true),
    ...['cursor', 'trae', 'qoder', 'qwenwork', 'notepadpp', 'windsurf', 'idea', 'pycharm', 'webstorm', 'sevenzip'].map((id) =>
      tool(id, id[0].toUpperCase() + id.slice(1), false),
    ),
  ]
}

/** A dependency report as the native probe answers it. */
export function depsReport(): Record<string, unknown> {
  return {
    generatedAtMs: 1765950000000,
    items: [
      { id: 'webview', kind: 'required', status: 'ok', title: 'WebKitGTK', detail: 'WebKitGTK 2.50 is installed.', fix: 'Nothing to do.' },
      {
        id: 'dorq_gateway',
        kind: 'optional',
        status: 'missing',
        title: 'file gateway',
        detail: 'The file gateway is not running.',
        fix: 'Start it here or set its address.',
        mode: 'managed',
        actionable: true,
        unavailableReason: 'managedOnly',
      },
      {
        id: 'knowledge_service',
        kind: 'optional',
        status: 'warn',
        title: 'Knowledge service',
        detail: 'Unreachable.',
        fix: 'Install the pack.',
        mode: 'config',
        actionable: true,
        unavailableReason: 'both',
      },
      { id: 'rclone', kind: 'optional', status: 'ok', title: 'rclone CLI', detail: 'rclone v1.60 on PATH.', fix: 'Nothing to do.' },
      { id: 'custom_probe', kind: 'optional', status: 'unbridged', title: 'Custom probe', detail: 'Present.', fix: 'Bridge it.' },
    ],
    requiredOk: true,
    missingRequired: 0,
    missingOptional: 1,
  }
}

// ---- Navigator: a small file system the fake bridge lists ----

export interface FakeFsEntry {
  name: string
  kind: 'dir' | 'file'
  /** A named pipe, a socket or a device, as the native listing names one. */
  special?: 'pipe' | 'socket' | 'charDevice' | 'blockDevice'
  size?: number
  modifiedMs?: number | null
  hidden?: boolean
}

const DAY = 86_400_000
const T0 = Date.UTC(2026, 11, 10, 9, 30)

/** Folders by path; every folder named here lists the entries given. */
export function fakeFileSystem(home: string): Record<string, FakeFsEntry[]> {
  const f = (name: string, size: number, ageDays = 3): FakeFsEntry => ({ name, kind: 'file', size, modifiedMs: T0 - ageDays * DAY })
  const d = (name: string, ageDays = 5): FakeFsEntry => ({ name, kind: 'dir', size: 0, modifiedMs: T0 - ageDays * DAY })
  return {
    '/': [d('home'), d('etc'), d('tmp')],
    '/home': [d('demo')],
    '/etc': [f('hosts', 220), f('fstab', 512)],
    '/tmp': [],
    [home]: [
      d('Desktop'),
      d('Documents'),
      d('Downloads'),
      d('Pictures'),
      d('Projects'),
      { name: '.config', kind: 'dir', size: 0, modifiedMs: T0, hidden: true },
      f('notes.txt', 1200, 1),
      f('Zeta.md', 40_000, 10),
      f('alpha.png', 16_384, 2),
      f('report.pdf', 2_500_000, 40),
      f('#todo.txt', 0, 0),
      f('archive.zip', 300 * 1024 * 1024, 60),
      f('README', 10),
      { name: 'unknown.bin', kind: 'file', size: 5, modifiedMs: null },
    ],
    [`${home}/Desktop`]: [],
    [`${home}/Documents`]: [d('Letters'), f('budget.xlsx', 24_000), f('cv.docx', 18_000), f('photo.jpg', 900_000)],
    [`${home}/Documents/Letters`]: [f('letter-1.txt', 100), f('letter-2.txt', 120)],
    [`${home}/Downloads`]: [f('setup.sh', 4000), f('movie.mkv', 700 * 1024 * 1024)],
    [`${home}/Pictures`]: [f('a.png', 1000), f('A.png', 2000), f('b.jpg', 3000)],
    [`${home}/Projects`]: [d('velloran'), f('plan.md', 800)],
    [`${home}/Projects/velloran`]: [f('main.cpp', 9000), f('app.vue', 3000)],
  }
}

/** A folder of n generated files (for scrolling through large listings). */
export function bigFolder(n: number): FakeFsEntry[] {
  const exts = ['txt', 'png', 'pdf', 'mp3', 'cpp', 'zip', 'md', 'jpg']
  const out: FakeFsEntry[] = []
  for (let i = 0; i < n; i++) {
    out.push({ name: `file-${String(i).padStart(6, '0')}.${exts[i % exts.length]}`, kind: 'file', size: (i * 7919) % 5_000_000, modifiedMs: T0 - (i % 90) * DAY })
  }
  return out
}

export function defaultWorkGroups(): Record<string, unknown> {
  return {
    workGroups: [{ id: 'default-work-group', name: 'Default', isDefault: true, memberPaths: [], openState: null }],
    activeWorkGroupId: 'default-work-group',
    pinnedTab: null,
  }
}
