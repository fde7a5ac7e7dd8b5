// Opening a provider item: the backend says whether the item is a local file, a
// download, a web address or something for the downloads (magnet, .torrent).
import { isWebAddress } from '../api/shell'
import { invoke } from '../bridge/invoke'
import { OPENER_OPS } from '../bridge/pluginOps'
import { t } from '../services/i18n'

export interface ResolveAnswer {
  localPath?: string | null
  action?: string | null
  actionArgs?: Record<string, unknown> | null
  error?: string | null
}

export interface ProviderOpenDeps {
  call: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>
  /** Shows a local file in the navigator, selected in its folder. */
  reveal: (path: string) => Promise<void>
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '')

// A local path as the gateway or a backend answers it: only an absolute one names one file; a
// relative one ("a.txt", "~/a.txt", "../a.txt") would be taken from wherever the app was started.
const absolutePath = (p: string): boolean => p.startsWith('/') || /^file:\/\/\//i.test(p)

/** The `title` query value of a provider URI, or null. */
export function titleOf(uri: string): string | null {
  const q = uri.indexOf('?')
  if (q < 0) return null
  for (const pair of uri.slice(q + 1).split('&')) {
    const eq = pair.indexOf('=')
    const key = eq < 0 ? pair : pair.slice(0, eq)
    if (key !== 'title') continue
    const raw = eq < 0 ? '' : pair.slice(eq + 1)
    try {
      return decodeURIComponent(raw.replace(/\+/g, ' '))
    } catch {
      return raw
    }
  }
  return null
}

// The native side's codes for "no application took it" (none registered, none started, no
// opener at all): the page's own words say that, in the user's language.
const NO_HANDLER = new Set(['no_application', 'no_opener'])

async function handOff(call: ProviderOpenDeps['call'], cmd: string, args: Record<string, unknown>, failure: string): Promise<void> {
  const r = await call<{ success?: boolean; error?: string | null; errorCode?: string | null } | null>(cmd, args)
  if (r?.success === true) return
  if (NO_HANDLER.has(text(r?.errorCode))) throw new Error(failure)
  throw new Error(text(r?.error) || failure)
}

async function pushToDownloads(uri: string, a: Record<string, unknown>, call: ProviderOpenDeps['call']): Promise<void> {
  const title = titleOf(uri)
  const magnet = text(a.magnetUrl)
  if (magnet.startsWith('magnet:')) {
    return handOff(call, 'open_torrent_target', { url: magnet, title }, t('providers.open.magnetFailed'))
  }
  const torrent = text(a.torrentB64)
  if (torrent) {
    return handOff(call, 'open_torrent_data', { name: text(a.torrentName) || title, data: torrent }, t('providers.open.torrentDataFailed'))
  }
  const download = text(a.downloadUrl)
  if (/^https?:\/\//i.test(download)) {
    return handOff(call, 'open_torrent_target', { url: download, title }, t('providers.open.torrentFailed'))
  }
  throw new Error(t('providers.open.noTorrent'))
}

/** Opens one provider item; rejects with the text to show when it cannot. */
export async function openProviderItem(uri: string, deps: ProviderOpenDeps): Promise<void> {
  const { call, reveal } = deps
  const r = await call<ResolveAnswer | null>('provider_resolve', { uri })
  const local = text(r?.localPath)
  if (local) {
    if (!absolutePath(local)) throw new Error(t('providers.open.cannotOpen'))
    return reveal(local)
  }
  const args = r?.actionArgs && typeof r.actionArgs === 'object' ? r.actionArgs : {}
  switch (r?.action) {
    case 'download': {
      const d = await call<{ ok?: boolean; truncated?: boolean; localPath?: string | null; error?: string | null } | null>('provider_download', { uri })
      const path = text(d?.localPath)
      // Only a copy the gateway reports whole is shown as the item: a download that failed or was
      // cut short may still have left a file at the path it names.
      if (d?.ok !== true || d.truncated === true || text(d.error)) {
        throw new Error(text(d?.error) || t(path ? 'providers.open.downloadIncomplete' : 'providers.open.noLocalPath'))
      }
      if (!absolutePath(path)) throw new Error(t('providers.open.noLocalPath'))
      return reveal(path)
    }
    case 'open_url': {
      const url = text(args.url)
      if (isWebAddress(url)) return void (await call(OPENER_OPS.openUrl, { url }))
      break
    }
    case 'push_to_downloads':
      return pushToDownloads(uri, args, call)
  }
  throw new Error(text(r?.error) || t('providers.open.cannotOpen'))
}

/** The opener with the page's bridge. */
export function providerOpenDeps(reveal: (path: string) => Promise<void>): ProviderOpenDeps {
  return { call: (cmd, args) => invoke(cmd, args), reveal }
}
