// Locations the navigator shows: local paths, the guide, the Trash and provider URIs.
export const GUIDE = 'vlr://guide'
export const RECYCLE = 'vlr://recycle-bin'
export const PROVIDER_ROOT = 'dorq://root'

export type TabType = 'guide' | 'recycle' | 'provider' | 'directory'

export function isProvider(loc: string): boolean {
  return /^dorq:\/\//i.test(loc.trim())
}

/** Trims, drops trailing "/", lower-cases the backend id and sorts the query keys (empty values dropped). */
export function normalizeProviderUri(uri: string): string {
  let rest = uri.trim().replace(/^dorq:\/\//i, '')
  let query = ''
  const q = rest.indexOf('?')
  if (q >= 0) {
    query = rest.slice(q + 1)
    rest = rest.slice(0, q)
  }
  rest = rest.replace(/\/+$/, '')
  const slash = rest.indexOf('/')
  const id = (slash >= 0 ? rest.slice(0, slash) : rest).toLowerCase()
  const path = slash >= 0 ? rest.slice(slash).replace(/\/+$/, '') : ''
  if (!id || id === 'root') return PROVIDER_ROOT
  const pairs = query
    .split('&')
    .filter(Boolean)
    .map((p) => {
      const eq = p.indexOf('=')
      return eq < 0 ? [p, ''] : [p.slice(0, eq), p.slice(eq + 1)]
    })
    .filter(([, v]) => v !== '')
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
  const qs = pairs.map(([k, v]) => `${k}=${v}`).join('&')
  return `dorq://${id}${path}${qs ? `?${qs}` : ''}`
}

/**
 * The key two locations are compared by. Paths keep their letter case, as this platform's
 * file systems do: "/x/Docs" and "/x/docs" are two folders.
 */
export function locationKey(loc: string): string {
  // Blanks at the ends of a path belong to its last name: "/x/box " and "/x/box" are two folders.
  const t = loc
  if (isProvider(t)) return normalizeProviderUri(t)
  // The address of a path that is not UTF-8 spells its bytes: "file:///x/A%FF" and
  // "file:///x/a%FF" are two items.
  if (isAddress(t)) return t.replace(/\/+$/, '')
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(t)) return t.toLowerCase().replace(/\/+$/, '')
  // A backslash is a byte of a name on this system, never a separator: the file "a\b" beside the
  // folder "a" is not inside it.
  const unified = t.replace(/\/{2,}/g, '/')
  return unified.length > 1 ? unified.replace(/\/+$/, '') || '/' : unified
}

export function sameLocation(a: string, b: string): boolean {
  return locationKey(a) === locationKey(b)
}

export function tabType(loc: string): TabType {
  if (loc === GUIDE) return 'guide'
  if (loc === RECYCLE) return 'recycle'
  if (isProvider(loc)) return 'provider'
  return 'directory'
}

/** Whether a location is the address of a path that is not UTF-8 ("file:///x/caf%E9"). */
export function isAddress(loc: string): boolean {
  return /^file:\/\//i.test(loc)
}

/** The bytes a piece of an address spells: each escape its byte, any other character its UTF-8. */
function addressBytes(piece: string): Uint8Array {
  const bytes: number[] = []
  const utf8 = new TextEncoder()
  for (let i = 0; i < piece.length; ) {
    const hex = piece[i] === '%' ? piece.slice(i + 1, i + 3) : ''
    if (/^[0-9a-f]{2}$/i.test(hex)) {
      bytes.push(parseInt(hex, 16))
      i += 3
    } else {
      const ch = String.fromCodePoint(piece.codePointAt(i)!)
      bytes.push(...utf8.encode(ch))
      i += ch.length
    }
  }
  return new Uint8Array(bytes)
}

/** The bytes a piece of an address spells, as text: each invalid run shows as U+FFFD, as listings show it. */
export function addressText(piece: string): string {
  return new TextDecoder('utf-8', { fatal: false }).decode(addressBytes(piece))
}

const UNRESERVED = /[A-Za-z0-9\-._~/]/

/**
 * The one spelling the listing uses for the local item a `file://` address names ("localhost" or no
 * host): the plain path when its bytes are UTF-8, else the address with every byte outside the
 * unreserved set and "/" escaped in upper case. Letter case of the name is never touched, and bytes
 * that are not UTF-8 are never read as text. null when the address names no local item (another
 * host, a malformed escape, a NUL byte).
 */
export function fileAddressLocation(url: string): string | null {
  const m = /^file:\/\/([^/]*)(\/.*)$/is.exec(url)
  if (!m || (m[1] && m[1].toLowerCase() !== 'localhost')) return null
  if (/%(?![0-9a-f]{2})/i.test(m[2])) return null
  const bytes = addressBytes(m[2])
  if (bytes.includes(0)) return null
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes)
  } catch {
    let out = 'file://'
    for (const b of bytes) {
      const c = String.fromCharCode(b)
      out += b < 0x80 && UNRESERVED.test(c) ? c : `%${b.toString(16).toUpperCase().padStart(2, '0')}`
    }
    return out
  }
}

/** The name of a location's last folder as a listing shows it: an address's bytes decoded, a path's taken as they are. */
export function locationName(loc: string): string {
  const t = loc.replace(/\/+$/, '')
  const last = t.slice(t.lastIndexOf('/') + 1)
  return isAddress(loc) ? addressText(last) : last
}

/**
 * A local location as a message names it: the plain path, or for an address the path its bytes
 * spell, each invalid run shown as U+FFFD, as listings show a name. For reading only: it may name
 * no item, so it is never handed back to the native side.
 */
export function locationText(loc: string): string {
  return isAddress(loc) ? addressText(loc.replace(/^file:\/\/(localhost)?/i, '')) : loc
}

/** The location of an address's leading folders: the plain path while their bytes are UTF-8, else the address. */
function addressPrefix(body: string): string {
  try {
    return decodeURIComponent(body)
  } catch {
    return `file://${body}`
  }
}

function lastSegment(loc: string): string {
  const noQuery = loc.split('?')[0].replace(/\/+$/, '')
  const seg = noQuery.slice(noQuery.lastIndexOf('/') + 1)
  try {
    return decodeURIComponent(seg)
  } catch {
    return seg
  }
}

/** The name a new tab takes for a location. */
export function newTabName(loc: string): string {
  if (loc === GUIDE) return 'Guide'
  if (loc === RECYCLE) return 'Recycle Bin'
  if (isProvider(loc)) {
    const n = normalizeProviderUri(loc)
    return n === PROVIDER_ROOT ? 'Providers' : lastSegment(n)
  }
  if (loc === '/') return '/'
  if (isAddress(loc)) return locationName(loc) || loc
  return lastSegment(loc) || loc
}

export function joinPath(dir: string, name: string): string {
  if (!dir) return name
  return dir.endsWith('/') ? dir + name : `${dir}/${name}`
}

export interface Crumb {
  label: string
  location: string
}

/** Crumbs after the guide crumb (which the view always draws first). */
export function crumbsOf(loc: string): Crumb[] {
  if (!loc || loc === GUIDE || loc === RECYCLE) return []
  if (isProvider(loc)) {
    const n = normalizeProviderUri(loc)
    const out: Crumb[] = [{ label: 'Providers', location: PROVIDER_ROOT }]
    if (n === PROVIDER_ROOT) return out
    const [body, query] = n.slice('dorq://'.length).split('?')
    const segs = body.split('/').filter(Boolean)
    let acc = 'dorq:/'
    segs.forEach((s, i) => {
      acc += `/${s}`
      let label = s
      try {
        label = decodeURIComponent(s)
      } catch {
        /* keep the raw segment */
      }
      out.push({ label, location: i === segs.length - 1 && query ? `${acc}?${query}` : acc })
    })
    return out
  }
  if (isAddress(loc)) {
    // Each folder on the way keeps its bytes: its label is shown as a listing shows the name.
    let acc = ''
    return locationKey(loc)
      .slice('file://'.length)
      .split('/')
      .filter(Boolean)
      .map((s) => {
        acc += `/${s}`
        return { label: addressText(s), location: addressPrefix(acc) }
      })
  }
  const key = locationKey(loc)
  if (key === '/') return [{ label: '/', location: '/' }]
  const segs = key.split('/').filter(Boolean)
  let acc = ''
  return segs.map((s) => {
    acc += `/${s}`
    return { label: s, location: acc }
  })
}

/** Where Up leads without asking the native side, or undefined when it must be asked. */
export function parentLocation(loc: string): string | null | undefined {
  if (loc === GUIDE) return null
  if (loc === RECYCLE) return GUIDE
  if (isProvider(loc)) {
    const n = normalizeProviderUri(loc)
    if (n === PROVIDER_ROOT) return GUIDE
    const body = n.slice('dorq://'.length).split('?')[0]
    const cut = body.lastIndexOf('/')
    return cut < 0 ? PROVIDER_ROOT : `dorq://${body.slice(0, cut)}`
  }
  if (loc.startsWith('/')) {
    const crumbs = crumbsOf(loc)
    return crumbs.length <= 1 ? GUIDE : crumbs[crumbs.length - 2].location
  }
  return undefined
}

/** Removes surrounding quotes (straight or curly, double or single), repeatedly. */
export function stripQuotes(text: string): string {
  const pairs: Record<string, string> = { '"': '"', "'": "'", '\u201c': '\u201d', '\u2018': '\u2019' }
  let t = text.trim()
  for (;;) {
    const close = pairs[t[0]]
    if (t.length >= 2 && close && t[t.length - 1] === close) t = t.slice(1, -1).trim()
    else return t
  }
}

/** `file://` URLs for a drag out, percent-encoded per segment. */
export function fileUrl(path: string): string {
  // the address of a path that is not UTF-8 is its URL already
  if (isAddress(path)) return path
  return 'file://' + path.split('/').map(encodeURIComponent).join('/')
}

/** Local paths of dropped `file://` lines (decoded); other lines are skipped. */
export function pathsFromUriList(text: string): string[] {
  const out: string[] = []
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim()
    if (!line || line.startsWith('#')) continue
    // Well-formed escapes of bytes that are not UTF-8 name a file all the same: it goes on as the
    // address the native side takes; malformed escapes skip the line.
    const p = fileAddressLocation(line)
    if (p !== null) out.push(p)
  }
  return out
}
