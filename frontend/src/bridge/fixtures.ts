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

// ---- Navigator: a small file system the fake bridge lists ----

export interface FakeFsEntry {
  name: string
  kind: 'dir' | 'file'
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
