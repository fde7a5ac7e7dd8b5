import { describe, expect, it } from 'vitest'
import { crumbsOf, fileUrl, locationKey, locationName, locationText, newTabName, normalizeProviderUri, parentLocation, pathsFromUriList, stripQuotes } from '../../src/navigator/locations'
import { matchLocation } from '../../src/navigator/folderSearch'

describe('locations', () => {
  it.each([
    ['dorq://WebDav/', 'dorq://webdav'],
    [' dorq://ROOT ', 'dorq://root'],
    ['dorq://', 'dorq://root'],
    ['DORQ://Idx/a/b/?z=1&a=&m=2', 'dorq://idx/a/b?m=2&z=1'],
  ])('provider URI %j normalises to %j', (raw, want) => expect(normalizeProviderUri(raw)).toBe(want))

  it('keys keep the letter case of paths (two folders on a case-sensitive disk) and drop trailing slashes', () => {
    expect(locationKey('/x/Docs')).not.toBe(locationKey('/x/docs'))
    expect(locationKey('/x/docs/')).toBe(locationKey('/x//docs'))
    expect(locationKey('/')).toBe('/')
    expect(locationKey('VLR://Guide/')).toBe('vlr://guide')
    // the address of a path that is not UTF-8 spells its bytes, letter case and all
    expect(locationKey('file:///x/A%FF')).not.toBe(locationKey('file:///x/a%FF'))
    expect(locationKey('file:///x/Docs/%FE/')).toBe('file:///x/Docs/%FE')
  })

  it.each([
    ['/', [['/', '/']]],
    ['/home/demo/', [['home', '/home'], ['demo', '/home/demo']]],
    ['dorq://root', [['Providers', 'dorq://root']]],
    ['dorq://idx/a%20b?q=x', [['Providers', 'dorq://root'], ['idx', 'dorq://idx'], ['a b', 'dorq://idx/a%20b?q=x']]],
    ['vlr://guide', []],
    ['file:///tmp/%FE%20dir/caf%C3%A9', [['tmp', '/tmp'], ['\ufffd dir', 'file:///tmp/%FE%20dir'], ['café', 'file:///tmp/%FE%20dir/caf%C3%A9']]],
  ])('crumbs of %j', (loc, want) => expect(crumbsOf(loc).map((c) => [c.label, c.location])).toEqual(want))

  it.each([
    ['vlr://guide', null],
    ['vlr://recycle-bin', 'vlr://guide'],
    ['/', 'vlr://guide'],
    ['/home', 'vlr://guide'],
    ['/home/demo', '/home'],
    ['dorq://root', 'vlr://guide'],
    ['dorq://idx', 'dorq://root'],
    ['dorq://idx/a/b', 'dorq://idx/a'],
    ['relative', undefined],
  ])('up from %j goes to %j', (loc, want) => expect(parentLocation(loc)).toBe(want))

  it.each([
    ['vlr://guide', 'Guide'],
    ['vlr://recycle-bin', 'Recycle Bin'],
    ['dorq://root', 'Providers'],
    ['dorq://idx/some%20dir', 'some dir'],
    ['/home/demo/', 'demo'],
    ['file:///tmp/%FE%20dir/', '\ufffd dir'],
  ])('a new tab for %j is named %j', (loc, want) => expect(newTabName(loc)).toBe(want))

  it.each([
    ['file:///tmp/x/caf%E9%20dir', 'caf\ufffd dir'],
    ['file:///tmp/x/caf%E9%20dir/', 'caf\ufffd dir'],
    ['/tmp/x/caf%E9%20dir', 'caf%E9%20dir'],
    ['/tmp/x/box ', 'box '],
  ])('a menu names %j as %j', (loc, want) => expect(locationName(loc)).toBe(want))

  it.each([
    ['file:///tmp/x/caf%E9%20dir/report.zip', '/tmp/x/caf\ufffd dir/report.zip'],
    ['file://localhost/tmp/%FE', '/tmp/\ufffd'],
    ['/tmp/x/caf%E9%20dir', '/tmp/x/caf%E9%20dir'],
    ['/tmp/x/box ', '/tmp/x/box '],
  ])('a message names the place %j as %j', (loc, want) => expect(locationText(loc)).toBe(want))

  it('strips nested straight and curly quotes', () => {
    expect(stripQuotes(' "\u2018/tmp/a b\u2019" ')).toBe('/tmp/a b')
    expect(stripQuotes('"/tmp/x')).toBe('"/tmp/x')
  })

  it('drops decode POSIX file URLs and outgoing ones are percent-encoded', () => {
    expect(pathsFromUriList('# comment\r\nfile:///tmp/a%20b.txt\r\nhttps://x/y\nfile://localhost/tmp/%C3%A9\nfile:///bad%zz')).toEqual(['/tmp/a b.txt', '/tmp/é'])
    expect(fileUrl('/tmp/a b#1.txt')).toBe('file:///tmp/a%20b%231.txt')
    expect(fileUrl('file:///tmp/caf%E9.txt')).toBe('file:///tmp/caf%E9.txt')
    expect(pathsFromUriList('file:///tmp/caf%e9.txt\nfile:///tmp/%E9%zz')).toEqual(['file:///tmp/caf%E9.txt'])
  })
})

describe('where a search match lies', () => {
  it.each([
    ['/home/demo', '/home/demo/notes.txt', 'demo'],
    ['/home/demo/', '/home/demo/Documents/Letters/a.txt', 'Documents/Letters'],
    ['/', '/etc/hosts', 'etc'],
    ['/', '/top.txt', '/'],
    ['/home/demo', '/elsewhere/x.txt', '/elsewhere'],
    ['/home/de', '/home/demo/x.txt', '/home/demo'],
  ])('searching %s, %s shows %s', (searched, path, shown) => {
    expect(matchLocation(searched, path)).toBe(shown)
  })
})
