// The status line of the navigator: what the primary pane shows (folders, files, matches, the
// drill-through and the type filter), the selection with its size, and the free space.
import { computed, watch, type ComputedRef } from 'vue'
import { useI18n } from 'vue-i18n'
import { tn } from '../services/i18n'
import { navigatorStore as nav, GUIDE } from './store'
import { isProvider, RECYCLE } from './locations'
import { trashView } from './trash'
import { formatSize } from './format'
import { selectedBytes, selectionHoldsFolders } from './listing'
import type { PrimaryListing } from './usePrimaryListing'
import { matchesLine } from './folderSearch'

export function useStatusLine(listing: PrimaryListing, selected: ComputedRef<Set<string>>) {
  const { t } = useI18n()
  const { search, filtered } = listing
  // links to files count with their targets' sizes, as their rows show them
  const selectedSize = computed(() => selectedBytes(nav.entries, selected.value))
  const selectedFolders = computed(() => selectionHoldsFolders(nav.entries, selected.value))
  const status = computed(() => {
    if (!nav.currentPath) return t('navigator.status.noFolder')
    if (nav.currentPath === GUIDE) return t('guide.status')
    if (nav.currentPath === RECYCLE) return tn('recycleBin.itemCount', trashView.items.length)
    if (nav.loading) return t('navigator.status.loading')
    if (nav.error === 'PROVIDER_SEARCH_BLOCKED') return t('navigator.status.searchBlocked')
    if (nav.error) return t('navigator.status.listFailed')
    if (nav.folderFilter.trim()) return matchesLine(t, search)
    const parts: string[] = []
    const filterOn = nav.typeFilter.categories.length > 0
    const drilling = nav.drill.enabled
    const list = filterOn || drilling ? filtered.value : nav.entries
    const dirs = filterOn || drilling ? list.filter((e) => e.kind === 'dir').length : nav.dirCount
    const files = filterOn || drilling ? list.length - dirs : nav.fileCount
    parts.push(`${tn('navigator.status.folders', dirs)} · ${tn('navigator.status.files', files)}`)
    if (drilling) {
      parts.push(tn('navigator.drill.fromSubfolders', nav.drill.sourceDirCount))
      if (nav.drill.limitReached) parts.push(t('navigator.drill.capped', { limit: nav.drill.limit }))
    }
    if (filterOn) parts.push(t('navigator.status.afterFilter', { count: list.length }))
    if (nav.selection.length)
      parts.push(t(selectedFolders.value ? 'navigator.status.selectedFiles' : 'navigator.status.selected', { count: nav.selection.length, size: formatSize(selectedSize.value) }))
    if (nav.freeBytes !== null && !isProvider(nav.currentPath)) parts.push(t('navigator.status.free', { size: formatSize(nav.freeBytes) }))
    return parts.join(' · ')
  })
  watch(status, (s) => (nav.statusLine = s), { immediate: true })
}
