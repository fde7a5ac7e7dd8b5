// @vitest-environment jsdom
import { afterAll, describe, expect, it, vi } from 'vitest'
import { createCatalogueSet, localeReady, setLocale, useCatalogueSet, type Locale } from '../../src/services/i18n'
import {
  chordAria,
  chordDisplay,
  chordLabel,
  cleanChordList,
  createShortcutRegistry,
  defaultConflicts,
  effectiveBindings,
  FUNCTIONS,
  validateChord,
  type Chord,
  type KeyLike,
} from '../../src/shortcuts/registry'

const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  key: k,
  code: /^\d$/.test(k) ? `Digit${k}` : k === '`' ? 'Backquote' : '',
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  target: null,
  ...mods,
})

function registry(mac = false) {
  const sent: unknown[] = []
  const reg = createShortcutRegistry({ send: async (o) => void sent.push(o), mac: () => mac })
  return { reg, sent }
}

describe('chords', () => {
  it.each([
    [{ ctrl: true, shift: true, key: 'p' }, false, 'Ctrl+Shift+P'],
    [{ alt: true, key: 'arrowup' }, false, 'Alt+↑'],
    [{ key: 'escape' }, false, 'Esc'],
    [{ key: 'f3' }, false, 'F3'],
    [{ meta: true, shift: true, key: 'browserback' }, false, 'Shift+Meta+BrowserBack'],
    [{ ctrl: true, key: 'c' }, true, '⌘+C'],
    [{ meta: true, key: 'c' }, true, '⌘+C'],
    [{ ctrl: true, alt: true, shift: true, key: 'n' }, true, '⌘+⇧+⌥+N'],
  ])('%j displays as %s (mac %s)', (c, mac, want) => {
    expect(chordDisplay(c as Chord, mac)).toBe(want)
  })

  it('gives the key-hint form', () => {
    expect(chordAria({ ctrl: true, shift: true, key: 'arrowleft' })).toBe('Control+Shift+ArrowLeft')
    expect(chordAria({ key: 'f5' })).toBe('F5')
  })

  it('cleans lists: drops bad entries, normalises, dedupes, keeps eight', () => {
    const nine = Array.from({ length: 9 }, (_, i) => ({ ctrl: true, key: String.fromCharCode(97 + i) }))
    expect(cleanChordList(nine)).toHaveLength(8)
    expect(
      cleanChordList([
        { key: 'a', ctrl: false, shift: true },
        { key: 'a', shift: true, alt: false },
        { key: '' },
        { key: 'x'.repeat(25) },
        { key: 'b', ctrl: 'yes' },
        'nope',
      ]),
    ).toEqual([{ shift: true, key: 'a' }])
  })

  it('forms one function per text, with aliases resolving to its first id', () => {
    const back = FUNCTIONS.find((f) => f.id === 'navigator.back')!
    expect(back.aliases).toEqual(['navigator.backCtrlAlt', 'navigator.backBrowser'])
    expect(FUNCTIONS.find((f) => f.id === 'workGroup.switch0')!.configurable).toBe(false)
    expect(FUNCTIONS.find((f) => f.id === 'commandPanel.toggle')!.aliases).toEqual(['commandPanel.toggleBacktick'])
  })

  it('the default table holds no chord twice', () => {
    expect(defaultConflicts()).toEqual([])
  })
})

// The modifier names each language's desktop (GTK's keyboard labels) shows; the key names and
// the stored chord stay as they are.
describe('chord labels in the page language', () => {
  useCatalogueSet(createCatalogueSet('linux'))
  afterAll(async () => {
    setLocale('en')
    await localeReady()
  })

  it.each<[Locale, string, string, string]>([
    ['en', 'Ctrl+Shift+P', 'Ctrl+Alt+N', 'Shift+Meta+BrowserBack'],
    ['de', 'Strg+Umschalt+P', 'Strg+Alt+N', 'Umschalt+Meta+BrowserBack'],
    ['fr', 'Ctrl+Maj+P', 'Ctrl+Alt+N', 'Maj+Méta+BrowserBack'],
    ['ja', 'Ctrl+Shift+P', 'Ctrl+Alt+N', 'Shift+Meta+BrowserBack'],
    ['zh-CN', 'Ctrl+Shift+P', 'Ctrl+Alt+N', 'Shift+Meta+BrowserBack'],
    ['zh-TW', 'Ctrl+Shift+P', 'Ctrl+Alt+N', 'Shift+Meta+BrowserBack'],
  ])('%s shows %s, %s and %s', async (locale, palette, newFile, back) => {
    setLocale(locale)
    await localeReady()
    expect(chordLabel({ ctrl: true, shift: true, key: 'p' })).toBe(palette)
    expect(chordLabel({ ctrl: true, alt: true, key: 'n' })).toBe(newFile)
    expect(chordLabel({ meta: true, shift: true, key: 'browserback' })).toBe(back)
    // what the registry hands to tooltips and menus, from the default table and from an override
    const { reg, sent } = registry()
    expect(reg.display('commandPanel.toggle')).toEqual([palette, '`'])
    await reg.setChords('navigator.newFile', [{ ctrl: true, alt: true, key: 'n' }, { ctrl: true, shift: true, key: 'p' }])
    expect(reg.display('navigator.newFile')).toEqual([newFile, palette])
    // the stored chords and the form chords are compared by never take the language
    expect(sent.at(-1)).toEqual({ 'navigator.newFile': [{ ctrl: true, alt: true, key: 'n' }, { ctrl: true, shift: true, key: 'p' }] })
    expect(chordDisplay({ ctrl: true, shift: true, key: 'p' })).toBe('Ctrl+Shift+P')
    expect(reg.validate('navigator.newFile', { ctrl: true, shift: true, key: 'p' })).toEqual({ ok: false, reason: 'duplicate' })
    // macOS shows its symbols in every language
    expect(chordLabel({ ctrl: true, shift: true, key: 'p' }, true)).toBe('⌘+⇧+P')
  })
})

describe('validation', () => {
  it('refuses a chord another function holds until that function gives it up', () => {
    const ctrlE = { ctrl: true, key: 'e' }
    expect(validateChord('navigator.goUp', ctrlE, {})).toEqual({ ok: false, reason: 'conflict', ownerId: 'navigator.folderSearch' })
    expect(validateChord('navigator.goUp', ctrlE, { 'navigator.folderSearch': [] })).toEqual({ ok: true })
  })

  it.each([
    ['navigator.goUp', { ctrl: true, key: '1' }, 'reserved'],
    ['navigator.goUp', { alt: true, key: '`' }, 'reserved'],
    ['navigator.goUp', { key: 'enter' }, 'reserved'],
    ['navigator.goUp', { key: 'backspace' }, 'reserved'],
    ['navigator.goUp', { alt: true, key: 'arrowup' }, 'duplicate'],
    ['workGroup.switch1', { ctrl: true, key: 'k' }, 'unknown'],
    ['navigator.backCtrlAlt', { ctrl: true, key: 'k' }, 'unknown'],
    ['no.such', { ctrl: true, key: 'k' }, 'unknown'],
  ])('%s with %j is %s', (fn, chord, reason) => {
    expect(validateChord(fn, chord as Chord, {})).toMatchObject({ ok: false, reason })
  })

  it('accepts a free chord and a modified Enter', () => {
    expect(validateChord('navigator.goUp', { ctrl: true, key: 'k' }, {})).toEqual({ ok: true })
    expect(validateChord('navigator.goUp', { shift: true, key: 'enter' }, {})).toEqual({ ok: true })
  })

  it('gives override chords beyond the first the alias ids, then numbered ids', () => {
    const list = effectiveBindings({ 'navigator.back': [{ key: 'f7' }, { key: 'f8' }, { key: 'f9' }, { key: 'f10' }] })
    expect(list.filter((b) => b.labelKey.endsWith('navigatorBack')).map((b) => b.id)).toEqual([
      'navigator.back',
      'navigator.backCtrlAlt',
      'navigator.backBrowser',
      'navigator.back#3',
    ])
  })
})

describe('dispatch', () => {
  it('maps Ctrl to Command on macOS', () => {
    const { reg } = registry(true)
    const copy = vi.fn()
    reg.register('navigator.copy', copy)
    expect(reg.dispatch(key('c', { ctrlKey: true }))).toBe(false)
    expect(reg.dispatch(key('c', { metaKey: true }))).toBe(true)
    expect(copy).toHaveBeenCalledTimes(1)
    expect(reg.display('navigator.copy')).toEqual(['⌘+C'])
  })

  it('in text fields: palette chords run, the bare backquote types, voice toggle runs', () => {
    const { reg } = registry()
    const input = document.createElement('input')
    const palette = vi.fn()
    const voice = vi.fn()
    const up = vi.fn()
    reg.register('commandPanel.toggle', palette)
    reg.register('commandPanel.voiceToggle', voice)
    reg.register('navigator.goUp', up)
    expect(reg.dispatch(key('P', { ctrlKey: true, shiftKey: true, target: input }))).toBe(true)
    expect(reg.dispatch(key('`', { target: input }))).toBe(false)
    expect(reg.dispatch(key('m', { ctrlKey: true, target: input }))).toBe(true)
    expect(reg.dispatch(key('ArrowUp', { altKey: true, target: input }))).toBe(false)
    expect(reg.dispatch(key('`'))).toBe(true)
    expect([palette.mock.calls.length, voice.mock.calls.length, up.mock.calls.length]).toEqual([2, 1, 0])
  })

  // A function rebound to a chord that types a character (a key alone or with Shift only) must
  // leave that character to the text field being typed in; a chord that types nothing still runs
  // there: [function, chord, key pressed, whether it runs in a text field].
  it.each<[string, Chord, Partial<KeyLike> & { key: string }, boolean]>([
    ['commandPanel.toggle', { shift: true, key: 'p' }, { key: 'P', shiftKey: true }, false],
    ['discovery.globalSearch', { shift: true, key: 'f' }, { key: 'F', shiftKey: true }, false],
    ['commandPanel.toggle', { shift: true, key: 'space' }, { key: ' ', shiftKey: true }, false],
    ['commandPanel.voiceToggle', { key: 'm' }, { key: 'm' }, false],
    ['commandPanel.voiceToggle', { shift: true, key: '1' }, { key: '!', shiftKey: true, code: 'Digit1' }, false],
    ['commandPanel.toggle', { shift: true, key: 'f9' }, { key: 'F9', shiftKey: true }, true],
    ['commandPanel.voiceToggle', { alt: true, key: 'm' }, { key: 'm', altKey: true }, true],
  ])('in text fields: %s rebound to %o, pressed as %o, runs there: %s', (fnId, chord, press, inField) => {
    const { reg } = registry()
    const run = vi.fn()
    reg.register(fnId, run)
    reg.setChords(fnId, [chord])
    const input = document.createElement('input')
    expect(reg.dispatch(key(press.key, { ...press, target: input }))).toBe(inField)
    expect(reg.dispatch(key(press.key, press))).toBe(true)
    expect(run).toHaveBeenCalledTimes(inField ? 2 : 1)
  })

  it('reads digits from the physical key, ignores compositions and aliases reach the function handler', () => {
    const { reg } = registry()
    const sw = vi.fn()
    const back = vi.fn()
    reg.register('workGroup.switch3', sw)
    reg.register('navigator.back', back)
    expect(reg.dispatch(key('#', { altKey: true, code: 'Digit3' }))).toBe(true)
    expect(reg.dispatch(key('ArrowLeft', { ctrlKey: true, altKey: true, isComposing: true }))).toBe(false)
    expect(reg.dispatch(key('ArrowLeft', { ctrlKey: true, altKey: true }))).toBe(true)
    expect(reg.dispatch(key('BrowserBack'))).toBe(true)
    expect([sw.mock.calls.length, back.mock.calls.length]).toEqual([1, 2])
  })

  // Ctrl+Shift+/ as each keyboard sends it: [layout, key, code, whether it opens the shortcut list]
  it.each([
    ['US', '?', 'Slash', true],
    ['UK', '?', 'Slash', true],
    ['German (Shift+7)', '/', 'Digit7', true],
    ['French (Shift+:)', '/', 'Period', true],
    ['US, Shift+. instead', '>', 'Period', false],
  ])('takes Ctrl+Shift+/ on a %s keyboard as the chord when it is the slash', (_layout, k, code, runs) => {
    const { reg } = registry()
    const open = vi.fn()
    reg.register('view.shortcuts', open)
    expect(reg.dispatch(key(k, { ctrlKey: true, shiftKey: true, code }))).toBe(runs)
    expect(open.mock.calls.length).toBe(runs ? 1 : 0)
  })

  it('lets Ctrl+C copy text while a selection exists', () => {
    const { reg } = registry()
    const copy = vi.fn()
    reg.register('navigator.copy', copy)
    document.body.innerHTML = '<p id="p">some text</p>'
    const range = document.createRange()
    range.selectNodeContents(document.getElementById('p')!)
    window.getSelection()!.addRange(range)
    expect(reg.dispatch(key('c', { ctrlKey: true }))).toBe(false)
    window.getSelection()!.removeAllRanges()
    expect(reg.dispatch(key('c', { ctrlKey: true }))).toBe(true)
  })

  it('follows overrides: a rebound function answers its new chord only', () => {
    const { reg, sent } = registry()
    const up = vi.fn()
    reg.register('navigator.goUp', up)
    reg.setChords('navigator.goUp', [{ ctrl: true, key: 'u' }])
    expect(reg.dispatch(key('ArrowUp', { altKey: true }))).toBe(false)
    expect(reg.dispatch(key('u', { ctrlKey: true }))).toBe(true)
    expect(reg.ariaKeyShortcuts('navigator.goUp')).toBe('Control+u')
    return Promise.resolve().then(async () => {
      await reg.setChords('navigator.goUp', [{ ctrl: true, key: 'u' }])
      expect(sent).toEqual([{ 'navigator.goUp': [{ ctrl: true, key: 'u' }] }])
      await reg.resetAll()
      expect(sent).toHaveLength(2)
    })
  })
})

describe('saving overrides', () => {
  // A change the native side refused is not kept: the table goes back to what is saved,
  // and the call answers the error for the editor to say.
  it.each([
    ['a new chord', (r: ReturnType<typeof createShortcutRegistry>) => r.setChords('navigator.goUp', [{ ctrl: true, key: 'u' }])],
    ['a reset', (r: ReturnType<typeof createShortcutRegistry>) => r.reset('navigator.refresh')],
    ['a reset of all', (r: ReturnType<typeof createShortcutRegistry>) => r.resetAll()],
  ])('%s that fails to save is undone and answers the error', async (_name, change) => {
    const saved = { 'navigator.refresh': [{ key: 'f12' }] }
    let failing = true
    const sent: unknown[] = []
    const send = async (o: unknown) => {
      if (failing) throw new Error('Failed to write shortcut overrides: Read-only file system (os error 30)')
      sent.push(o)
    }
    const reg = createShortcutRegistry({ send, mac: () => false })
    await reg.load(async () => ({ overrides: saved }))
    const answer = await change(reg)
    expect(answer).toBeInstanceOf(Error)
    expect((answer as Error).message).toContain('os error 30')
    expect(reg.chords('navigator.refresh')).toEqual([{ key: 'f12' }])
    expect(reg.chords('navigator.goUp')).toEqual([{ alt: true, key: 'arrowup' }])
    // once saving works again, the same change goes through and is kept
    failing = false
    expect(await change(reg)).toBeNull()
    expect(sent).toHaveLength(1)
  })

  it('keeps a later change that is still on its way when an earlier one fails', async () => {
    let calls = 0
    const send = async () => {
      calls += 1
      if (calls === 1) throw new Error('Failed to write shortcut overrides: No space left on device (os error 28)')
    }
    const reg = createShortcutRegistry({ send, mac: () => false })
    await reg.load(async () => ({ overrides: {} }))
    const first = reg.setChords('navigator.goUp', [{ ctrl: true, key: 'u' }])
    const second = reg.setChords('navigator.refresh', [{ key: 'f12' }])
    expect(await first).toBeInstanceOf(Error)
    expect(await second).toBeNull()
    // the second save carried both changes, so both stay
    expect(reg.chords('navigator.goUp')).toEqual([{ ctrl: true, key: 'u' }])
    expect(reg.chords('navigator.refresh')).toEqual([{ key: 'f12' }])
  })
})

describe('two windows', () => {
  // Each save names the table the page last had from the native side, and the page takes
  // the table as stored: a change another window saved meanwhile is shown, not undone.
  it('sends what it last had as the base and shows the table as stored', async () => {
    const stored: Record<string, unknown> = { 'navigator.refresh': [{ key: 'f12' }] }
    const bases: unknown[] = []
    const send = async (o: Record<string, unknown>, base: Record<string, unknown>) => {
      bases.push(JSON.parse(JSON.stringify(base)))
      for (const id of new Set([...Object.keys(o), ...Object.keys(base)])) {
        if (JSON.stringify(o[id]) === JSON.stringify(base[id])) continue
        if (id in o) stored[id] = o[id]
        else delete stored[id]
      }
      return { version: 1, overrides: JSON.parse(JSON.stringify(stored)) }
    }
    const reg = createShortcutRegistry({ send, mac: () => false })
    await reg.load(async () => ({ overrides: JSON.parse(JSON.stringify(stored)) }))
    // the other window moves "new tab" meanwhile
    stored['navigator.newTab'] = [{ ctrl: true, key: 'y' }]
    expect(await reg.setChords('navigator.goUp', [{ ctrl: true, key: 'u' }])).toBeNull()
    expect(bases[0]).toEqual({ 'navigator.refresh': [{ key: 'f12' }] })
    expect(reg.chords('navigator.newTab')).toEqual([{ ctrl: true, key: 'y' }])
    expect(reg.chords('navigator.goUp')).toEqual([{ ctrl: true, key: 'u' }])
    // the next save starts from the table as stored, so the other window's change stays
    expect(await reg.reset('navigator.refresh')).toBeNull()
    expect(Object.keys(bases[1] as object).sort()).toEqual(['navigator.goUp', 'navigator.newTab', 'navigator.refresh'])
    expect(Object.keys(stored).sort()).toEqual(['navigator.goUp', 'navigator.newTab'])
  })
})

describe('loading overrides', () => {
  it('takes the native document and drops the old page copy', async () => {
    localStorage.setItem('vlr.shortcutOverrides.v1', JSON.stringify({ 'navigator.goUp': [{ key: 'f9' }] }))
    const { reg, sent } = registry()
    await reg.load(async () => ({ overrides: { 'navigator.refresh': [{ key: 'f12' }, { bad: 1 }] } }))
    expect(reg.chords('navigator.refresh')).toEqual([{ key: 'f12' }])
    expect(localStorage.getItem('vlr.shortcutOverrides.v1')).toBeNull()
    expect(sent).toEqual([])
  })

  it('moves an old page copy to the native side when the native one is empty or unreadable', async () => {
    localStorage.setItem('vlr.shortcutOverrides.v1', JSON.stringify({ 'navigator.goUp': [{ key: 'f9' }] }))
    const { reg, sent } = registry()
    await reg.load(async () => {
      throw new Error('Failed to read shortcut overrides')
    })
    expect(reg.chords('navigator.goUp')).toEqual([{ key: 'f9' }])
    expect(sent).toEqual([{ 'navigator.goUp': [{ key: 'f9' }] }])
    expect(localStorage.getItem('vlr.shortcutOverrides.v1')).toBeNull()
  })

  it('keeps the old page copy until the native side has confirmed the save', async () => {
    const old = JSON.stringify({ 'navigator.goUp': [{ key: 'f9' }] })
    localStorage.setItem('vlr.shortcutOverrides.v1', old)
    let failing = true
    const sent: unknown[] = []
    const send = async (o: unknown) => {
      if (failing) throw new Error('Failed to write shortcut overrides: No space left on device')
      sent.push(o)
    }
    const empty = async () => ({ overrides: {} })
    const first = createShortcutRegistry({ send, mac: () => false })
    await first.load(empty)
    expect(first.chords('navigator.goUp')).toEqual([{ key: 'f9' }])
    expect(localStorage.getItem('vlr.shortcutOverrides.v1')).toBe(old)

    failing = false
    const next = createShortcutRegistry({ send, mac: () => false })
    await next.load(empty)
    expect(sent).toEqual([{ 'navigator.goUp': [{ key: 'f9' }] }])
    expect(localStorage.getItem('vlr.shortcutOverrides.v1')).toBeNull()
  })
})
