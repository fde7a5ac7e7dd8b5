import { describe, expect, it } from 'vitest'
import { setBridge } from '../../src/bridge/invoke'
import { clipboard, readClipboard } from '../../src/actions/fileActions'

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
})
