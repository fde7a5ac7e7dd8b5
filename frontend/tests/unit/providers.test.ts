import { afterEach, describe, expect, it } from 'vitest'
import { localeReady, setLocale } from '../../src/services/i18n'
import { openProviderItem, titleOf } from '../../src/navigator/providerOpen'
import { formatDate } from '../../src/navigator/format'
import { backendCount, entryDetail, popoverPlacement, shownGatewayUrl } from '../../src/views/ProvidersView/model'

type Answers = Record<string, unknown | ((args: Record<string, unknown>) => unknown)>

/** Runs the opener against scripted answers; reports the calls made, what was revealed and the failure text. */
async function open(uri: string, answers: Answers) {
  const calls: [string, Record<string, unknown>][] = []
  const revealed: string[] = []
  let error = ''
  try {
    await openProviderItem(uri, {
      call: async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
        calls.push([cmd, args])
        const a = answers[cmd]
        return (typeof a === 'function' ? a(args) : a) as T
      },
      reveal: async (p) => void revealed.push(p),
    })
  } catch (err) {
    error = (err as Error).message
  }
  return { calls: calls.map(([c]) => c), args: Object.fromEntries(calls), revealed, error }
}

describe('opening a provider item', () => {
  it('reveals a local path at once, and a downloaded file after the download', async () => {
    const local = await open('dorq://rclone/fx/a.txt', { provider_resolve: { localPath: '/srv/a.txt' } })
    expect([local.calls, local.revealed, local.error]).toEqual([['provider_resolve'], ['/srv/a.txt'], ''])

    const dl = await open('dorq://rclone/fx/a.txt', {
      provider_resolve: { action: 'download', actionArgs: { rclone_spec: 'fx:a.txt' } },
      provider_download: { ok: true, localPath: '/tmp/dl/a.txt' },
    })
    expect([dl.calls, dl.args.provider_download, dl.revealed]).toEqual([['provider_resolve', 'provider_download'], { uri: 'dorq://rclone/fx/a.txt' }, ['/tmp/dl/a.txt']])
  })

  it.each([
    ['a download without a path', { action: 'download' }, { ok: false, localPath: null, error: null }, 'Download did not return a local path'],
    ['a download with its own error', { action: 'download' }, { ok: false, error: 'dorq-file gateway is offline' }, 'dorq-file gateway is offline'],
    // a file may stand at the path of a download that failed or was cut short: it is not the item
    ['a download cut short', { action: 'download' }, { ok: true, truncated: true, localPath: '/tmp/dl/a.txt' }, 'The download did not finish: only part of the file may have arrived'],
    ['a failed download that names a path', { action: 'download' }, { ok: false, localPath: '/tmp/dl/a.txt' }, 'The download did not finish: only part of the file may have arrived'],
    ['a download without its outcome', { action: 'download' }, { localPath: '/tmp/dl/a.txt' }, 'The download did not finish: only part of the file may have arrived'],
    ['a download done with an error', { action: 'download' }, { ok: true, localPath: '/tmp/dl/a.txt', error: 'disk full' }, 'disk full'],
    // a relative path would be taken from wherever the app was started
    ['a download to a relative path', { action: 'download' }, { ok: true, localPath: 'a.txt' }, 'Download did not return a local path'],
    ['a download to a path in the home by its short form', { action: 'download' }, { ok: true, localPath: '~/a.txt' }, 'Download did not return a local path'],
    ['a resolve to a relative path', { localPath: '../a.txt' }, null, 'This provider item cannot be opened yet.'],
    ['an unknown action', { action: 'teleport' }, null, 'This provider item cannot be opened yet.'],
    ['a resolve error', { error: 'rclone root has no file spec' }, null, 'rclone root has no file spec'],
    ['an open_url without a url', { action: 'open_url', actionArgs: {} }, null, 'This provider item cannot be opened yet.'],
    // the listing is the backend's word: only a web address goes to the opener
    ['an open_url to a mail form with a file attached', { action: 'open_url', actionArgs: { url: 'mailto:x@example.org?attach=/home/demo/.ssh/id_rsa' } }, null, 'This provider item cannot be opened yet.'],
    ['an open_url to a telephone number', { action: 'open_url', actionArgs: { url: 'tel:+15550100' } }, null, 'This provider item cannot be opened yet.'],
    ['an open_url to a local launcher', { action: 'open_url', actionArgs: { url: 'file:///home/demo/Desktop/run.desktop' } }, null, 'This provider item cannot be opened yet.'],
    ['an open_url to a share', { action: 'open_url', actionArgs: { url: 'smb://host/share' } }, null, 'This provider item cannot be opened yet.'],
    ['an open_url to a scheme of some program', { action: 'open_url', actionArgs: { url: 'steam://run/1' } }, null, 'This provider item cannot be opened yet.'],
  ])('%s fails with the text to show', async (_name, resolve, download, want) => {
    const r = await open('dorq://x/y', { provider_resolve: resolve, provider_download: download })
    expect([r.error, r.revealed, r.calls.includes('plugin:opener|open_url')]).toEqual([want, [], false])
  })

  it('opens a web address with the shell opener', async () => {
    const r = await open('dorq://browser/bm/1', { provider_resolve: { action: 'open_url', actionArgs: { url: 'https://example.org/' } } })
    expect([r.calls, r.args['plugin:opener|open_url'], r.error]).toEqual([['provider_resolve', 'plugin:opener|open_url'], { url: 'https://example.org/' }, ''])
  })

  it.each([
    ['a magnet first', { magnetUrl: 'magnet:?xt=1', torrentB64: 'AAAA', downloadUrl: 'https://t/x.torrent' }, 'open_torrent_target', { url: 'magnet:?xt=1', title: 'Big Buck' }, 'Failed to open magnet with the system default app'],
    ['then .torrent data', { magnetUrl: 'http://not-magnet', torrentB64: 'AAAA', torrentName: 'x.torrent' }, 'open_torrent_data', { name: 'x.torrent', data: 'AAAA' }, 'Failed to open .torrent with the system default app'],
    ['data named by the title', { torrentB64: 'AAAA' }, 'open_torrent_data', { name: 'Big Buck', data: 'AAAA' }, 'Failed to open .torrent with the system default app'],
    ['then a download address', { downloadUrl: 'https://t/x.torrent' }, 'open_torrent_target', { url: 'https://t/x.torrent', title: 'Big Buck' }, 'Failed to open torrent'],
  ])('hands %s to the downloads, and says so when that fails', async (_n, actionArgs, cmd, args, failure) => {
    const uri = 'dorq://prowlarr/r/1?q=buck&title=Big%20Buck'
    const ok = await open(uri, { provider_resolve: { action: 'push_to_downloads', actionArgs }, [cmd]: { success: true } })
    expect([ok.calls.at(-1), ok.args[cmd], ok.error]).toEqual([cmd, args, ''])
    const failed = await open(uri, { provider_resolve: { action: 'push_to_downloads', actionArgs }, [cmd]: { success: false, error: null } })
    expect(failed.error).toBe(failure)
    // no application took it: said in the page's words, not as the opener's command line
    for (const errorCode of ['no_application', 'no_opener']) {
      const none = await open(uri, { provider_resolve: { action: 'push_to_downloads', actionArgs }, [cmd]: { success: false, error: '打开 magnet 失败: Launcher "/usr/bin/gio" failed with exit status: 2', errorCode } })
      expect(none.error).toBe(failure)
    }
    const other = await open(uri, { provider_resolve: { action: 'push_to_downloads', actionArgs }, [cmd]: { success: false, error: '种子数据为空' } })
    expect(other.error).toBe('种子数据为空')
  })

  // the opener's own refusals are said in the page's language; the native side's errors stay as answered
  describe('in another language', () => {
    afterEach(() => setLocale('en'))
    it.each([
      ['de', { action: 'teleport' }, 'Dieses Element des Anbieters kann noch nicht geöffnet werden.'],
      ['ja', { action: 'download' }, 'ダウンロードからローカルのパスが返されませんでした'],
      ['zh-TW', { action: 'push_to_downloads', actionArgs: { downloadUrl: 'ftp://x' } }, '此搜尋結果沒有可用的磁力連結或 .torrent（索引器可能需要登入或 API 金鑰）'],
      ['fr', { error: 'rclone root has no file spec' }, 'rclone root has no file spec'],
    ])('%s: %j', async (locale, resolve, want) => {
      setLocale(locale as Parameters<typeof setLocale>[0])
      await localeReady()
      const r = await open('dorq://x/y', { provider_resolve: resolve, provider_download: { ok: false, localPath: null, error: null } })
      expect(r.error).toBe(want)
    })
  })

  it('refuses a search result without anything usable', async () => {
    const r = await open('dorq://prowlarr/r/2', { provider_resolve: { action: 'push_to_downloads', actionArgs: { downloadUrl: 'ftp://x' } } })
    expect([r.calls, r.error]).toEqual([['provider_resolve'], 'This search result has no usable magnet or .torrent (the indexer may require login or an API key)'])
  })

  it.each([
    ['dorq://p/x?title=A%20B&q=1', 'A B'],
    ['dorq://p/x?q=1', null],
    ['dorq://p/x', null],
    ['dorq://p/x?title=%E0%A4', '%E0%A4'],
  ])('the title of %s is %j', (uri, want) => expect(titleOf(uri)).toBe(want))
})

// A remote store may answer any time; the native side hands on up to 2^64 - 1 ms.
describe('times a provider answers', () => {
  it.each([[18446744073709551615], [8.64e15 + 1], [-8.64e15 - 1], [1e300]])('%d ms shows no date instead of failing the row', (ms) => {
    expect(formatDate(ms, 'en')).toBe('—')
  })
  it('the last day there is still shows its date', () => expect(formatDate(8.64e15, 'en')).toMatch(/275760/))
})

describe('providers page model', () => {
  it.each([
    [' http://10.0.0.2:9000// ', 'http://127.0.0.1:1', 'http://10.0.0.2:9000'],
    ['   ', 'http://127.0.0.1:1', 'http://127.0.0.1:1'],
    [undefined, undefined, 'http://127.0.0.1:18787'],
    ['http://alice:s3cret@127.0.0.1:9/', undefined, 'http://***@127.0.0.1:9'],
    ['alice:s3cret@host:9/p?q=a@b', undefined, '***@host:9/p?q=a@b'],
  ])('gateway address for setting %j and status %j is %j', (setting, status, want) => expect(shownGatewayUrl(setting, status)).toBe(want))

  it('counts the gateway own backend count before the list', () => {
    expect(backendCount({ backendCount: 7 }, [{ id: 'a' }])).toBe(7)
    expect(backendCount({ backendCount: null }, [{ id: 'a' }, { id: 'b' }])).toBe(2)
  })

  it('shows a web address under the name when the entry has one', () => {
    expect(entryDetail({ name: 'x', uri: 'dorq://b/x', isDir: false, extra: { url: 'https://x' } })).toBe('https://x')
    expect(entryDetail({ name: 'x', uri: 'dorq://b/x', isDir: false, extra: { url: '' } })).toBe('dorq://b/x')
  })

  it('places the pop-over below the card, above it near the bottom, and inside the window', () => {
    const win = { width: 1000, height: 700 }
    expect(popoverPlacement({ left: 100, top: 50, bottom: 120 }, 200, win)).toEqual({ left: 100, top: 126, width: 416 })
    expect(popoverPlacement({ left: 100, top: 500, bottom: 560 }, 200, win)).toEqual({ left: 100, top: 294, width: 416 })
    expect(popoverPlacement({ left: 900, top: 50, bottom: 120 }, 200, win).left).toBe(1000 - 8 - 416)
    expect(popoverPlacement({ left: 0, top: 50, bottom: 120 }, 200, { width: 300, height: 700 })).toEqual({ left: 8, top: 126, width: 284 })
  })
})
