// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createFakeBridge } from '../../src/bridge/fake'
import { errorText, invoke, setBridge } from '../../src/bridge/invoke'
import { tipPosition } from '../../src/services/actionTip'
import { askConfirm, askConflict, askPrompt, askTransferError, dialogs } from '../../src/services/dialogs'
import { singleFlight } from '../../src/services/singleFlight'
import { settingsApi } from '../../src/api/settings'
import { forgetSettings, readSettings } from '../../src/services/settings'
import { applyDensity, applyTheme } from '../../src/services/theme'
import { dismissToast, pauseToast, resumeToast, showToast, toasts } from '../../src/services/toasts'
import { checkForUpdate, updateStore } from '../../src/services/update'
import { handleVoiceError, voiceStore } from '../../src/services/voice'
import { clampSidenavWidth, readSidenavWidth, SIDENAV_KEY, storeSidenavWidth } from '../../src/shell/sidenavWidth'
import { entryApplies, HELP_ENTRIES } from '../../src/help/entries'

describe('invoke', () => {
  afterEach(() => setBridge(null))

  it('sends the arguments as JSON text and parses the answer', async () => {
    const bridge = { os: 'linux', invoke: vi.fn(async () => '{"ok":true}'), listen: vi.fn() }
    setBridge(bridge)
    expect(await invoke('health_get')).toEqual({ ok: true })
    expect(bridge.invoke).toHaveBeenCalledWith('health_get', '{}')
    await invoke('settings_set', { patch: { 'core.theme': 'dark' } })
    expect(bridge.invoke).toHaveBeenLastCalledWith('settings_set', '{"patch":{"core.theme":"dark"}}')
  })

  it('rejects with the error text, or the error record when the text is one', async () => {
    const bridge = { os: 'linux', invoke: vi.fn(), listen: vi.fn() }
    setBridge(bridge)
    bridge.invoke.mockRejectedValueOnce(new Error('Command nope not found'))
    await expect(invoke('nope')).rejects.toThrow('Command nope not found')
    bridge.invoke.mockRejectedValueOnce(new Error('{"code":"unlock_required","message":"locked"}'))
    await expect(invoke('knowledge_service_copy')).rejects.toEqual({ code: 'unlock_required', message: 'locked' })
    bridge.invoke.mockRejectedValueOnce(new Error('{broken'))
    const err = await invoke('x').catch((e) => e)
    expect(errorText(err)).toBe('{broken')
  })

  it('the fake bridge records window operations and hands the close request to the page', async () => {
    const fake = createFakeBridge({ settings: { 'core.theme': 'dark' } })
    setBridge(fake)
    const seen: string[] = []
    fake.listen('window:close-requested', (j) => seen.push(j))
    await invoke('plugin:window|close')
    await new Promise((r) => setTimeout(r, 5))
    expect(seen).toEqual(['{}'])
    expect(((await invoke('settings_get')) as { values: Record<string, unknown> }).values['core.theme']).toBe('dark')
    await expect(invoke('no_such_command')).rejects.toThrow('Command no_such_command not found')
    expect(fake.calls.map((c) => c.name)).toEqual(['plugin:window|close', 'settings_get', 'no_such_command'])
    expect(await invoke('vlr_startup_should_reveal')).toBe(true)
    expect(await invoke('vlr_startup_should_reveal')).toBe(false)
  })
})

describe('settings reads', () => {
  afterEach(() => {
    setBridge(null)
    forgetSettings()
  })

  it('the shared read leaves the credential store alone; the settings page asks for the whole document', async () => {
    const bridge = { os: 'linux', invoke: vi.fn(async () => '{"version":21,"values":{}}'), listen: vi.fn() }
    setBridge(bridge)
    await readSettings()
    expect(bridge.invoke).toHaveBeenLastCalledWith('settings_get', '{"credentials":false}')
    await settingsApi.get()
    expect(bridge.invoke).toHaveBeenLastCalledWith('settings_get', '{}')
  })
})

describe('single flight', () => {
  it('joins concurrent calls, keeps a success and forgets a failure', async () => {
    let n = 0
    let fail = true
    const f = singleFlight(async () => {
      n++
      await new Promise((r) => setTimeout(r, 1))
      if (fail) throw new Error('no')
      return n
    })
    const [a, b] = await Promise.allSettled([f.get(), f.get()])
    expect([a.status, b.status, n]).toEqual(['rejected', 'rejected', 1])
    fail = false
    expect(await Promise.all([f.get(), f.get()])).toEqual([2, 2])
    expect(await f.get()).toBe(2)
    f.forget()
    expect(await f.get()).toBe(3)
  })
})

describe('toasts', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    for (const t of [...toasts]) dismissToast(t.id)
  })
  afterEach(() => vi.useRealTimers())

  it('holds the newest four and drops empty messages', () => {
    for (const m of ['1', '2', '3', '4', '5']) showToast(m)
    expect(showToast('   ')).toBeNull()
    expect(toasts.map((t) => t.message)).toEqual(['2', '3', '4', '5'])
  })

  it('lasts 2.8 s (success) or 8 s (error); 0 keeps it; hovering pauses', () => {
    const ok = showToast(' saved ', 'success')!
    const err = showToast('broken', 'error')!
    const sticky = showToast('stay', 'info', 0)!
    expect(toasts.find((t) => t.id === ok)!.message).toBe('saved')
    vi.advanceTimersByTime(2000)
    pauseToast(err)
    vi.advanceTimersByTime(900)
    expect(toasts.map((t) => t.id)).toEqual([err, sticky])
    vi.advanceTimersByTime(60_000)
    expect(toasts.map((t) => t.id)).toEqual([err, sticky])
    resumeToast(err)
    vi.advanceTimersByTime(5_999)
    expect(toasts.some((t) => t.id === err)).toBe(true)
    vi.advanceTimersByTime(1)
    expect(toasts.map((t) => t.id)).toEqual([sticky])
  })
})

describe('dialogs', () => {
  it('a second confirmation answers the first as not confirmed', async () => {
    const first = askConfirm({ message: 'one', dontAskAgain: true })
    const second = askConfirm({ message: 'two' })
    expect(await first).toEqual({ confirmed: false, dontAskAgain: false })
    expect(dialogs.confirm?.request.message).toBe('two')
    dialogs.confirm!.resolve({ confirmed: true, dontAskAgain: false })
    expect(await second).toEqual({ confirmed: true, dontAskAgain: false })
    expect(dialogs.confirm).toBeNull()
  })

  // Two transfers running side by side: the second one's question never answers the first one's
  it.each([
    ['conflict', () => askConflict({ name: 'one' }), () => askConflict({ name: 'two' }), { choice: 'keep', applyToAll: false }, { choice: 'skip', applyToAll: false }],
    ['transferError', () => askTransferError({ name: 'one' }), () => askTransferError({ name: 'two' }), 'retry', 'skip'],
  ] as const)('a second %s question waits for the open one to be answered', async (kind, askFirst, askSecond, firstAnswer, secondAnswer) => {
    const slot = () => dialogs[kind] as { request: { name: string }; resolve: (a: unknown) => void } | null
    const first = askFirst()
    const second = askSecond()
    expect(slot()?.request.name).toBe('one')
    slot()!.resolve(firstAnswer)
    expect(await first).toEqual(firstAnswer)
    await vi.waitFor(() => expect(slot()?.request.name).toBe('two'))
    slot()!.resolve(secondAnswer)
    expect(await second).toEqual(secondAnswer)
    expect(slot()).toBeNull()
  })

  it('a second prompt answers the first with false and an empty value', async () => {
    const first = askPrompt({ initialValue: 'a' })
    void askPrompt({})
    expect(await first).toEqual({ confirmed: false, value: '' })
  })
})

describe('side-navigation width', () => {
  beforeEach(() => localStorage.clear())
  it.each([
    ['90', 160],
    ['1000', 480],
    ['abc', 200],
    ['233.6', 234],
  ])('stored %s reads back as %s', (raw, want) => {
    localStorage.setItem(SIDENAV_KEY, raw)
    expect(readSidenavWidth()).toBe(want)
  })

  it('stores clamped values and removes the default', () => {
    expect(storeSidenavWidth(999)).toBe(480)
    expect(localStorage.getItem(SIDENAV_KEY)).toBe('480')
    storeSidenavWidth(200)
    expect(localStorage.getItem(SIDENAV_KEY)).toBeNull()
  })

  it.each([
    [300, 400, 160],
    [300, 1000, 300],
    [500, 700, 420],
    [100, 2000, 160],
  ])('width %s in a window of %s is %s', (w, win, want) => {
    expect(clampSidenavWidth(w, win)).toBe(want)
  })
})

describe('theme and density', () => {
  it.each([
    ['dark', 'dark'],
    ['light', 'light'],
    ['system', null],
    ['neon', null],
  ])('theme %s sets data-theme %s', (value, attr) => {
    const root = document.createElement('html')
    applyTheme('dark', root)
    applyTheme(value, root)
    expect(root.getAttribute('data-theme')).toBe(attr)
    expect(root.style.getPropertyValue('color-scheme') || null).toBe(attr)
  })

  it('compact density marks the document; anything else is standard', () => {
    const root = document.createElement('html')
    applyDensity('compact', root)
    expect(root.getAttribute('data-list-density')).toBe('compact')
    applyDensity('comfortable', root)
    expect(root.hasAttribute('data-list-density')).toBe(false)
  })
})

describe('voice errors', () => {
  beforeEach(() => {
    for (const t of [...toasts]) dismissToast(t.id)
  })
  it.each([
    [{ source: 'palette', code: 'no-device' }, 'No microphone found'],
    [{ source: 'palette', code: 'mystery' }, 'Transcription service error'],
    ['plain text', 'Transcription service error'],
  ])('%j from the palette toasts %s', (payload, text) => {
    handleVoiceError(payload)
    expect(toasts.at(-1)).toMatchObject({ kind: 'error', message: text })
  })

  it('a self-test error is stored, not toasted', () => {
    handleVoiceError({ source: 'selftest', code: 'network' })
    expect(toasts).toHaveLength(0)
    expect(voiceStore.selftest.error).toBe('Transcription service unreachable')
  })
})

describe('update check', () => {
  afterEach(() => setBridge(null))
  it('joins a running check; silent checks record no error, others do', async () => {
    const fake = createFakeBridge({ failing: { app_update_check: 'Failed to fetch manifest' } })
    setBridge(fake)
    await Promise.all([checkForUpdate({ silent: true }), checkForUpdate({ silent: true })])
    expect(fake.callsOf('app_update_check')).toHaveLength(1)
    expect(updateStore.error).toBe('')
    await checkForUpdate({ silent: false })
    expect(updateStore.error).toBe('Failed to fetch manifest')
    await checkForUpdate({ silent: true })
    expect(updateStore.error).toBe('Failed to fetch manifest')
  })

  it('a request that joins a running silent check is told how it failed; the next silent one records nothing', async () => {
    const fake = createFakeBridge()
    setBridge(fake)
    updateStore.error = ''
    let refuse: (e: Error) => void = () => undefined
    let asked: () => void = () => undefined
    const feedAsked = new Promise<void>((r) => (asked = r))
    fake.setHandler('app_update_check', () => new Promise((_, reject) => ((refuse = reject), asked())))
    const automatic = checkForUpdate({ silent: true })
    await feedAsked
    // the tray's request while the automatic check still waits on the feed
    const fromTray = checkForUpdate({ silent: false })
    refuse(new Error('所有更新源都不可达（已尝试 github / oss）'))
    await Promise.all([automatic, fromTray])
    expect(fake.callsOf('app_update_check')).toHaveLength(1)
    expect(updateStore.error).toBe('所有更新源都不可达（已尝试 github / oss）')
    updateStore.error = ''
    fake.setHandler('app_update_check', () => Promise.reject(new Error('again')))
    await checkForUpdate({ silent: true })
    expect(updateStore.error).toBe('')
  })
})

describe('action tips and help entries', () => {
  it.each([
    [{ left: 0, top: 10, width: 40, bottom: 30 }, 1000, { left: 120, top: 38, below: true }],
    [{ left: 980, top: 300, width: 20, bottom: 320 }, 1000, { left: 880, top: 292, below: false }],
    [{ left: 400, top: 64, width: 100, bottom: 90 }, 1000, { left: 450, top: 56, below: false }],
  ])('tip for %j in a %s px window', (rect, w, want) => {
    expect(tipPosition(rect, w)).toEqual(want)
  })

  it('an entry applies at its routes and below them', () => {
    const nav = HELP_ENTRIES.find((e) => e.id === 'navigator')!
    const providers = HELP_ENTRIES.find((e) => e.id === 'providers')!
    expect(entryApplies(nav, '/')).toBe(true)
    expect(entryApplies(nav, '/projects')).toBe(false)
    expect(entryApplies(providers, '/providers')).toBe(true)
    expect(entryApplies(providers, '/extensions/providers/x')).toBe(true)
    expect(entryApplies(providers, '/help', true)).toBe(true)
  })
})
