// Key chords mapped to named functions, with the user's overrides.
import { reactive } from 'vue'
import { invoke } from '../bridge/invoke'
import { t } from '../services/i18n'
import { isMac } from '../services/platform'
import { sayUnreadable } from '../services/unreadable'

export interface Chord {
  ctrl?: boolean
  shift?: boolean
  alt?: boolean
  meta?: boolean
  key: string
}
export type Scope = 'global' | 'navigator'
export interface Binding {
  id: string
  labelKey: string
  chord: Chord
  scope: Scope
  allowInEditable?: boolean
}
export type Overrides = Record<string, Chord[]>

const L = (name: string) => `shortcuts.items.${name}`
const b = (id: string, label: string, chord: Chord, scope: Scope = 'global', allowInEditable?: boolean): Binding =>
  allowInEditable ? { id, labelKey: L(label), chord, scope, allowInEditable } : { id, labelKey: L(label), chord, scope }

const BASE: Binding[] = [
  b('commandPanel.toggle', 'commandPanelToggle', { ctrl: true, shift: true, key: 'p' }),
  b('commandPanel.toggleBacktick', 'commandPanelToggle', { key: '`' }),
  b('commandPanel.voiceToggle', 'commandPanelVoiceToggle', { ctrl: true, key: 'm' }, 'global', true),
  b('discovery.globalSearch', 'discoveryGlobalSearch', { ctrl: true, shift: true, key: 'f' }),
  b('navigator.folderSearch', 'navigatorFolderSearch', { ctrl: true, key: 'e' }),
  b('navigator.folderSearchF3', 'navigatorFolderSearch', { key: 'f3' }),
  b('navigator.folderSearchCtrlF', 'navigatorFolderSearch', { ctrl: true, key: 'f' }),
  b('navigator.goUp', 'navigatorGoUp', { alt: true, key: 'arrowup' }),
  b('navigator.back', 'navigatorBack', { alt: true, key: 'arrowleft' }),
  b('navigator.forward', 'navigatorForward', { alt: true, key: 'arrowright' }),
  b('navigator.backCtrlAlt', 'navigatorBack', { ctrl: true, alt: true, key: 'arrowleft' }),
  b('navigator.forwardCtrlAlt', 'navigatorForward', { ctrl: true, alt: true, key: 'arrowright' }),
  b('navigator.backBrowser', 'navigatorBack', { key: 'browserback' }),
  b('navigator.forwardBrowser', 'navigatorForward', { key: 'browserforward' }),
  b('navigator.newTab', 'navigatorNewTab', { ctrl: true, key: 't' }),
  b('navigator.nextTabGroup', 'navigatorNextTabGroup', { ctrl: true, key: 'tab' }),
  b('navigator.prevTabGroup', 'navigatorPrevTabGroup', { ctrl: true, shift: true, key: 'tab' }),
  b('navigator.closeTab', 'navigatorCloseTab', { ctrl: true, key: 'w' }, 'navigator'),
  b('navigator.copy', 'navigatorCopy', { ctrl: true, key: 'c' }),
  b('navigator.cut', 'navigatorCut', { ctrl: true, key: 'x' }),
  b('navigator.paste', 'navigatorPaste', { ctrl: true, key: 'v' }),
  b('navigator.rename', 'navigatorRename', { key: 'f2' }),
  b('navigator.copyPath', 'navigatorCopyPath', { ctrl: true, shift: true, key: 'c' }),
  b('navigator.newFolder', 'navigatorNewFolder', { ctrl: true, shift: true, key: 'n' }),
  b('navigator.newFile', 'navigatorNewFile', { ctrl: true, alt: true, key: 'n' }),
  b('navigator.refresh', 'navigatorRefresh', { key: 'f5' }),
  b('navigator.refreshCtrlR', 'navigatorRefresh', { ctrl: true, key: 'r' }),
  b('navigator.delete', 'navigatorDelete', { ctrl: true, key: 'd' }),
  b('navigator.deleteKey', 'navigatorDelete', { key: 'delete' }),
  b('navigator.deletePermanent', 'navigatorDeletePermanent', { shift: true, key: 'delete' }),
  b('navigator.selectAll', 'navigatorSelectAll', { ctrl: true, key: 'a' }),
  b('navigator.undo', 'navigatorUndo', { ctrl: true, key: 'z' }),
  b('navigator.previewBridge', 'navigatorPreviewBridge', { key: 'space' }, 'navigator'),
  b('navigator.properties', 'navigatorProperties', { alt: true, key: 'enter' }, 'navigator'),
  b('navigator.previewPane', 'navigatorPreviewPane', { alt: true, key: 'p' }, 'navigator'),
  b('navigator.detailsPane', 'navigatorDetailsPane', { shift: true, alt: true, key: 'p' }, 'navigator'),
  b('chrome.focusAddress', 'chromeFocusAddress', { ctrl: true, key: 'l' }),
  b('chrome.focusAddressAltD', 'chromeFocusAddress', { alt: true, key: 'd' }),
  b('chrome.focusAddressF4', 'chromeFocusAddress', { key: 'f4' }),
  b('chrome.focusCycle', 'chromeFocusCycle', { key: 'f6' }),
  b('chrome.focusCycleReverse', 'chromeFocusCycleReverse', { shift: true, key: 'f6' }),
  b('view.settings', 'viewSettings', { ctrl: true, key: ',' }),
  b('view.shortcuts', 'viewShortcuts', { ctrl: true, shift: true, key: '/' }),
  b('view.work-groups', 'viewWorkGroups', { alt: true, key: 'n' }),
]

const FIXED: Binding[] = [
  ...Array.from({ length: 9 }, (_, i) =>
    b(`navigator.jumpTab${i + 1}`, `navigatorJumpTab${i + 1}`, { ctrl: true, key: String(i + 1) }, 'navigator'),
  ),
  ...Array.from({ length: 10 }, (_, i) =>
    b(`workGroup.switch${i}`, `workGroupSwitch${i}`, { alt: true, key: i === 0 ? '`' : String(i) }),
  ),
]

export const DEFAULT_BINDINGS: readonly Binding[] = [...BASE, ...FIXED]
const FIXED_IDS = new Set(FIXED.map((x) => x.id))

interface FunctionDef {
  id: string
  labelKey: string
  aliases: string[]
  defaults: Binding[]
  configurable: boolean
}

function buildFunctions(): FunctionDef[] {
  const byLabel = new Map<string, FunctionDef>()
  const list: FunctionDef[] = []
  for (const bd of DEFAULT_BINDINGS) {
    // the fixed families each form their own function (one text per binding)
    const key = bd.labelKey
    let fn = byLabel.get(key)
    if (!fn) {
      fn = { id: bd.id, labelKey: bd.labelKey, aliases: [], defaults: [], configurable: !FIXED_IDS.has(bd.id) }
      byLabel.set(key, fn)
      list.push(fn)
    } else fn.aliases.push(bd.id)
    fn.defaults.push(bd)
  }
  return list
}

export const FUNCTIONS: readonly FunctionDef[] = buildFunctions()
const FUNCTION_OF = new Map<string, FunctionDef>()
for (const fn of FUNCTIONS) {
  FUNCTION_OF.set(fn.id, fn)
  for (const a of fn.aliases) FUNCTION_OF.set(a, fn)
}

export function functionIdOf(id: string): string | undefined {
  return FUNCTION_OF.get(id)?.id
}

// ---- chords -------------------------------------------------------------

export function normalizeChord(c: Chord): Chord {
  const out: Chord = { key: c.key }
  const ordered: Chord = {} as Chord
  if (c.ctrl) ordered.ctrl = true
  if (c.shift) ordered.shift = true
  if (c.alt) ordered.alt = true
  if (c.meta) ordered.meta = true
  return { ...ordered, key: out.key }
}

const KEY_NAMES: Record<string, string> = {
  arrowup: '↑',
  arrowdown: '↓',
  arrowleft: '←',
  arrowright: '→',
  escape: 'Esc',
  enter: 'Enter',
  space: 'Space',
  tab: 'Tab',
  delete: 'Delete',
  backspace: 'Backspace',
  insert: 'Insert',
  home: 'Home',
  end: 'End',
  pageup: 'PageUp',
  pagedown: 'PageDown',
  browserback: 'BrowserBack',
  browserforward: 'BrowserForward',
}

function keyDisplay(key: string): string {
  if (KEY_NAMES[key]) return KEY_NAMES[key]
  if (/^f\d{1,2}$/.test(key) || key.length === 1) return key.toUpperCase()
  return key
}

/** Display form: "Ctrl", "Shift", "Alt", "Meta", then the key, joined with "+" (symbols on macOS). */
export function chordDisplay(c: Chord, mac = false): string {
  const parts: string[] = []
  if (c.ctrl) parts.push(mac ? '⌘' : 'Ctrl')
  if (c.shift) parts.push(mac ? '⇧' : 'Shift')
  if (c.alt) parts.push(mac ? '⌥' : 'Alt')
  if (c.meta) parts.push(mac ? '⌘' : 'Meta')
  parts.push(keyDisplay(c.key))
  return parts.join('+')
}

/**
 * The chord as a person reads it: the display form with the modifier names of the page's
 * language, as the desktop's own keyboard labels give them ("Strg+Umschalt+P" in German).
 * Chords are compared, stored and de-duplicated by `chordDisplay`, never by this.
 */
export function chordLabel(c: Chord, mac = false): string {
  if (mac) return chordDisplay(c, true)
  const parts: string[] = []
  if (c.ctrl) parts.push(t('shortcuts.modifiers.ctrl'))
  if (c.shift) parts.push(t('shortcuts.modifiers.shift'))
  if (c.alt) parts.push(t('shortcuts.modifiers.alt'))
  if (c.meta) parts.push(t('shortcuts.modifiers.meta'))
  parts.push(keyDisplay(c.key))
  return parts.join('+')
}

const ARIA_KEYS: Record<string, string> = {
  arrowup: 'ArrowUp',
  arrowdown: 'ArrowDown',
  arrowleft: 'ArrowLeft',
  arrowright: 'ArrowRight',
  escape: 'Escape',
  enter: 'Enter',
  tab: 'Tab',
  space: 'Space',
}

export function chordAria(c: Chord): string {
  const parts: string[] = []
  if (c.ctrl) parts.push('Control')
  if (c.shift) parts.push('Shift')
  if (c.alt) parts.push('Alt')
  if (c.meta) parts.push('Meta')
  parts.push(ARIA_KEYS[c.key] ?? (/^f\d{1,2}$/.test(c.key) ? c.key.toUpperCase() : c.key))
  return parts.join('+')
}

function isChord(v: unknown): v is Chord {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return false
  const r = v as Record<string, unknown>
  if (typeof r.key !== 'string' || r.key.length < 1 || r.key.length > 24) return false
  for (const m of ['ctrl', 'shift', 'alt', 'meta']) if (r[m] !== undefined && typeof r[m] !== 'boolean') return false
  return true
}

export function cleanChordList(list: unknown): Chord[] {
  if (!Array.isArray(list)) return []
  const out: Chord[] = []
  const seen = new Set<string>()
  for (const entry of list) {
    if (!isChord(entry)) continue
    const c = normalizeChord(entry)
    const d = chordDisplay(c)
    if (seen.has(d)) continue
    seen.add(d)
    out.push(c)
    if (out.length === 8) break
  }
  return out
}

export function cleanOverrides(raw: unknown): Overrides {
  const out: Overrides = {}
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return out
  for (const [id, list] of Object.entries(raw as Record<string, unknown>)) {
    if (!Array.isArray(list)) continue
    out[id] = cleanChordList(list)
  }
  return out
}

// ---- effective table ----------------------------------------------------

export function effectiveBindings(overrides: Overrides): Binding[] {
  if (Object.keys(overrides).length === 0) return DEFAULT_BINDINGS.slice()
  const out: Binding[] = []
  for (const fn of FUNCTIONS) {
    const own = fn.configurable && Object.prototype.hasOwnProperty.call(overrides, fn.id) ? overrides[fn.id] : null
    if (!own) {
      out.push(...fn.defaults)
      continue
    }
    own.forEach((chord, i) => {
      const id = i === 0 ? fn.id : (fn.aliases[i - 1] ?? `${fn.id}#${i}`)
      const def = fn.defaults[0]
      const bd: Binding = { id, labelKey: fn.labelKey, chord, scope: def.scope }
      if (i === 0 && def.allowInEditable) bd.allowInEditable = true
      out.push(bd)
    })
  }
  return out
}

export function chordsOf(functionId: string, overrides: Overrides): Chord[] {
  const fn = FUNCTION_OF.get(functionId)
  if (!fn) return []
  if (fn.configurable && Object.prototype.hasOwnProperty.call(overrides, fn.id)) return overrides[fn.id]
  return fn.defaults.map((x) => x.chord)
}

export type ValidateResult =
  | { ok: true }
  | { ok: false; reason: 'unknown' | 'reserved' | 'duplicate' }
  | { ok: false; reason: 'conflict'; ownerId: string }

const RESERVED_BARE = new Set(['escape', 'enter', 'tab', 'backspace'])

export function validateChord(functionId: string, chord: Chord, overrides: Overrides): ValidateResult {
  const fn = FUNCTION_OF.get(functionId)
  if (!fn || !fn.configurable || fn.id !== functionId) return { ok: false, reason: 'unknown' }
  const c = normalizeChord(chord)
  const d = chordDisplay(c)
  const hasModifier = !!(c.ctrl || c.shift || c.alt || c.meta)
  if (!hasModifier && RESERVED_BARE.has(c.key)) return { ok: false, reason: 'reserved' }
  if (FIXED.some((x) => chordDisplay(x.chord) === d)) return { ok: false, reason: 'reserved' }
  if (chordsOf(fn.id, overrides).some((x) => chordDisplay(x) === d)) return { ok: false, reason: 'duplicate' }
  for (const bd of effectiveBindings(overrides)) {
    if (chordDisplay(bd.chord) === d) {
      const owner = functionIdOf(bd.id) ?? bd.id.split('#')[0]
      if (owner !== fn.id) return { ok: false, reason: 'conflict', ownerId: owner }
    }
  }
  return { ok: true }
}

/** Chords that more than one default binding holds. */
export function defaultConflicts(): { chord: string; ids: string[] }[] {
  const map = new Map<string, string[]>()
  for (const bd of DEFAULT_BINDINGS) {
    const d = chordDisplay(bd.chord)
    map.set(d, [...(map.get(d) ?? []), bd.id])
  }
  return [...map.entries()].filter(([, ids]) => ids.length > 1).map(([chord, ids]) => ({ chord, ids }))
}

// ---- key events ---------------------------------------------------------

export interface KeyLike {
  key: string
  code?: string
  ctrlKey: boolean
  shiftKey: boolean
  altKey: boolean
  metaKey: boolean
  isComposing?: boolean
  target?: EventTarget | null
}

export function eventKey(e: KeyLike): string {
  const code = e.code ?? ''
  let m = /^Digit(\d)$/.exec(code) || /^Numpad(\d)$/.exec(code)
  if (m) return m[1]
  if (code === 'Backquote') return '`'
  const k = (e.key ?? '').toLowerCase()
  return k === ' ' ? 'space' : k
}

// The symbol keys' own characters, which Shift turns into others ("/" into "?" on a US keyboard):
// a chord of Shift with a symbol is pressed on the key that carries the symbol unshifted.
const SYMBOL_CODES: Record<string, string> = {
  Slash: '/',
  Comma: ',',
  Period: '.',
  Semicolon: ';',
  Quote: "'",
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Minus: '-',
  Equal: '=',
}

function keyMatches(c: Chord, e: KeyLike): boolean {
  if (eventKey(e) === c.key) return true
  if (!c.shift || c.key.length !== 1) return false
  // the character the layout gives with Shift (Shift+7 gives "/" on a German keyboard), else the
  // unshifted character of the physical symbol key
  return (e.key ?? '').toLowerCase() === c.key || SYMBOL_CODES[e.code ?? ''] === c.key
}

export function chordMatches(c: Chord, e: KeyLike, mac: boolean): boolean {
  if (e.isComposing) return false
  const wantCtrl = !!(mac ? c.meta : c.ctrl)
  const wantMeta = !!(mac ? c.ctrl : c.meta)
  return e.ctrlKey === wantCtrl && e.metaKey === wantMeta && e.shiftKey === !!c.shift && e.altKey === !!c.alt && keyMatches(c, e)
}

/** Whether pressing the chord types a character: a key of one character or Space, alone or with Shift only. */
function typesText(c: Chord): boolean {
  return !c.ctrl && !c.alt && !c.meta && (c.key.length === 1 || c.key === 'space')
}

export function isEditableTarget(t: EventTarget | null | undefined): boolean {
  if (!t || typeof (t as HTMLElement).tagName !== 'string') return false
  const el = t as HTMLElement
  const tag = el.tagName.toLowerCase()
  return tag === 'input' || tag === 'textarea' || tag === 'select' || el.isContentEditable
}

function hasTextSelection(): boolean {
  try {
    const s = typeof window !== 'undefined' ? window.getSelection() : null
    return !!s && s.toString().length > 0
  } catch {
    return false
  }
}

export function createShortcutRegistry(
  opts: { send?: (o: Overrides, base: Overrides) => Promise<unknown>; mac?: () => boolean } = {},
) {
  // `base` is the table this page last had from the native side: only what
  // the page changed since then is stored, so a change another window saved
  // meanwhile stays; the answer is the table as stored.
  const send =
    opts.send ?? ((o: Overrides, base: Overrides) => invoke('shortcuts_overrides_set', { overrides: o, base }))
  const mac = opts.mac ?? isMac
  const state = reactive({ overrides: {} as Overrides, version: 0 })
  const handlers = new Map<string, () => void>()
  let mapCache: { version: number; entries: Binding[] } | null = null
  let chain: Promise<unknown> = Promise.resolve()
  let lastSent: string | null = null
  // the document the native side holds, as far as the page knows
  let saved: Overrides = {}
  // the document last read from or stored on the native side (the base of the next save)
  let known: Overrides = {}

  function chordMap(): Binding[] {
    if (mapCache && mapCache.version === state.version) return mapCache.entries
    const seen = new Set<string>()
    const entries: Binding[] = []
    for (const bd of effectiveBindings(state.overrides)) {
      const d = chordDisplay(bd.chord)
      if (seen.has(d)) continue
      seen.add(d)
      entries.push(bd)
    }
    mapCache = { version: state.version, entries }
    return entries
  }

  /**
   * Sends the table as it is now. Answers null once it is saved (or was already), else
   * the error. A change the native side refused is undone (`undo`), unless a newer
   * change is already on its way, which carries it again.
   */
  function persist(undo = true): Promise<unknown> {
    const doc = JSON.parse(JSON.stringify(state.overrides)) as Overrides
    const text = JSON.stringify(doc)
    const done = chain.then(async (): Promise<unknown> => {
      if (text === lastSent) return null
      try {
        const answer = (await send(doc, known)) as { overrides?: unknown } | null | undefined
        // The table as stored, with what other windows changed meanwhile.
        const stored =
          answer && typeof answer === 'object' && 'overrides' in answer ? cleanOverrides(answer.overrides) : doc
        const storedText = JSON.stringify(stored)
        lastSent = storedText
        saved = stored
        known = JSON.parse(storedText) as Overrides
        if (storedText !== text && JSON.stringify(state.overrides) === text) replace(JSON.parse(storedText) as Overrides)
        return null
      } catch (err) {
        if (undo && JSON.stringify(state.overrides) === text) replace(JSON.parse(JSON.stringify(saved)) as Overrides)
        return err ?? new Error('not saved')
      }
    })
    chain = done
    return done
  }

  function replace(doc: Overrides) {
    state.overrides = doc
    state.version += 1
  }

  return {
    state,
    async load(get: () => Promise<{ overrides?: unknown }> = () => invoke('shortcuts_overrides_get')) {
      let fromNative: Overrides = {}
      try {
        fromNative = cleanOverrides((await get())?.overrides)
      } catch (err) {
        fromNative = {}
        sayUnreadable('shortcuts', err)
      }
      const LEGACY = 'vlr.shortcutOverrides.v1'
      if (Object.keys(fromNative).length) {
        replace(fromNative)
        saved = JSON.parse(JSON.stringify(fromNative)) as Overrides
        known = JSON.parse(JSON.stringify(fromNative)) as Overrides
        lastSent = JSON.stringify(fromNative)
        try {
          localStorage.removeItem(LEGACY)
        } catch {
          /* storage unavailable */
        }
        return
      }
      let legacy: Overrides = {}
      try {
        const text = localStorage.getItem(LEGACY)
        legacy = text ? cleanOverrides(JSON.parse(text)) : {}
      } catch {
        legacy = {}
      }
      if (Object.keys(legacy).length) {
        replace(legacy)
        // a copy the native side would not take stays in use, and is sent again next start
        saved = JSON.parse(JSON.stringify(legacy)) as Overrides
        await persist(false)
        // The page copy goes only once the native side has confirmed the
        // save; otherwise it stays for the next start to try again.
        if (lastSent === JSON.stringify(legacy)) {
          try {
            localStorage.removeItem(LEGACY)
          } catch {
            /* storage unavailable */
          }
        }
      } else replace({})
    },
    register(actionId: string, fn: () => void): () => void {
      handlers.set(actionId, fn)
      return () => {
        if (handlers.get(actionId) === fn) handlers.delete(actionId)
      }
    },
    unregister(actionId: string) {
      handlers.delete(actionId)
    },
    /** Runs the function bound to the key; `only`, when given, names the functions that may run now. */
    dispatch(e: KeyLike, only?: (functionId: string) => boolean): boolean {
      const m = mac()
      for (const bd of chordMap()) {
        if (!chordMatches(bd.chord, e, m)) continue
        const fnId = functionIdOf(bd.id) ?? bd.id.split('#')[0]
        if (only && !only(fnId)) continue
        if (isEditableTarget(e.target)) {
          const hasMod = !!(bd.chord.ctrl || bd.chord.alt || bd.chord.meta || bd.chord.shift)
          const allowed =
            bd.allowInEditable || ((fnId === 'commandPanel.toggle' || fnId === 'discovery.globalSearch') && hasMod)
          if (!allowed || typesText(bd.chord)) continue
        }
        if ((fnId === 'navigator.copy' || fnId === 'navigator.cut') && hasTextSelection()) continue
        const handler = handlers.get(fnId) ?? handlers.get(bd.id)
        if (!handler) return false
        handler()
        return true
      }
      return false
    },
    chords(functionId: string): Chord[] {
      void state.version
      return chordsOf(functionIdOf(functionId) ?? functionId, state.overrides)
    },
    display(functionId: string): string[] {
      return this.chords(functionId).map((c) => chordLabel(c, mac()))
    },
    ariaKeyShortcuts(functionId: string): string {
      return this.chords(functionId).map(chordAria).join(' ')
    },
    validate(functionId: string, chord: Chord): ValidateResult {
      return validateChord(functionId, chord, state.overrides)
    },
    setChords(functionId: string, chords: Chord[]) {
      const fn = FUNCTION_OF.get(functionId)
      if (!fn || !fn.configurable) return Promise.resolve(null)
      replace({ ...state.overrides, [fn.id]: cleanChordList(chords) })
      return persist()
    },
    reset(functionId: string) {
      const next = { ...state.overrides }
      delete next[functionIdOf(functionId) ?? functionId]
      replace(next)
      return persist()
    },
    resetAll() {
      replace({})
      return persist()
    },
  }
}

export type ShortcutRegistry = ReturnType<typeof createShortcutRegistry>
export const shortcuts = createShortcutRegistry()
