// Items cut to the clipboard are drawn dimmed in every listing until they are pasted or the
// clipboard holds something else.
import { computed } from 'vue'
import { clipboard } from '../actions/fileActions'
import { locationKey } from './locations'

const NONE: ReadonlySet<string> = new Set()

/** The location keys of the items waiting on the clipboard to be moved. */
export const cutKeys = computed<ReadonlySet<string>>(() =>
  clipboard.mode === 'cut' && clipboard.paths.length ? new Set(clipboard.paths.map(locationKey)) : NONE,
)

export function isCut(path: string): boolean {
  const keys = cutKeys.value
  return keys.size > 0 && keys.has(locationKey(path))
}
