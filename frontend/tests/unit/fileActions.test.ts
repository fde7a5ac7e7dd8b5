import { describe, expect, it } from 'vitest'
import { BUILTIN_TEXT_TEMPLATE, canExtract, distinctSources, editorsFor, multiRenameNames, sameFingerprints, shownName, splitName, templateInLanguage } from '../../src/actions/rules'
import { localeReady, setLocale, t, type Locale } from '../../src/services/i18n'
import { menuItems, placeMenu, type MenuInput } from '../../src/actions/menuModel'
import { paneWidthForKey } from '../../src/panes/panes'
import { locationKey } from '../../src/navigator/locations'

describe('multi-rename names', () => {
  it.each([
    ['typed stem and extension', ['a.png', 'b.png', 'c.png'], 'photo.jpg', ['photo.jpg', 'photo (2).jpg', 'photo (3).jpg']],
    ['typed name without extension keeps each own extension', ['a.png', 'b.gif', 'c'], 'photo', ['photo.png', 'photo (2).gif', 'photo (3)']],
    ['a leading dot does not separate', ['x.txt', 'y.txt'], '.env', ['.env.txt', '.env (2).txt']],
    ['a trailing dot does not separate', ['x.md', 'y.md'], 'notes.', ['notes..md', 'notes. (2).md']],
  ])('%s', (_, names, typed, want) => {
    const plan = multiRenameNames(names, typed)
    const out = names.map((n, i) => plan.find((p) => p.index === i)?.name ?? n)
    expect(out).toEqual(want)
  })

  it('leaves out items whose name would not change', () => {
    expect(multiRenameNames(['photo.jpg', 'photo (2).jpg', 'x.jpg'], 'photo.jpg')).toEqual([{ index: 2, name: 'photo (3).jpg' }])
  })

  it('splits names only at an inner dot', () => {
    expect([splitName('a.tar.gz'), splitName('.bashrc'), splitName('end.'), splitName('plain')]).toEqual([
      { stem: 'a.tar', ext: 'gz' },
      { stem: '.bashrc', ext: '' },
      { stem: 'end.', ext: '' },
      { stem: 'plain', ext: '' },
    ])
  })
})

describe('sources, fingerprints and archives', () => {
  it('drops duplicate sources and those inside another source', () => {
    expect(distinctSources(['/a/x', '/a/x/', '/a/x/y', '/a/xy', '/b'], (p) => p.replace(/\/+$/, ''))).toEqual(['/a/x', '/a/xy', '/b'])
    // two names that are not UTF-8, in two letter cases, are two sources
    expect(distinctSources(['file:///d/A%FF', 'file:///d/a%FF', 'file:///d/A%FF/in'], locationKey)).toEqual(['file:///d/A%FF', 'file:///d/a%FF'])
    // a backslash is a byte of a name here: the file "a\b" beside the folder "a" is not inside it
    expect(distinctSources(['/d/a', '/d/a\\b', '/d/a\\', '/d/a/in'], locationKey)).toEqual(['/d/a', '/d/a\\b', '/d/a\\'])
    // "é" as one code point and as "e" with its accent are two names on disk, and two sources
    expect(distinctSources(['/d/\u00e9', '/d/e\u0301', '/d/\u00e9/in'], locationKey)).toEqual(['/d/\u00e9', '/d/e\u0301'])
  })
  it('compares fingerprints by size and modification time', () => {
    const a = [{ size: 1, modifiedMs: 5 }]
    expect(sameFingerprints(a, [{ size: 1, modifiedMs: 5 }])).toBe(true)
    expect(sameFingerprints(a, [{ size: 2, modifiedMs: 5 }])).toBe(false)
    expect(sameFingerprints(a, [null])).toBe(false)
    expect(sameFingerprints(undefined, [{ size: 1, modifiedMs: 5 }])).toBe(false)
  })
  it.each([
    [false, 'a.zip', true],
    [false, 'A.ZIP', true],
    [true, 'folder.zip', false],
    [false, 'a.zip.txt', false],
  ])('extract offered for dir=%s %s: %s', (isDir, name, want) => {
    expect(canExtract(isDir, name)).toBe(want)
  })
})

describe('item menu', () => {
  const base: MenuInput = {
    entry: null,
    clipboardHasPaths: false,
    templates: [{ extension: 'txt', label: 'Text Document' }],
    workGroups: [],
    editors: [
      { id: 'code', name: 'Code', available: true, enabled: true },
      { id: 'folders', name: 'FolderTool', available: true, foldersOnly: true },
      { id: 'md', name: 'MdEdit', available: true, fileExtensions: ['md'] },
      { id: 'off', name: 'Off', available: true, enabled: false },
      { id: 'gone', name: 'Gone', available: false },
    ],
    terminals: [
      { id: 'xterm', name: 'XTerm', available: true, supportsElevation: false },
      { id: 'kitty', name: 'Kitty', available: true },
    ],
    isFavorite: false,
    nativeOpenWith: false,
    nativeContextMenu: false,
    view: { sortColumn: 'size', sortDirection: 'desc', groupBy: 'none', groupDirection: 'asc' },
    defaultGroupName: 'Default',
  }
  const ids = (items: { id: string }[]) => items.map((i) => i.id)
  const child = (items: ReturnType<typeof menuItems>, id: string) => items.find((i) => i.id === id)?.children ?? []

  it('offers sort, group and new items on the background, with the current ones checked', () => {
    const items = menuItems(base)
    expect(ids(items)).toEqual(['sortBy', 'groupByMenu', 'newFolder', 'newFile'])
    expect(child(items, 'sortBy').filter((i) => i.checked).map((i) => i.id)).toEqual(['sortColumn:size', 'sortDirection:desc'])
    expect(ids(child(items, 'newFile'))).toEqual(['template:0', 'newFileCustom'])
  })

  it('builds the folder menu with editors, terminals and work groups', () => {
    const items = menuItems({ ...base, entry: { name: 'Docs', path: '/h/Docs', isDir: true }, workGroups: [{ id: 'd', name: 'x', isDefault: true }, { id: 'w', name: 'Work' }] })
    expect(ids(items)).toEqual(['openWith', 'secondPane', 'terminal', 'favorite', 'workGroup', 'skill', 'newFolder', 'newFile', 'compress', 'extract', 'copyLink', 'properties', 'delete'])
    expect(ids(child(items, 'openWith'))).toEqual(['openTab', 'ide:code', 'ide:folders'])
    expect(ids(child(items, 'terminal'))).toEqual(['terminal:xterm', 'terminal:kitty', 'terminalAdmin:kitty'])
    expect(child(items, 'workGroup').map((i) => i.label)).toEqual(['Default', 'Work'])
    expect(items.find((i) => i.id === 'extract')?.enabled).toBe(false)
  })

  it('builds the file menu: editors by extension, no folder-only items, no work groups', () => {
    const items = menuItems({ ...base, entry: { name: 'readme.MD', path: '/h/readme.MD', isDir: false }, terminals: [] })
    expect(ids(child(items, 'openWith'))).toEqual(['openDefault', 'ide:code', 'ide:md'])
    expect(ids(child(items, 'terminal'))).toEqual(['terminalDefault'])
    expect(ids(items)).not.toContain('workGroup')
    expect(ids(items)).not.toContain('secondPane')
  })

  it('shows the native items only where the platform has them', () => {
    const items = menuItems({ ...base, entry: { name: 'a.txt', path: '/h/a.txt', isDir: false }, nativeOpenWith: true, nativeContextMenu: true })
    expect(ids(child(items, 'openWith'))).toEqual(['openDefault', 'chooseApp', 'ide:code'])
    expect(ids(items)).toContain('systemMenu')
    expect(editorsFor(base.editors, false, 'x.md').map((e) => e.id)).toEqual(['code', 'md'])
  })

  it('keeps a menu 8 px inside the window', () => {
    expect(placeMenu(990, 700, 200, 300, 1000, 800)).toEqual({ left: 792, top: 492 })
    expect(placeMenu(2, 3, 200, 300, 1000, 800)).toEqual({ left: 8, top: 8 })
  })
})

describe('pane splitter keys', () => {
  it.each([
    [320, 'ArrowLeft', false, 328],
    [320, 'ArrowRight', true, 288],
    [556, 'ArrowLeft', true, 560],
    [300, 'Home', false, 240],
    [300, 'End', false, 560],
    [300, 'a', false, null],
  ])('%i with %s (shift %s) gives %s', (w, key, shift, want) => {
    expect(paneWidthForKey(w, key, shift)).toBe(want)
  })
})

describe('names the dialogs show', () => {
  it.each([
    ['/d/notes ', 'notes '],
    ['/d/100%25 sure', '100%25 sure'],
    ['file:///d/caf%E9.txt', 'caf\ufffd.txt'],
    ['file:///d/%FF%FE', '\ufffd\ufffd'],
    ['file:///%FE/caf%C3%A9%20x', 'café x'],
  ])('%s shows as %j', (path, want) => expect(shownName(path)).toBe(want))
})

describe('new-file templates', () => {
  it.each([
    ['en', 'Text Document', 'New Text Document.txt'],
    ['de', 'Textdokument', 'Neues Textdokument.txt'],
    ['ja', 'テキスト ドキュメント', null],
    ['zh-TW', '文字文件', null],
  ])('%s: the built-in text document speaks the page\'s language; other templates keep their words', async (locale, label, defaultName) => {
    setLocale(locale as Locale)
    await localeReady()
    const shown = templateInLanguage({ ...BUILTIN_TEXT_TEMPLATE })
    expect(shown.label).toBe(label)
    if (defaultName) expect(shown.defaultName).toBe(defaultName)
    expect(shown.defaultName).toBe(t('contextMenu.newFileDefault'))
    const own = { extension: 'md', label: 'Markdown', defaultName: 'Notes.md' }
    expect(templateInLanguage(own)).toBe(own)
    // a text template of the system's own, worded otherwise, is kept as it is
    const other = { extension: 'txt', label: 'Plain text', defaultName: 'notes.txt' }
    expect(templateInLanguage(other)).toBe(other)
    setLocale('en')
  })
})
