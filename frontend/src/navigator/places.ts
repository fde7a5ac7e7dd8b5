// The navigator's fixed places: volumes (with their free space), the user's standard folders,
// the desktop's places, favorites and recent visits. The shell loads them once the first frame
// has been painted; the guide page and the folder tree show what arrived, and the guide asks
// again each time it is shown, never before that first frame.
import { reactive } from 'vue'
import { invoke, listen } from '../bridge/invoke'
import { singleFlight } from '../services/singleFlight'
import { warmUpProviders } from '../services/providers'
import { rankVisits } from './crumbMenu'
import { locationName } from './locations'

export interface Drive {
  letter: string
  path: string
  label: string
  kind: string
}
export interface DriveSpace {
  freeBytes: number
  totalBytes: number
}
export interface UserFolder {
  key: string
  path: string
}
export interface Visit {
  path: string
  openCount?: number
  lastOpenedAt?: number
}
export interface Favorite {
  path: string
  name?: string
}
export interface ShellPlaces {
  onedrive: string | null
  libraries: { id: string; path: string }[]
  network: { name: string; path: string }[]
}

export const USER_FOLDER_ORDER = ['home', 'desktop', 'documents', 'downloads', 'pictures', 'music', 'videos'] as const
export const GUIDE_RECENT_SHOWN = 12

export const placesStore = reactive({
  /** null until the first answer. */
  drives: null as Drive[] | null,
  /** Free and total bytes by volume path, when known. */
  space: {} as Record<string, DriveSpace>,
  userFolders: null as UserFolder[] | null,
  shellPlaces: null as ShellPlaces | null,
  favorites: [] as Favorite[],
  visits: [] as Visit[],
})

// Nothing here is asked for before the first frame: the guide page shown at start waits for it.
let painted: () => void = () => undefined
const firstPaint = new Promise<void>((resolve) => (painted = resolve))

/** The user folders that exist, in the guide's order. */
export function userFolderList(answer: unknown): UserFolder[] {
  const uf = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>
  return USER_FOLDER_ORDER.filter((k) => typeof uf[k] === 'string' && uf[k]).map((k) => ({ key: k, path: uf[k] as string }))
}

const isDrive = (d: unknown): d is Drive => !!d && typeof (d as Drive).path === 'string' && typeof (d as Drive).letter === 'string'
const pathsOf = <T extends { path: string }>(list: unknown): T[] => (Array.isArray(list) ? list.filter((x) => typeof x?.path === 'string') : [])

// concurrent readers of the volume list share one request
const drivesFlight = singleFlight(async () => {
  const list = await invoke<unknown>('navigator_list_drives')
  return Array.isArray(list) ? list.filter(isDrive) : []
}, { keep: false })

// counts the changes of the mount table: an answer read before the latest change is not shown
let mountChanges = 0

export async function loadDrives(): Promise<Drive[]> {
  const seen = mountChanges
  try {
    const list = await drivesFlight.get()
    if (seen === mountChanges) placesStore.drives = list
  } catch {
    placesStore.drives ??= []
  }
  return placesStore.drives ?? []
}

export async function loadUserFolders(): Promise<void> {
  placesStore.userFolders = userFolderList(await invoke('navigator_user_folders').catch(() => null))
}

export async function loadShellPlaces(): Promise<void> {
  const p = await invoke<Partial<ShellPlaces>>('navigator_shell_places').catch(() => null)
  if (!p) return
  placesStore.shellPlaces = {
    onedrive: typeof p.onedrive === 'string' ? p.onedrive : null,
    libraries: pathsOf(p.libraries),
    network: pathsOf(p.network),
  }
}

export async function loadFavorites(): Promise<void> {
  const f = await invoke<{ favorites?: Favorite[] }>('favorites_get').catch(() => null)
  if (f) placesStore.favorites = pathsOf(f.favorites)
}

export async function loadVisits(): Promise<void> {
  const v = await invoke<{ visits?: Visit[] }>('visit_stats_get').catch(() => null)
  if (v) placesStore.visits = pathsOf(v.visits)
}

/** Free and total bytes of each volume; one that does not answer keeps no bar. */
async function loadSpace(drives: Drive[]): Promise<void> {
  await Promise.all(
    drives.map(async (d) => {
      const s = await invoke<{ freeBytes?: number; totalBytes?: number }>('navigator_disk_space', { path: d.path }).catch(() => null)
      if (s && Number.isFinite(s.totalBytes) && Number.isFinite(s.freeBytes) && (s.totalBytes as number) > 0)
        placesStore.space[d.path] = { freeBytes: s.freeBytes as number, totalBytes: s.totalBytes as number }
    }),
  )
}

// a volume mounted or unmounted while the window is open appears in or leaves the lists, with its
// free space; nothing is asked before the first load
listen('navigator://volumes-changed', () => {
  mountChanges++
  drivesFlight.forget()  // a list asked for before the change is not joined
  if (placesStore.drives !== null) void loadDrives().then(loadSpace)
})

/**
 * The shell's loads after the first paint: favorites, volumes, user folders and places, side by
 * side; a failure leaves what was there.
 */
export function loadSideLists(): Promise<void> {
  painted()
  return Promise.all([loadFavorites(), loadDrives(), loadUserFolders(), loadShellPlaces()]).then(() => undefined)
}

/** The guide page is being shown: everything it lists, read again once the first frame is out. */
export async function refreshGuide(): Promise<void> {
  await firstPaint
  void warmUpProviders()
  const [drives] = await Promise.all([loadDrives(), loadUserFolders(), loadFavorites(), loadVisits()])
  await loadSpace(drives)
}

export const recentPlaces = () => rankVisits(placesStore.visits).slice(0, GUIDE_RECENT_SHOWN)

/** A place's name as listings show it: for the address of a path that is not UTF-8, its bytes decoded. */
export const placeName = (path: string) => (path === '/' ? '/' : locationName(path) || path)

/** Key and parameters of a volume's label: its own name, else its kind. */
export function driveLabel(d: Drive): { key: string; params: Record<string, string> } {
  if (d.label && d.label !== d.letter) return { key: 'navigator.driveNamed', params: { label: d.label, letter: d.letter } }
  const byKind: Record<string, string> = {
    removable: 'navigator.driveRemovable',
    remote: 'navigator.driveNetwork',
    cdrom: 'navigator.driveCdrom',
    ramdisk: 'navigator.driveRamdisk',
  }
  return { key: byKind[d.kind] ?? 'navigator.driveLocal', params: { letter: d.letter } }
}

/** The used share of a volume in percent (0 to 100), or null when its size is not known. */
export function usedPercent(s: DriveSpace | undefined): number | null {
  if (!s || !(s.totalBytes > 0)) return null
  const used = Math.min(s.totalBytes, Math.max(0, s.totalBytes - s.freeBytes))
  return Math.round((used / s.totalBytes) * 1000) / 10
}
