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
