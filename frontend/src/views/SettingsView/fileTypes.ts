// Category to extension mapping of the navigator's type filter.
export const TYPE_CATEGORIES = ['image', 'video', 'audio', 'document', 'archive', 'code'] as const
export type TypeCategory = (typeof TYPE_CATEGORIES)[number]

export const DEFAULT_TYPE_EXTENSIONS: Record<TypeCategory, string[]> = {
  image: 'png jpg jpeg gif bmp webp svg ico tif tiff heic avif raw cr2 nef'.split(' '),
  video: 'mp4 mkv avi mov wmv flv webm m4v mpg mpeg 3gp'.split(' '),
  audio: 'mp3 wav flac aac ogg m4a wma aiff opus mid midi'.split(' '),
  document: 'pdf doc docx xls xlsx ppt pptx txt md rtf odt ods odp csv epub'.split(' '),
  archive: 'zip rar 7z tar gz bz2 xz tgz iso cab'.split(' '),
  code: 'js mjs cjs ts tsx jsx py java c h cpp hpp cs go rs rb php sh bat ps1 html css json xml yml yaml toml sql lua kt swift vue'.split(
    ' ',
  ),
}

/** Extensions typed by the user: blanks, commas and semicolons separate; lower-cased, leading dots removed. */
export function parseTypeExtensions(text: string): string[] {
  const out: string[] = []
  for (const part of text.split(/[\s,;]+/)) {
    const e = part.replace(/^\.+/, '').toLowerCase()
    if (e && !out.includes(e)) out.push(e)
  }
  return out
}

/** The pinned categories of the setting (a JSON object text), as the navigator's filter reads them; anything unreadable pins nothing. */
export function readTypePins(value: unknown): Partial<Record<TypeCategory, string[]>> {
  let raw: unknown = value
  if (typeof value === 'string') {
    if (!value.trim()) return {}
    try {
      raw = JSON.parse(value)
    } catch {
      return {}
    }
  }
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return {}
  const out: Partial<Record<TypeCategory, string[]>> = {}
  for (const c of TYPE_CATEGORIES) {
    const v = (raw as Record<string, unknown>)[c]
    // a list, or one text of extensions as the navigator's filter also reads it
    const list = Array.isArray(v)
      ? parseTypeExtensions(v.filter((x) => typeof x === 'string').join(' '))
      : typeof v === 'string'
        ? parseTypeExtensions(v)
        : []
    if (list.length) out[c] = list
  }
  return out
}

/** The setting's text for these pins: empty when none remains. */
export function typePinsText(pins: Partial<Record<TypeCategory, string[]>>): string {
  const kept = Object.fromEntries(TYPE_CATEGORIES.filter((c) => pins[c]?.length).map((c) => [c, pins[c]]))
  return Object.keys(kept).length ? JSON.stringify(kept) : ''
}

/** Pins after a field changed: a non-empty list pins the category, an empty one removes the pin. */
export function withTypeField(pins: Partial<Record<TypeCategory, string[]>>, cat: TypeCategory, text: string) {
  const next = { ...pins }
  const list = parseTypeExtensions(text)
  if (list.length) next[cat] = list
  else delete next[cat]
  return next
}
