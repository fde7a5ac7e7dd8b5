// What the primary pane lists: the folder, its drill-through or its folder-filter matches, narrowed
// by the type filter, sorted (reused while the inputs stay) and grouped, with collapsed groups
// left out of the display order.
import { computed, onBeforeUnmount, reactive, watch } from 'vue'
import { useI18n } from 'vue-i18n'
import { navigatorStore as nav } from './store'
import { categoryExtensions, groupEntries, makeCollator, passesTypeFilter, sortEntries, type GroupBy } from './listing'
import { followFolderSearch, noSearch } from './folderSearch'
import { specialTypeKey } from './format'

export function usePrimaryListing() {
  const { t, locale } = useI18n()
  const collator = computed(() => makeCollator(String(locale.value)))
  const sets = computed(() => categoryExtensions(nav.settings['core.typeCategoryExtensions']))

  // folder filter: 250 ms after the last keystroke the native search runs; older answers are dropped
  const search = reactive(noSearch())
  onBeforeUnmount(followFolderSearch(search, () => [nav.folderFilter, nav.currentPath] as const, 'primary'))
  const source = computed(() => (search.query || search.busy ? search.entries : nav.drill.enabled ? nav.drill.entries : nav.entries))
  const filtered = computed(() =>
    nav.typeFilter.categories.length ? source.value.filter((e) => passesTypeFilter(e, nav.typeFilter, sets.value)) : source.value,
  )
  const sorted = computed(() => sortEntries(filtered.value, nav.view.sortColumn, nav.view.sortDirection, collator.value))

  function groupLabel(by: GroupBy, key: string): string {
    if (by === 'name') return key === '#' ? t('navigator.groupNameOther') : key
    if (by === 'size' || by === 'modified') return t(`navigator.group.${key}`)
    if (key === 'folder') return t('navigator.typeFolder')
    if (key === 'shortcut') return t('navigator.typeShortcut')
    if (key.startsWith('file:')) return t('navigator.typeFileExt', { ext: key.slice(5).toUpperCase() })
    const special = key.startsWith('special:') ? specialTypeKey(key.slice(8)) : null
    if (special) return t(special)
    return t('navigator.typeFile')
  }
  const groups = computed(() => groupEntries(sorted.value, nav.view.groupBy, nav.view.groupDirection, collator.value, groupLabel))
  const collapsed = reactive(new Set<string>())
  watch(() => nav.view.groupBy, () => collapsed.clear())
  function toggleGroup(key: string) {
    if (collapsed.has(key)) collapsed.delete(key)
    else collapsed.add(key)
  }

  // one open group (an ungrouped listing) is the display order itself, not a copy of it
  const displayOrder = computed(() => {
    const gs = groups.value
    if (gs.length === 1 && !collapsed.has(gs[0].key)) return gs[0].entries
    return gs.flatMap((g) => (collapsed.has(g.key) ? [] : g.entries))
  })

  return { collator, sets, search, source, filtered, groups, collapsed, toggleGroup, displayOrder }
}

export type PrimaryListing = ReturnType<typeof usePrimaryListing>
