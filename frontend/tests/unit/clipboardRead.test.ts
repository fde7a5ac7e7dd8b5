import { afterEach, describe, expect, it } from 'vitest'
import { setBridge } from '../../src/bridge/invoke'
import { clipboard, readClipboard } from '../../src/actions/fileActions'
import { defaultCapabilities, platform } from '../../src/services/platform'

// A bridge whose clipboard answers wait until the test lets them go.
function slowClipboard() {
  const pending: ((v: string) => void)[] = []
  let answer = { paths: ['/a'], mode: 'copy' }
  setBridge({
    os: 'linux',
    listen: () => () => undefined,
    invoke: (name) => {
      if (name !== 'file_ops_clipboard_get') return Promise.reject(new Error(`unexpected ${name}`))
      return new Promise<string>((resolve) => pending.push(resolve))
    },
  })
  return {
    pending,
    answerWith: (v: typeof answer) => (answer = v),
    releaseAll: () => pending.splice(0).forEach((r) => r(JSON.stringify(answer))),
  }
}

describe('clipboard read', () => {
  it('joins reads that overlap into one request, and asks afresh once it has answered', async () => {
    const b = slowClipboard()
    const reads = [readClipboard(), readClipboard(), readClipboard()]
    expect(b.pending.length).toBe(1)
    b.releaseAll()
    await Promise.all(reads)
    expect(clipboard.paths).toEqual(['/a'])
    expect(clipboard.mode).toBe('copy')

    b.answerWith({ paths: ['/b', '/c'], mode: 'cut' })
    const next = readClipboard()
    expect(b.pending.length).toBe(1)
    b.releaseAll()
    await next
    expect(clipboard.paths).toEqual(['/b', '/c'])
    expect(clipboard.mode).toBe('cut')
  })

  afterEach(() => {
    platform.caps = defaultCapabilities()
    platform.loaded = false
  })

  // What the native half answers: the system's file clipboard, or the empty one where there is
  // none (no display, no clipboard program, macOS), which must not wipe what was copied here.
  it.each([
    ['with a system file clipboard, what it holds', true, { paths: ['/other/b'], mode: 'cut' }, ['/other/b'], 'cut'],
    ['with a system file clipboard, its emptiness', true, { paths: [], mode: null }, [], 'copy'],
    ['without one, the copy made in the page', false, { paths: [], mode: null }, ['/here/a'], 'copy'],
  ])('%s is the clipboard', async (_what, shellClipboard, answer, paths, mode) => {
    platform.caps = { ...defaultCapabilities(), shellClipboard }
    platform.loaded = true
    setBridge({
      os: 'linux',
      listen: () => () => undefined,
      invoke: (name) => (name === 'file_ops_clipboard_get' ? Promise.resolve(JSON.stringify(answer)) : Promise.reject(new Error(`unexpected ${name}`))),
    })
    clipboard.paths = ['/here/a']
    clipboard.mode = 'copy'
    await readClipboard()
    expect([clipboard.paths, clipboard.mode]).toEqual([paths, mode])
  })
})
