// The inline rename field's text and its commit and cancel, handed by the pane to the item that
// is being renamed.
import type { InjectionKey, Ref } from 'vue'

export interface RenameField {
  text: Ref<string>
  commit: () => void
  cancel: () => void
}

export const RENAME_FIELD: InjectionKey<RenameField> = Symbol('rename-field')
