// The knowledge note dialog's state and its rendering: secret placeholders become
// chips, the Markdown is rendered and passed through an allow-list sanitiser.
import { reactive } from 'vue'
import { invoke } from '../bridge/invoke'

// The Markdown renderer and the sanitiser load with the first note, not with the page.
type NoteRenderer = { marked: typeof import('marked').marked; DOMPurify: typeof import('dompurify').default }
let renderer: NoteRenderer | null = null
let rendererLoad: Promise<NoteRenderer> | null = null

export function loadNoteRenderer(): Promise<NoteRenderer> {
  if (renderer) return Promise.resolve(renderer)
  rendererLoad ??= Promise.all([import('marked'), import('dompurify')]).then(
    ([m, d]) => (renderer = { marked: m.marked, DOMPurify: d.default }),
    (err) => {
      rendererLoad = null
      throw err
    },
  )
  return rendererLoad
}

export const noteState = reactive({
  open: false,
  path: '',
  root: '',
  content: '',
  loading: false,
  errorCode: '',
  seq: 0,
})

export async function openNote(path: string): Promise<void> {
  const my = ++noteState.seq
  Object.assign(noteState, { open: true, path, root: '', content: '', loading: true, errorCode: '' })
  try {
    const [r] = await Promise.all([
      invoke<{ path?: string; root?: string; content?: string }>('knowledge_service_read_doc', { path }),
      loadNoteRenderer(),
    ])
    if (my !== noteState.seq) return
    Object.assign(noteState, { root: r?.root ?? '', content: r?.content ?? '', loading: false })
  } catch (err) {
    if (my !== noteState.seq) return
    const code = err && typeof err === 'object' && 'code' in err ? String((err as { code: unknown }).code) : ''
    Object.assign(noteState, { loading: false, errorCode: code || 'other' })
  }
}

export function closeNote(): void {
  noteState.open = false
  noteState.seq++
}

const PLACEHOLDER = /\[(?:REDACTED|vault):[A-Za-z0-9_-]+:[0-9a-f]{8}\]/g

/** Distinct secret placeholders, keyed by their form with the word REDACTED. */
export function secretChips(content: string): string[] {
  const out: string[] = []
  for (const m of content.matchAll(PLACEHOLDER)) {
    const key = m[0].replace(/^\[vault:/, '[REDACTED:')
    if (!out.includes(key)) out.push(key)
  }
  return out
}

const escapeHtml = (s: string) => s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)

/**
 * The note as safe HTML. Rendering runs on text whose placeholders were swapped for plain
 * tokens; the sanitiser keeps only known tags and attributes (no scripts, handlers,
 * javascript: addresses, frames, forms or styles); the chips go in afterwards, built here.
 */
export function renderNote(content: string, chipHtml: (key: string, index: number) => string): string {
  if (!renderer) return '' // nothing is shown before the renderer has loaded (see openNote)
  const { marked, DOMPurify } = renderer
  const chips = secretChips(content)
  const tokenOf = (i: number) => `VLRSECRETCHIPTOKEN${i}X`
  const TOKEN = /VLRSECRETCHIPTOKEN(\d+)X/g
  const text = content.replace(PLACEHOLDER, (m) => tokenOf(chips.indexOf(m.replace(/^\[vault:/, '[REDACTED:'))))
  const html = marked.parse(text, { gfm: true, breaks: true, async: false }) as string
  const purify = DOMPurify()
  purify.addHook('uponSanitizeElement', (node, data) => {
    if (data.tagName === 'input') {
      const el = node as Element
      if (el.getAttribute('type') !== 'checkbox' || !el.hasAttribute('disabled')) el.parentNode?.removeChild(el)
    }
  })
  // A chip only stands where text stands: in an attribute the placeholder stays its text.
  purify.addHook('afterSanitizeAttributes', (node) => {
    for (const a of Array.from((node as Element).attributes ?? [])) {
      if (a.value.includes('VLRSECRETCHIPTOKEN')) a.value = a.value.replace(TOKEN, (m, i: string) => chips[Number(i)] ?? m)
    }
  })
  const safe = purify.sanitize(html, {
    FORBID_TAGS: ['style', 'form', 'iframe', 'frame', 'object', 'embed', 'script', 'base', 'meta', 'link', 'dialog'],
    // class, id and data attributes are the page's own: a note that took them could pass for
    // the page's dialogs and secret chips; nor does it lay a dialog or pop-over of its own over the page
    FORBID_ATTR: ['style', 'onerror', 'onload', 'onclick', 'srcdoc', 'formaction', 'class', 'id', 'popover', 'popovertarget'],
    ALLOW_DATA_ATTR: false,
    ALLOW_UNKNOWN_PROTOCOLS: false,
  }) as string
  return safe.replace(TOKEN, (m, i: string) => (Number(i) < chips.length ? chipHtml(chips[Number(i)], Number(i)) : m))
}

export function chipMarkup(key: string, index: number, value: string | null, labels: { copy: string; show: string; hide: string }): string {
  const shown = value !== null
  return (
    `<span class="vlr-secret-chip" data-chip="${index}"><code>${escapeHtml(shown ? value : key)}</code>` +
    `<button type="button" data-act="copy">${escapeHtml(labels.copy)}</button>` +
    `<button type="button" data-act="${shown ? 'hide' : 'show'}">${escapeHtml(shown ? labels.hide : labels.show)}</button></span>`
  )
}
