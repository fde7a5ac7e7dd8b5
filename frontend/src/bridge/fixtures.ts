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
