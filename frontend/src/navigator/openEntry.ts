// Opening an entry of the listing (double click or Enter): a folder or a link to one is entered; a
// provider item is opened by its provider; a file follows the double-click setting.
import { errorText, invoke } from '../bridge/invoke'
import { failureText, opErrorText, type OpResult } from '../actions/rules'
import { t } from '../services/i18n'
import { toast } from '../services/toasts'
import { navigatorStore as nav, navigateTo, revealItem } from './store'
import { isProvider } from './locations'
import { openProviderItem, providerOpenDeps } from './providerOpen'
import type { Entry } from './listing'

export async function openEntry(e: Entry): Promise<void> {
  // A link is listed as a file whichever kind its target is: only one to a folder is entered,
  // one to a file is opened as that file.
  if (e.isLink && e.linkTarget && e.linkToDir) return void navigateTo(e.linkTarget)
  if (e.kind === 'dir') return void navigateTo(e.path)
  if (e.providerKind || isProvider(e.path) || isProvider(nav.currentPath)) {
    return void openProviderItem(e.path, providerOpenDeps(revealItem)).catch((err) => toast.error(failureText(err, errorText(err))))
  }
  return openFile(e.path)
}

/** Opens a file of this computer as the double-click setting says (the search palette's file results too). */
export async function openFile(path: string): Promise<void> {
  const action = nav.settings['core.fileDoubleClickAction']
  if (action === 'none') return
  try {
    let r: (OpResult & { success?: boolean }) | null = null
    if (action === 'openWithDialog') await invoke('open_native_open_with_dialog', { path })
    else if (action === 'reveal') await invoke('plugin:opener|reveal_item_in_dir', { paths: [path] })
    else if (['vscode', 'cursor', 'trae', 'qoder'].includes(String(action))) r = await invoke('ide_open_path', { ideId: action, path })
    else r = await invoke('open_path_default', { path })
    // a launch that fails answers so, in the page's words where its code has some
    if (r && r.success === false) toast.error(opErrorText(r, t('navigator.openFailed')))
  } catch (err) {
    toast.error(failureText(err, t('navigator.openFailed')))
  }
}
