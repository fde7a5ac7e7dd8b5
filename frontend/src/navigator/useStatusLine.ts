// The status line of the navigator: what the pane the keys act on shows (folders, files, matches,
// the drill-through and the type filter), the selection there with its size, and the free space.
import { computed, watch, type ComputedRef } from 'vue'
import { useI18n } from 'vue-i18n'
import { tn } from '../services/i18n'
import { navigatorStore as nav, GUIDE, type DrillState } from './store'
import { isProvider, RECYCLE } from './locations'
import { trashView } from './trash'
import { formatSize } from './format'
import { categoryExtensions, passesTypeFilter, selectedBytes, selectionHoldsFolders, type Entry } from './listing'
import type { PrimaryListing } from './usePrimaryListing'
import { matchesLine } from './folderSearch'
import { secondary, secondaryActive } from './panes'

export function useStatusLine(listing: PrimaryListing, selected: ComputedRef<Set<string>>) {
  const { t } = useI18n()
  const { search, filtered } = listing
  const sets = computed(() => categoryExtensions(nav.settings['core.typeCategoryExtensions']))

  /** The counts, drill-through, filter, selection and free-space parts of a listed folder. */
  function listingLine(p: { dirs: number; files: number; listed: number; drill: DrillState; chosen: Set<string>; among: readonly Entry[]; free: number | null }): string {
    const parts: string[] = []
    parts.push(`${tn('navigator.status.folders', p.dirs)} · ${tn('navigator.status.files', p.files)}`)
    if (p.drill.enabled) {
      parts.push(tn('navigator.drill.fromSubfolders', p.drill.sourceDirCount))
      if (p.drill.limitReached) parts.push(t('navigator.drill.capped', { limit: p.drill.limit }))
    }
    if (nav.typeFilter.categories.length > 0) parts.push(t('navigator.status.afterFilter', { count: p.listed }))
    // links to files count with their targets' sizes, as their rows show them
    if (p.chosen.size)
      parts.push(t(selectionHoldsFolders(p.among, p.chosen) ? 'navigator.status.selectedFiles' : 'navigator.status.selected', { count: p.chosen.size, size: formatSize(selectedBytes(p.among, p.chosen)) }))
    if (p.free !== null) parts.push(t('navigator.status.free', { size: formatSize(p.free) }))
    return parts.join(' · ')
  }

  function primaryLine(): string {
    if (!nav.currentPath) return t('navigator.status.noFolder')
    if (nav.currentPath === GUIDE) return t('guide.status')
    if (nav.currentPath === RECYCLE) return tn('recycleBin.itemCount', trashView.items.length)
    if (nav.loading) return t('navigator.status.loading')
    if (nav.error === 'PROVIDER_SEARCH_BLOCKED') return t('navigator.status.searchBlocked')
    if (nav.error) return t('navigator.status.listFailed')
    if (nav.folderFilter.trim()) return matchesLine(t, search)
    const counted = nav.typeFilter.categories.length > 0 || nav.drill.enabled
    const list = counted ? filtered.value : nav.entries
    const dirs = counted ? list.filter((e) => e.kind === 'dir').length : nav.dirCount
    const free = isProvider(nav.currentPath) ? null : nav.freeBytes
    // the selection is among what the pane lists: the flattened entries while drilling
    return listingLine({ dirs, files: counted ? list.length - dirs : nav.fileCount, listed: list.length, drill: nav.drill, chosen: nav.selection.length ? selected.value : new Set(), among: listing.source.value, free })
  }

  function secondaryLine(): string {
    if (!secondary.path) return t('navigator.status.noFolder')
    if (secondary.loading && !secondary.entries.length) return t('navigator.status.loading')
    if (secondary.error) return t('navigator.status.listFailed')
    if (nav.folderFilter.trim()) return matchesLine(t, secondary.search)
    const source = secondary.drill.enabled ? secondary.drill.entries : secondary.entries
    const list = nav.typeFilter.categories.length ? source.filter((e) => passesTypeFilter(e, nav.typeFilter, sets.value)) : source
    const dirs = list.filter((e) => e.kind === 'dir').length
    return listingLine({ dirs, files: list.length - dirs, listed: list.length, drill: secondary.drill, chosen: new Set(secondary.selection), among: source, free: secondary.freeBytes })
  }

  const status = computed(() => (secondaryActive() ? secondaryLine() : primaryLine()))
  watch(status, (s) => (nav.statusLine = s), { immediate: true })
}
