import { listen } from '../bridge/invoke'
import { taskCenter, type ProgressPayload } from './store'

let subscribed = false

/** Loads the records and subscribes `file-ops-progress`, once per page. */
export function ensureTaskCenterSubscribed(): void {
  if (subscribed) return
  subscribed = true
  taskCenter.load()
  listen<ProgressPayload>('file-ops-progress', (p) => taskCenter.handleProgress(p))
}
