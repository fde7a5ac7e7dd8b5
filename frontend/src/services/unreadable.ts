import { errorText } from '../bridge/invoke'
import { localeReady, t } from './i18n'
import { toast } from './toasts'

/** The documents the start reads whose failure the page would otherwise pass over in silence. */
export type StartupDocument = 'settings' | 'workGroups' | 'shortcuts'

const KEYS: Record<StartupDocument, string> = {
  settings: 'status.unreadableSettings',
  workGroups: 'status.unreadableWorkGroups',
  shortcuts: 'status.unreadableShortcuts',
}
const said = new Set<StartupDocument>()
// Failures met before the page's language is known wait for showUnreadable.
let held: (() => void)[] | null = []

/**
 * Says, once per start, that a document could not be read and is left as it was (the native side
 * writes nothing over it); the toast stays until the person dismisses it.
 */
export function sayUnreadable(doc: StartupDocument, err: unknown): void {
  if (said.has(doc)) return
  said.add(doc)
  const detail = errorText(err)
  const say = () => void toast.error(t(KEYS[doc], { detail }), 0)
  if (held) held.push(say)
  else say()
}

/** Once the page's language is in place: says what was held and, from then on, says at once. */
export async function showUnreadable(): Promise<void> {
  await localeReady().catch(() => undefined)
  const waiting = held ?? []
  held = null
  for (const say of waiting) say()
}
