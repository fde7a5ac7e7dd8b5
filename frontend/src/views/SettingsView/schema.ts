// The settings form: sections, field groups and which schema keys show as generic fields.
import type { SchemaDefinition } from '../../api/settings'
import type { PlatformCapabilities } from '../../services/platform'

export type { SchemaDefinition }

export type SectionId = 'core' | 'search' | 'fileTypes' | 'openTools' | 'shortcuts' | 'power' | 'health' | 'experimental' | 'about'
export type Tier = 'core' | 'power' | 'experimental'

export const SECTIONS: { id: SectionId; labelKey: string; icon: string; route: string }[] = [
  { id: 'core', labelKey: 'settings.tierCore', icon: 'settings', route: '/settings' },
  { id: 'search', labelKey: 'settings.sectionSearch', icon: 'search', route: '/settings/discovery' },
  { id: 'fileTypes', labelKey: 'settings.sectionFileTypes', icon: 'filter', route: '/settings/file-types' },
  { id: 'openTools', labelKey: 'settings.sectionOpenTools', icon: 'puzzle', route: '/settings/open-tools' },
  { id: 'shortcuts', labelKey: 'settings.sectionShortcuts', icon: 'commands', route: '/settings/shortcuts' },
  { id: 'power', labelKey: 'settings.tierPower', icon: 'flash', route: '/settings' },
  { id: 'health', labelKey: 'settings.sectionHealth', icon: 'heartPulse', route: '/settings/health' },
  { id: 'experimental', labelKey: 'settings.tierExperimental', icon: 'bug', route: '/settings' },
  { id: 'about', labelKey: 'settings.sectionAbout', icon: 'globe', route: '/settings/about' },
]

export const TIERS: readonly SectionId[] = ['core', 'power', 'experimental']

const ENDINGS: [string, SectionId][] = [
  ['/health', 'health'],
  ['/discovery', 'search'],
  ['/file-types', 'fileTypes'],
  ['/shortcuts', 'shortcuts'],
  ['/favorites', 'power'],
  ['/open-tools', 'openTools'],
  ['/about', 'about'],
]

/** The section a route path selects, given the one shown now. */
export function sectionForPath(path: string, current: SectionId): SectionId {
  for (const [end, id] of ENDINGS) if (path.endsWith(end)) return id
  return TIERS.includes(current) ? current : 'core'
}

export const GROUPS = ['appearance', 'startup', 'files', 'projects', 'features', 'safety', 'advanced', 'preview', 'other'] as const
export type GroupId = (typeof GROUPS)[number]

const GROUP_OF: Record<string, GroupId> = {
  'core.language': 'appearance',
  'core.theme': 'appearance',
  'core.listDensity': 'appearance',
  'core.navigatorViewMode': 'appearance',
  'core.navigatorGroupBy': 'appearance',
  'core.startupPage': 'startup',
  'core.defaultLocation': 'startup',
  'core.launchAtStartup': 'startup',
  'core.launchAtStartupHidden': 'startup',
  'core.closeBehavior': 'startup',
  'core.showHidden': 'files',
  'core.newTabBehavior': 'files',
  'core.trackRecentVisits': 'files',
  'core.fileDoubleClickAction': 'files',
  'core.newFolderDefaultName': 'files',
  'core.newFileDefaultName': 'files',
  'core.projectsRoot': 'projects',
  'core.extensionsEnabled': 'features',
  'power.confirmBeforeDelete': 'safety',
  'power.perPathOverridesEnabled': 'advanced',
  'power.navigatorLoadSystemView': 'advanced',
  'experimental.previewPane': 'preview',
  'preview.externalProvider': 'preview',
}

export function groupOf(key: string): GroupId {
  return GROUP_OF[key] ?? 'other'
}

// Edited by other sections or views.
const EXCLUDED = new Set([
  'core.discoveryBlacklist',
  'core.everythingPreferred',
  'core.navigatorGroupByType',
  'core.navigatorSortColumn',
  'core.navigatorSortDirection',
  'core.navigatorGroupDirection',
  'core.navigatorDrillDepth',
  'core.typeCategoryExtensions',
  'power.dorqGatewayUrl',
  'power.dorqKnowledgeServiceUrl',
  'power.dorqKnowledgeServiceToken',
  'power.dorqKnowledgeDataRoot',
  'power.dorqKnowledgeSourceId',
  'power.dorqKnowledgeSecretScript',
  'power.dorqKnowledgeSecretAgentToken',
  'power.dorqKnowledgeSecretId',
  'power.providerPreloadKnowledge',
  'power.voiceSearchAutoStart',
  'power.shortcutGuideEnabled',
  'power.sttBaseUrl',
  'power.sttModel',
  'power.sttApiKey',
  'experimental.debugStatusInTitlebar',
  'update.autoCheck',
])

export function isExcluded(key: string): boolean {
  return EXCLUDED.has(key) || key.startsWith('core.openTool.')
}

/** Keys the platform has no use for. */
export function platformHidden(key: string, caps: PlatformCapabilities): boolean {
  if (!caps.os || caps.os === 'windows') return false
  if (caps.os === 'macos' && (key === 'core.launchAtStartup' || key === 'core.launchAtStartupHidden' || key === 'core.everythingPreferred')) {
    return true
  }
  if ((key === 'core.launchAtStartup' || key === 'core.launchAtStartupHidden') && caps.nativeAutostart !== true && caps.registryAutostart !== true) {
    return true
  }
  if (key === 'core.everythingPreferred' && caps.globalSearchEngine !== 'everything') return true
  return false
}

export function fieldsOf(defs: SchemaDefinition[], tier: SectionId, caps: PlatformCapabilities, locale = 'en'): SchemaDefinition[] {
  const collator = new Intl.Collator(locale)
  return defs
    .filter((d) => d.tier === tier && !isExcluded(d.key) && !d.hidden && !platformHidden(d.key, caps))
    .sort((a, b) => GROUPS.indexOf(groupOf(a.key)) - GROUPS.indexOf(groupOf(b.key)) || collator.compare(a.key, b.key))
}

/** Fields under their group titles, empty groups left out. */
export function groupFields(fields: SchemaDefinition[]): { group: GroupId; fields: SchemaDefinition[] }[] {
  return GROUPS.map((group) => ({ group, fields: fields.filter((f) => groupOf(f.key) === group) })).filter((g) => g.fields.length)
}

const ICONS: Record<string, string> = {
  'core.language': 'globe',
  'core.theme': 'color',
  'core.defaultLocation': 'home',
  'core.projectsRoot': 'board',
  'core.startupPage': 'flash',
  'core.showHidden': 'eye',
  'core.listDensity': 'density',
  'core.navigatorViewMode': 'view',
  'core.extensionsEnabled': 'puzzle',
  'core.launchAtStartup': 'flash',
  'core.launchAtStartupHidden': 'eye',
  'core.closeBehavior': 'close',
  'power.confirmBeforeDelete': 'shield',
  'power.perPathOverridesEnabled': 'flash',
  'power.navigatorLoadSystemView': 'eye',
  'experimental.previewPane': 'eye',
  'preview.externalProvider': 'eye',
}

export function fieldIcon(key: string): string {
  return ICONS[key] ?? 'settings'
}

export const LOCALE_DEFAULT_KEYS = ['core.defaultLocation', 'core.projectsRoot', 'core.newFolderDefaultName', 'core.newFileDefaultName']

/** The value a changed control saves. */
export function valueToSave(kind: string, key: string, raw: string | boolean, localeDefault?: string): unknown {
  if (kind === 'boolean') return raw === true
  if (kind === 'enum') return raw
  if (kind === 'stringArray') {
    return String(raw)
      .split('\n')
      .map((l) => l.trim())
      .filter((l) => l.length > 0)
  }
  const text = String(raw)
  if (LOCALE_DEFAULT_KEYS.includes(key) && localeDefault !== undefined && text.trim() === localeDefault) return ''
  return text
}

/** The patch a change makes: turning start at login off also turns the hidden start off. */
export function patchFor(key: string, value: unknown): Record<string, unknown> {
  const patch: Record<string, unknown> = { [key]: value }
  if (key === 'core.launchAtStartup' && value === false) patch['core.launchAtStartupHidden'] = false
  return patch
}
