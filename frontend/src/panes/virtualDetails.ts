// Details of locations without a local file (the guide, the Trash, provider items), built
// from what the page already knows instead of asking the native half.
import type { Entry } from '../navigator/listing'
import { GUIDE, PROVIDER_ROOT, RECYCLE, isProvider, newTabName, normalizeProviderUri } from '../navigator/locations'

export type VirtualKind = 'guide' | 'trash' | 'services' | 'bookmark' | 'connection' | 'folder' | 'file' | 'item'

export interface VirtualDetails {
  /** Which hint goes above the rows: the guide and the Trash, or a provider item. */
  hint: 'local' | 'remote'
  name: string
  kind: VirtualKind
  backend: string
  /** Files only. */
  size: number | null
  modifiedMs: number | null
  path: string
  /** Query parameters of the URI, at most 8, decoded. */
  query: { key: string; value: string }[]
  /** A non-empty "magnet" parameter, which can be copied. */
  magnet: string
}

export const MAX_QUERY_ROWS = 8

export function isVirtualLocation(path: string): boolean {
  return path === GUIDE || path === RECYCLE || isProvider(path)
}

const decode = (s: string) => {
  try {
    return decodeURIComponent(s.replace(/\+/g, ' '))
  } catch {
    return s
  }
}

/**
 * The rows for a virtual location. `entry` is the listing's entry for it when there is one;
 * `listed` says the location is a folder being listed right now (a provider folder the user is in).
 */
export function virtualDetails(path: string, entry?: Entry | null, listed = false): VirtualDetails | null {
  const base = { backend: '', size: null, modifiedMs: null, path, query: [], magnet: '' }
  // the guide and the Trash are named by the page's catalogue
  if (path === GUIDE) return { ...base, hint: 'local', name: entry?.name ?? '', kind: 'guide' }
  if (path === RECYCLE) return { ...base, hint: 'local', name: entry?.name ?? '', kind: 'trash' }
  if (!isProvider(path)) return null
  const uri = normalizeProviderUri(path)
  const [body, qs = ''] = path.trim().replace(/^dorq:\/\//i, '').split(/\?(.*)/s)
  const slash = body.indexOf('/')
  const backend = uri === PROVIDER_ROOT ? '' : (slash >= 0 ? body.slice(0, slash) : body).toLowerCase()
  const hasPath = slash >= 0 && body.slice(slash).replace(/\/+$/, '') !== ''
  const query = qs
    .split('&')
    .filter(Boolean)
    .map((p) => {
      const eq = p.indexOf('=')
      return eq < 0 ? { key: decode(p), value: '' } : { key: decode(p.slice(0, eq)), value: decode(p.slice(eq + 1)) }
    })
  const magnet = query.find((q) => q.key === 'magnet' && q.value.trim() !== '')?.value ?? ''
  let kind: VirtualKind
  if (uri === PROVIDER_ROOT) kind = 'services'
  else if (entry?.providerKind === 'bookmark') kind = 'bookmark'
  else if (!hasPath) kind = 'connection'
  else if (entry) kind = entry.kind === 'dir' ? 'folder' : 'file'
  else kind = listed ? 'folder' : 'item'
  return {
    hint: 'remote',
    // the list of all backends is named by the page's catalogue
    name: entry?.name || (uri === PROVIDER_ROOT ? '' : newTabName(path)),
    kind,
    backend,
    size: kind === 'file' && entry ? entry.size : null,
    modifiedMs: entry?.modifiedMs ?? null,
    path,
    query: query.slice(0, MAX_QUERY_ROWS),
    magnet,
  }
}
