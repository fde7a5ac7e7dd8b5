import { describe, expect, it } from 'vitest'
import { dropMode, dropRefused, dropSources, fileUrlPath, pathFileUrl, rememberPressed, INTERNAL_TYPE } from '../../src/navigator/drop'

const transfer = (data: Record<string, string>) => ({ types: Object.keys(data), getData: (t: string) => data[t] ?? '', files: [] as File[] })

describe('navigator drops', () => {
  it.each(['/home/a b/c.txt', '/x/100%/#1?.md', '/x/a+b', '/x/日本語 ファイル', "/x/it's;[x]"])('file URL of %s decodes back to the same path', (p) => {
    const url = pathFileUrl(p)
    expect(url).toMatch(/^file:\/\/\/[A-Za-z0-9%/._~!*'()-]*$/)
    expect(fileUrlPath(url)).toBe(p)
  })

  it('a name that is not UTF-8 crosses a drag as its address: out as the URL it is, in from another program as that address', () => {
    const address = 'file:///x/caf%E9%20dir/a.txt'
    expect(pathFileUrl(address)).toBe(address)
    expect(fileUrlPath(address)).toBe(address)
    expect(fileUrlPath('file://localhost/x/caf%e9.txt')).toBe('file:///x/caf%E9.txt')
    expect(fileUrlPath('file:///x/bad%zz')).toBeNull()
    const lines = 'file:///x/caf%E9.txt\nfile:///x/caf%C3%A9.txt\nfile:///x/A%FF\nfile:///x/a%FF'
    expect(dropSources(transfer({ 'text/uri-list': lines })).paths).toEqual(['file:///x/caf%E9.txt', '/x/café.txt', 'file:///x/A%FF', 'file:///x/a%FF'])
  })

  it('reads sources in order: our list type, then URI lines, then the items pressed in the last minute', () => {
    expect(dropSources(transfer({ [INTERNAL_TYPE]: '["/a","/b","/a/"]', 'text/uri-list': 'file:///c' }))).toEqual({ paths: ['/a', '/b'], known: true })
    const lines = '#c\nfile:///x/a%20b\nfile://host/remote\nhttp://e.invalid/y\n/plain/path\nrelative\n'
    expect(dropSources(transfer({ 'text/uri-list': lines }))).toEqual({ paths: ['/x/a b', '/plain/path'], known: false })
    expect(dropSources(transfer({ 'text/plain': 'file:///t.txt' })).paths).toEqual(['/t.txt'])
    rememberPressed(['/p/one'], 1_000)
    expect(dropSources(transfer({}), 1_000 + 59_000)).toEqual({ paths: ['/p/one'], known: true })
    expect(dropSources(transfer({}), 1_000 + 61_000)).toEqual({ paths: [], known: false })
    // two spellings of one folder count once; letter case makes two files
    expect(dropSources(transfer({ 'text/uri-list': 'file:///x/A.txt\nfile:///x/a.txt\nfile:///x//A.txt' })).paths).toEqual(['/x/A.txt', '/x/a.txt'])
  })

  it.each([
    [{}, true, 'copy'],
    [{}, false, 'copy'],
    [{ altKey: true, shiftKey: true }, true, 'link'],
    [{ ctrlKey: true, shiftKey: true }, true, 'copy'],
    [{ ctrlKey: true, shiftKey: true }, false, 'move'],
    [{ shiftKey: true }, false, 'move'],
  ] as const)('keys %j (from this view: %s) give %s', (keys, known, mode) => {
    expect(dropMode({ altKey: false, ctrlKey: false, shiftKey: false, ...keys }, known)).toBe(mode)
  })

  it.each([
    ['move', ['/d/a', '/d/b'], '/d', true],
    ['move', ['/d/a', '/e/b'], '/d', false],
    ['move', ['/d'], '/d', true],
    ['copy', ['/d/a'], '/d', false],
    ['copy', [], '/d', true],
    ['copy', ['/d/a'], 'vlr://guide', true],
    ['copy', ['/d/a'], 'dorq://s3/bucket', true],
    ['move', ['/D/a'], '/d', false],
  ] as const)('%s of %j into %s refused: %s', (mode, sources, target, refused) => {
    expect(dropRefused(mode, [...sources], target)).toBe(refused)
  })
})
