// The views' one action runner: what a failure shows, where, and the one-at-a-time guard.
import { afterEach, describe, expect, it } from 'vitest'
import { useActionRunner, type ActionOptions } from '../../src/services/action'
import { dismissToast, toasts } from '../../src/services/toasts'

const t = (k: string) => `<${k}>`
afterEach(() => [...toasts].forEach((x) => dismissToast(x.id)))

describe('a failed action', () => {
  it.each([
    ['no areas: the error text', { t }, new Error('disk full'), 'disk full', []],
    ['a code of its area: the message', { t, areas: 'projects' }, new Error('PROJECT_UNKNOWN_WORK_GROUP: x'), '<projects.errorUnknownWorkGroup>', []],
    ['a code of another area: the error text', { t, areas: ['skills', 'mcp'] }, new Error('AI_PROVIDER_UNKNOWN'), 'AI_PROVIDER_UNKNOWN', []],
    ['an error record: its message', { t }, { message: 'refused', code: 7 }, 'refused', []],
    ['a toast: the same text in both', { t, areas: 'projects', toast: true }, new Error('PROJECT_UNBOUND'), '<projects.errorUnbound>', ['<projects.errorUnbound>']],
  ] as [string, ActionOptions, unknown, string, string[]][])('with %s', async (_what, opts, thrown, shown, toasted) => {
    const r = useActionRunner(opts)
    r.error.value = 'an older failure'
    await expect(r.run(() => Promise.reject(thrown))).resolves.toBeUndefined()
    expect(r.error.value).toBe(shown)
    expect(toasts.filter((x) => x.kind === 'error').map((x) => x.message)).toEqual(toasted)
    expect(r.busy.value).toBe(false)
  })
})

describe('a running action', () => {
  it('clears the error line, is busy until it ends, and answers its value', async () => {
    const r = useActionRunner({ t })
    r.error.value = 'an older failure'
    let finish!: (v: number) => void
    const running = r.run(() => new Promise<number>((res) => (finish = res)))
    expect([r.error.value, r.busy.value]).toEqual(['', true])
    finish(42)
    await expect(running).resolves.toBe(42)
    expect(r.busy.value).toBe(false)
  })

  it.each([
    [false, 2],
    [true, 1],
  ])('exclusive %s: a second action while one runs runs %i in all', async (exclusive, runs) => {
    const r = useActionRunner({ t, exclusive })
    let count = 0
    let finish!: () => void
    const first = r.run(() => {
      count++
      return new Promise<void>((res) => (finish = res))
    })
    await r.run(async () => void count++)
    finish()
    await first
    expect(count).toBe(runs)
  })

  it('a load keeps the loading mark up until it ends, failure or not', async () => {
    const r = useActionRunner({ t })
    const loading = r.load(() => Promise.reject(new Error('gone')))
    expect(r.loading.value).toBe(true)
    await loading
    expect([r.loading.value, r.error.value]).toEqual([false, 'gone'])
  })
})
