// The global-search shortcut asks the discovery view to focus its search field through this flag;
// the view clears it once the field has focus.
import { reactive } from 'vue'

export const discoveryFocus = reactive({ pending: false })

export function requestDiscoveryFocus(): void {
  discoveryFocus.pending = true
}
