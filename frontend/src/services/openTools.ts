// Open tools (editors, browsers, archivers) as the menus list them, shared by
// the settings view and the views that open projects.
import { invoke } from '../bridge/invoke'

export const OPEN_TOOL_CUSTOM_KEY = 'core.openTool.custom'
export const OPEN_TOOL_ORDER_KEY = 'core.openTool.order'

export interface OpenToolRow {
  id: string
  name: string
  available: boolean
  enabled: boolean
  configuredPath: string
  resolution: string
  resolvedPath: string | null
  builtin: boolean
  supportsProject: boolean
  projectOpenMode: 'workspace' | 'contextFile'
  foldersOnly: boolean
  projectArgs: string[]
  fileExtensions: string[]
}

export interface CustomTool {
  id: string
  name: string
  path: string
  enabled: boolean
  supportsProject: boolean
  foldersOnly: boolean
  projectOpenMode: 'workspace' | 'contextFile'
  projectArgs: string[]
  fileExtensions: string[]
}

const MEDIA = 'mp4 mkv avi mov wmv flv webm m4v mp3 flac wav aac ogg opus m4a'.split(' ')
const WEB = ['html', 'htm', 'xhtml', 'svg', 'pdf']
// id, name, opens projects, file extensions
const BUILTIN: [string, string, boolean, string[]][] = [
  ['vscode', 'Visual Studio Code', true, []],
  ['cursor', 'Cursor', true, []],
  ['trae', 'Trae', true, []],
  ['qoder', 'Qoder CN', true, []],
  ['qwenwork', 'QwenWork', true, []],
  ['sublime', 'Sublime Text', true, []],
  ['notepadpp', 'Notepad++', false, ['*']],
  ['windsurf', 'Windsurf', true, []],
  ['idea', 'IntelliJ IDEA', true, []],
  ['pycharm', 'PyCharm', true, []],
  ['webstorm', 'WebStorm', true, []],
  ['sevenzip', '7-Zip File Manager', false, 'zip 7z rar tar gz tgz bz2 xz zst iso cab'.split(' ')],
  ['chrome', 'Google Chrome', false, WEB],
  ['edge', 'Microsoft Edge', false, WEB],
  ['vlc', 'VLC media player', false, MEDIA],
]

/** A setting that holds a list: a list stays, a text is read as JSON, anything else is empty. */
export function lenientList(value: unknown): unknown[] {
  if (Array.isArray(value)) return value
  if (typeof value !== 'string' || !value.trim()) return []
  try {
    const parsed = JSON.parse(value)
    return Array.isArray(parsed) ? parsed : []
  } catch {
    return []
  }
}

/** The built-in rows that stand in when the tool list cannot be read. */
export function fallbackRows(values: Record<string, unknown>): OpenToolRow[] {
  return BUILTIN.map(([id, name, supportsProject, fileExtensions]) => {
    const path = values[`core.openTool.${id}.path`]
    return {
      id,
      name,
      available: false,
      enabled: values[`core.openTool.${id}.enabled`] !== false,
      configuredPath: typeof path === 'string' ? path : '',
      resolution: 'none',
      resolvedPath: null,
      builtin: true,
      supportsProject,
      projectOpenMode: 'workspace',
      foldersOnly: false,
      projectArgs: [],
      fileExtensions: [...fileExtensions],
    }
  })
}

export function listOpenTools(): Promise<OpenToolRow[]> {
  return invoke<OpenToolRow[]>('ide_list_apps')
}

export function projectTools(rows: OpenToolRow[]): OpenToolRow[] {
  return rows.filter((r) => r.available && r.enabled && r.supportsProject)
}

function strList(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []
}

/** The custom tool records of the setting; entries without an id are dropped. */
export function customTools(value: unknown): CustomTool[] {
  const out: CustomTool[] = []
  for (const raw of lenientList(value)) {
    if (!raw || typeof raw !== 'object') continue
    const r = raw as Record<string, unknown>
    if (typeof r.id !== 'string' || !r.id) continue
    out.push({
      id: r.id,
      name: typeof r.name === 'string' ? r.name : '',
      path: typeof r.path === 'string' ? r.path : '',
      enabled: r.enabled !== false,
      supportsProject: r.supportsProject === true,
      foldersOnly: r.foldersOnly === true,
      projectOpenMode: r.projectOpenMode === 'contextFile' ? 'contextFile' : 'workspace',
      projectArgs: strList(r.projectArgs),
      fileExtensions: strList(r.fileExtensions),
    })
  }
  return out
}

/** The smallest free custom:tool-N id. */
export function nextCustomId(tools: { id: string }[]): string {
  const used = new Set(tools.map((t) => t.id))
  let n = 1
  while (used.has(`custom:tool-${n}`)) n++
  return `custom:tool-${n}`
}

/** File extensions typed by the user: commas (also full-width) and blanks separate, "*." and dots go. */
export function parseToolExtensions(text: string): string[] {
  return text
    .split(/[,，\s]+/)
    .map((s) => s.replace(/^\*?\.+/, '').replace(/^\.+/, '').toLowerCase())
    .filter((s) => s.length > 0)
}

export function parseProjectArgs(text: string): string[] {
  return text.split(/\s+/).filter((s) => s.length > 0)
}

export const UNAVAILABLE_CAP = 4

/**
 * The rows the list shows: a query keeps name matches; without one, only the first
 * few unavailable built-in rows stay unless expanded. `hidden` counts the rows left out.
 */
export function visibleToolRows(rows: OpenToolRow[], query: string, expanded: boolean) {
  const q = query.trim().toLowerCase()
  if (q) return { rows: rows.filter((r) => r.name.toLowerCase().includes(q)), hidden: 0, unavailable: 0 }
  const unavailable = rows.filter((r) => r.builtin && !r.available).length
  if (expanded) return { rows, hidden: 0, unavailable }
  let seen = 0
  const shown = rows.filter((r) => {
    if (!(r.builtin && !r.available)) return true
    seen++
    return seen <= UNAVAILABLE_CAP
  })
  return { rows: shown, hidden: Math.max(0, unavailable - UNAVAILABLE_CAP), unavailable }
}

/** Moves `dragged` to the position of `target`. */
export function moveId(ids: string[], dragged: string, target: string): string[] {
  const from = ids.indexOf(dragged)
  const to = ids.indexOf(target)
  if (from < 0 || to < 0 || from === to) return ids.slice()
  const next = ids.slice()
  next.splice(from, 1)
  next.splice(to, 0, dragged)
  return next
}
