// The desktop shell's own operations the views use: opening an address in the browser,
// the native folder picker, and the app's configuration folder.
import { invoke } from '../bridge/invoke'
import { DIALOG_OPS, OPENER_OPS } from '../bridge/pluginOps'

/** Whether an address from outside (a feed, a backend's listing, a note) is one for the browser:
 * only http and https; a mail form, a telephone number, a file or another program's scheme is not. */
export const isWebAddress = (url: string): boolean => /^https?:\/\/\S/i.test(url)

export const shellApi = {
  openUrl: (url: string) => invoke(OPENER_OPS.openUrl, { url }),
  /** The native open dialog: answers the chosen path(s), or null when cancelled. */
  openDialog: (options: { directory: boolean; multiple: boolean; title: string }) =>
    invoke<string | string[] | null>(DIALOG_OPS.open, options),
  resolveDirectory: (directory: string) => invoke<string>('plugin:path|resolve_directory', { directory }),
  joinPath: (paths: string[]) => invoke<string>('plugin:path|join', { paths }),
}
