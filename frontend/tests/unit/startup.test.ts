// @vitest-environment jsdom
// The start-up path: the reveal of a window not shown yet, work left for a quiet moment, and
// the open state read before the shell mounts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createFakeBridge, type Bridge } from '../../src/bridge/fake'

type Fake = ReturnType<typeof createFakeBridge>

// records the command names a fake bridge answers, in order
function recording(fake: Fake): { bridge: Bridge; calls: string[] } {
  const calls: string[] = []
  return {
    calls,
    bridge: {
      os: fake.os,
      listen: fake.listen.bind(fake),
      invoke: (name, args) => {
        calls.push(name)
        return fake.invoke(name, args)
      },
    },
  }
}

function setVisibility(state: 'hidden' | 'visible') {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state })
}

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.resetModules()
})

describe('start-up reveal', () => {
  it.each([
    ['hidden', false],
    ['visible', true],
  ] as const)('a %s page maximises, then reveals (waiting for frames and 50 ms: %s)', async (visibility, waits) => {
    vi.useFakeTimers()
    setVisibility(visibility)
    vi.stubGlobal('requestAnimationFrame', () => 0) // frames never come, as in a window not shown
    const { bridge, calls } = recording(createFakeBridge({ maximized: false }))
    const { setBridge: use } = await import('../../src/bridge/invoke')
    use(bridge)
    const { startupReveal } = await import('../../src/shell/reveal')
    const done = startupReveal()
    await vi.advanceTimersByTimeAsync(0)
    expect(calls.includes('vlr_reveal_main_window')).toBe(!waits)
    await vi.advanceTimersByTimeAsync(160)
    await done
    expect(calls.filter((c) => c.startsWith('plugin:window|') || c === 'vlr_reveal_main_window')).toEqual([
      'plugin:window|is_maximized',
      'plugin:window|maximize',
      'vlr_reveal_main_window',
    ])
  })
})

describe('start-up reveal, prepared while the page boots', () => {
  it.each([
    [true, ['vlr_reveal_main_window']],
    [false, ['plugin:window|maximize', 'vlr_reveal_main_window']],
  ] as const)('maximised %s: the answers asked before the mount let the reveal go out without waiting for a task', async (maximized, after) => {
    vi.useFakeTimers()
    setVisibility('hidden')
    const { bridge, calls } = recording(createFakeBridge({ maximized }))
    const { setBridge: use } = await import('../../src/bridge/invoke')
    use(bridge)
    const { prepareReveal, startupReveal } = await import('../../src/shell/reveal')
    prepareReveal()
    await vi.advanceTimersByTimeAsync(10) // the answers are in before the mount
    const asked = calls.length
    expect(calls).toEqual(expect.arrayContaining(['vlr_startup_should_reveal', 'plugin:window|is_maximized']))
    const done = startupReveal()
    for (let i = 0; i < 5; i++) await Promise.resolve() // microtasks only: no timer, no task
    expect(calls[asked]).toBe(after[0])
    await vi.advanceTimersByTimeAsync(10)
    await done
    expect(calls.slice(asked)).toEqual(after)
    expect(calls.filter((c) => c === 'vlr_startup_should_reveal')).toHaveLength(1)
  })

  it('a start that keeps the window hidden asks once and shows nothing', async () => {
    vi.useFakeTimers()
    setVisibility('hidden')
    const fake = createFakeBridge({})
    const { bridge, calls } = recording(fake)
    const answer = bridge.invoke
    bridge.invoke = (name, args) => (name === 'vlr_startup_should_reveal' ? (calls.push(name), Promise.resolve(false as never)) : answer(name, args))
    const { setBridge: use } = await import('../../src/bridge/invoke')
    use(bridge)
    const { prepareReveal, startupReveal } = await import('../../src/shell/reveal')
    prepareReveal()
    prepareReveal()
    await vi.advanceTimersByTimeAsync(10)
    await startupReveal()
    expect(calls.filter((c) => c === 'vlr_startup_should_reveal')).toHaveLength(1)
    expect(calls).not.toContain('vlr_reveal_main_window')
    expect(calls).not.toContain('plugin:window|maximize')
  })
})

describe('work for a quiet moment', () => {
  it('waits for two painted frames and the idle callback', async () => {
    const frames: FrameRequestCallback[] = []
    const idle: (() => void)[] = []
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb))
    vi.stubGlobal('requestIdleCallback', (cb: () => void) => idle.push(cb))
    const { whenIdle } = await import('../../src/services/idle')
    let ran = false
    void whenIdle(10_000).then(() => (ran = true))
    frames.shift()!(0)
    frames.shift()!(16)
    await Promise.resolve()
    expect(ran).toBe(false)
    idle.shift()!()
    await Promise.resolve()
    expect(ran).toBe(true)
  })

  it('runs at its time-out in a page that paints no frames', async () => {
    vi.useFakeTimers()
    vi.stubGlobal('requestAnimationFrame', () => 0)
    const { whenIdle } = await import('../../src/services/idle')
    let ran = false
    void whenIdle(300).then(() => (ran = true))
    await vi.advanceTimersByTimeAsync(299)
    expect(ran).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(ran).toBe(true)
  })
})

describe('open state at start', () => {
  beforeEach(() => setVisibility('visible'))

  it("is read once: the shell's restore takes over the one started before it mounted", async () => {
    const { bridge, calls } = recording(createFakeBridge({}))
    const { beginStartupRestore, navigator, navigatorStore } = await import('../../src/navigator/store')
    const { setBridge: use } = await import('../../src/bridge/invoke')
    use(bridge)
    const early = beginStartupRestore()
    await navigator.restoreOpenState()
    await early
    expect(calls.filter((c) => c === 'work_groups_get')).toHaveLength(1)
    expect(calls.filter((c) => c === 'navigator_list')).toHaveLength(1)
    expect(navigatorStore.currentPath).not.toBe('')
    // a later restore (a reloaded shell) reads again
    await navigator.restoreOpenState()
    expect(calls.filter((c) => c === 'work_groups_get')).toHaveLength(2)
  })
})
