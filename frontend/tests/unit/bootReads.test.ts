import { describe, expect, it } from 'vitest'
import { runBootReads, type BootReadSteps } from '../../src/shell/bootReads'
import { normalizeContributions, type RawContributions } from '../../src/shell/contributions'

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

const flush = () => new Promise((r) => setTimeout(r, 0))

// Three pending reads and a log of what the boot did, in order.
function harness() {
  const settings = deferred<Record<string, unknown>>()
  const shortcuts = deferred<unknown>()
  const contributions = deferred<RawContributions>()
  const log: string[] = []
  const steps: BootReadSteps = {
    readSettings: () => (log.push('request settings'), settings.promise),
    loadShortcuts: () => (log.push('request shortcuts'), shortcuts.promise),
    fetchContributions: () => (log.push('request contributions'), contributions.promise),
    settingsHydrated: () => log.push('settings hydrated'),
    applySettings: (v) => log.push(`apply settings ${JSON.stringify(v)}`),
    applyContributions: (c) => log.push(`apply contributions ${c.sideNav.length}`),
  }
  let done = false
  const run = runBootReads(steps).then(() => (done = true))
  return { settings, shortcuts, contributions, log, run, isDone: () => done }
}

const oneItem = () =>
  normalizeContributions({ sideNav: [{ id: 'x', labelKey: 'k', target: '/help' }] })

describe('boot reads', () => {
  it('asks for all three at once, before any answer', () => {
    const h = harness()
    expect(h.log).toEqual(['request shortcuts', 'request contributions', 'request settings'])
  })

  it('applies settings, then contributions, whatever order the answers come in', async () => {
    const h = harness()
    h.contributions.resolve(oneItem())
    await flush()
    h.shortcuts.resolve(undefined)
    await flush()
    expect(h.log.slice(3)).toEqual([]) // nothing applied before the settings answer
    h.settings.resolve({ 'core.theme': 'dark' })
    await h.run
    expect(h.log.slice(3)).toEqual(['settings hydrated', 'apply settings {"core.theme":"dark"}', 'apply contributions 1'])
  })

  it('waits for the shortcut overrides before the contributions and before finishing', async () => {
    const h = harness()
    h.settings.resolve({})
    h.contributions.resolve(oneItem())
    await flush()
    expect(h.log.slice(3)).toEqual(['settings hydrated', 'apply settings {}'])
    expect(h.isDone()).toBe(false)
    h.shortcuts.resolve(undefined)
    await h.run
    expect(h.log.slice(5)).toEqual(['apply contributions 1'])
  })

  it('goes on with no values, no overrides and no contributions when the reads fail', async () => {
    const h = harness()
    h.contributions.reject(new Error('gone'))
    h.shortcuts.reject(new Error('gone'))
    await flush()
    h.settings.reject(new Error('unreadable'))
    await h.run
    expect(h.log.slice(3)).toEqual(['apply settings {}'])
  })
})
