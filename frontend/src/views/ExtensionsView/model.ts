// What the extensions view shows, worked out from the native answers: its
// sections, the capability cards, the packs' configuration items and the
// values the configuration form edits and saves.
import { extensionsSections, type BuiltinEntry, type RawContributions } from '../../shell/contributions'

import type { InstallablePack, PackStatus } from '../../api/extensionHost'
import type { ServiceRecord } from '../../api/managedDependency'
export type { InstallablePack, PackStatus, ServiceRecord }

export interface Section {
  id: string
  labelKey: string
  icon: string
  route: string
  entry?: BuiltinEntry
}

export const BUILTIN_SECTIONS: readonly Section[] = [
  { id: 'overview', labelKey: 'extensions.sections.overview', icon: 'viewAll', route: '/extensions' },
  { id: 'installed', labelKey: 'extensions.sections.installed', icon: 'library', route: '/extensions/installed' },
  { id: 'store', labelKey: 'extensions.sections.store', icon: 'cloud', route: '/extensions/store' },
  { id: 'config', labelKey: 'extensions.sections.config', icon: 'bookOpen', route: '/extensions/config' },
  { id: 'providers', labelKey: 'extensions.sections.providers', icon: 'provider', route: '/extensions/providers' },
]

function sectionIcon(id: string): string {
  if (id === 'providers') return 'provider'
  if (id === 'config') return 'bookOpen'
  if (id === 'tool-runtime') return 'terminal'
  return 'puzzle'
}

/** The built-in sections, then one per contributed extensions section. */
export function sectionsOf(c: RawContributions): Section[] {
  const builtin = new Set(BUILTIN_SECTIONS.map((s) => s.id))
  const out = [...BUILTIN_SECTIONS]
  for (const s of extensionsSections(c)) {
    if (builtin.has(s.id) || out.some((x) => x.id === s.id)) continue
    out.push({ id: s.id, labelKey: s.labelKey, icon: sectionIcon(s.id), route: `/extensions/${s.id}`, entry: s.entry })
  }
  return out
}

/** The section a route path selects: unknown names select the overview. */
export function activeSectionId(path: string, sections: readonly Section[]): string {
  const rest = path.startsWith('/extensions/') ? path.slice('/extensions/'.length).replace(/\/+$/, '') : ''
  return sections.some((s) => s.id === rest) ? rest : 'overview'
}

export interface Capability {
  packId: string
  nameKey: string
  descKey: string
  section: string
  icon: string
}

export const CAPABILITIES: readonly Capability[] = [
  { packId: 'dorq.file-gateway', nameKey: 'extensions.cap.fileGateway.name', descKey: 'extensions.cap.fileGateway.desc', section: 'providers', icon: 'provider' },
  { packId: 'dorq.knowledge', nameKey: 'extensions.cap.knowledge.name', descKey: 'extensions.cap.knowledge.desc', section: 'config', icon: 'bookOpen' },
  { packId: 'dorq.tool-runtime', nameKey: 'extensions.cap.toolRuntime.name', descKey: 'extensions.cap.toolRuntime.desc', section: 'tool-runtime', icon: 'terminal' },
]

export type CapMode = 'managed' | 'config' | 'absent'
export type CapHealth = 'online' | 'offline' | 'unknown'

export function capabilityStatus(packId: string, records: ServiceRecord[], packs: PackStatus[]): { mode: CapMode; health: CapHealth } {
  const mine = records.filter((r) => r.packId === packId)
  const managed = mine.find((r) => r.mode === 'managed')
  if (managed) return { mode: 'managed', health: managed.health === 'healthy' || managed.health === 'online' ? 'online' : 'offline' }
  if (packs.some((p) => p.id === packId && p.state === 'enabled')) return { mode: 'config', health: 'unknown' }
  const config = mine.find((r) => r.mode === 'config')
  if (config) return { mode: 'config', health: config.health === 'healthy' ? 'online' : 'offline' }
  return { mode: 'absent', health: 'unknown' }
}

export type ConfigKind = 'string' | 'secret' | 'number' | 'boolean' | 'enum'

export interface ConfigItem {
  id: string
  settingKey: string
  packId: string
  packName: string
  kind: ConfigKind
  title: string
  titleKey?: string
  description: string
  descriptionKey?: string
  managedReadonly: boolean
  enumValues: string[]
}

const KINDS: readonly ConfigKind[] = ['string', 'secret', 'number', 'boolean', 'enum']
const rec = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {})
const str = (v: unknown): string => (typeof v === 'string' ? v : '')
const optStr = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined)

/** The configuration items by pack, in the order they come; items without a setting key are left out. */
export function configGroups(c: RawContributions): { packId: string; packName: string; items: ConfigItem[] }[] {
  const groups: { packId: string; packName: string; items: ConfigItem[] }[] = []
  for (const raw of c.config) {
    const r = rec(raw)
    const settingKey = str(r.settingKey)
    if (!settingKey) continue
    const item: ConfigItem = {
      id: str(r.id),
      settingKey,
      packId: str(r.packId),
      packName: str(r.packName),
      kind: KINDS.includes(r.kind as ConfigKind) ? (r.kind as ConfigKind) : 'string',
      title: str(r.title),
      titleKey: optStr(r.titleKey),
      description: str(r.description),
      descriptionKey: optStr(r.descriptionKey),
      managedReadonly: r.managedReadonly === true,
      enumValues: Array.isArray(r.enumValues) ? r.enumValues.filter((v): v is string => typeof v === 'string') : [],
    }
    let g = groups.find((x) => x.packId === item.packId)
    if (!g) groups.push((g = { packId: item.packId, packName: item.packName, items: [] }))
    g.items.push(item)
  }
  return groups
}

export type FormValue = string | number | boolean

/** The value a stored setting gives the form's control. */
export function formValue(kind: ConfigKind, stored: unknown): FormValue {
  if (kind === 'boolean') return stored === true
  if (kind === 'number') {
    if (typeof stored === 'number') return stored
    if (typeof stored === 'string' && stored.trim() !== '') {
      const n = Number(stored)
      return Number.isFinite(n) ? n : 0
    }
    return 0
  }
  if (typeof stored === 'string') return stored
  if (stored === null || stored === undefined) return ''
  return String(stored)
}

/** The value saved and compared: URLs lose their trailing slashes. */
export function normalizedValue(kind: ConfigKind, key: string, v: FormValue): FormValue {
  if (kind === 'boolean') return v === true
  if (kind === 'number') {
    const n = typeof v === 'number' ? v : Number(String(v).trim())
    return Number.isFinite(n) && String(v).trim() !== '' ? n : 0
  }
  let text = String(v).trim()
  if (/url$/i.test(key)) text = text.replace(/\/+$/, '')
  return text
}

/** Whether the form shows the item as not set. */
export function isEmptyValue(kind: ConfigKind, v: FormValue): boolean {
  if (kind === 'boolean') return false
  return String(v).trim() === ''
}
