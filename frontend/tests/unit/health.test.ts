import { beforeAll, describe, expect, it } from 'vitest'
import { buildCatalogue, catalogueSources, createCatalogueSet, LOCALES, localeReady, setLocale, useCatalogueSet, type Locale } from '../../src/services/i18n'
import type { DepItem } from '../../src/api/health'
import { NATIVE_ITEMS, depHint, depText, depTextKey, depTitle, type NativeText } from '../../src/views/HealthView/health'

// Values a probe measures, put where the native texts carry them.
const MEASURED: Record<string, string> = {
  url: 'http://127.0.0.1:18787',
  count: '3',
  error: "dorq-file gateway request failed (http://127.0.0.1:18787/health): Couldn't connect to server",
  path: '/usr/bin/rclone',
  configured: '/opt/rc/rclone',
  names: 'GNOME Terminal, XTerm',
  ids: 'vscode, cursor',
}
const fill = (native: string) => native.replace(/\{(\w+)\}/g, (_, name: string) => MEASURED[name])
const CJK = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/u

interface Case {
  item: DepItem
  texts: Record<'detail' | 'fix', NativeText>
}
// Every item the native report can give: each id in each of its statuses, with each of its
// detail texts and each of its fix texts, as the native side words them (titles too).
const CASES: Case[] = Object.entries(NATIVE_ITEMS).flatMap(([id, known]) => {
  const of = (field: string) => known.texts.filter((t) => t.field === field)
  return known.statuses.flatMap((status) =>
    of('detail').flatMap((detail) =>
      of('fix').map((fix) => ({
        item: { id, kind: id === 'webview' ? 'required' : 'optional', status, title: `探测 ${id}`, detail: fill(detail.native), fix: fill(fix.native) },
        texts: { detail, fix },
      })),
    ),
  )
})
// what a report on this system can hold: the other systems' items and texts are left out
const onLinux = (c: Case) => !Object.values(c.texts).some((t) => t.os && t.os !== 'linux')

type Tree = { [k: string]: string | Tree }
const sources = (await catalogueSources()) as Record<string, Tree>
const has = (tree: Tree, key: string) => typeof key.split('.').reduce<Tree | string | undefined>((n, p) => (n && typeof n === 'object' ? n[p] : undefined), tree) === 'string'

describe('health report texts', () => {
  beforeAll(() => useCatalogueSet(createCatalogueSet('linux')))

  it('covers every id the native report gives', () => {
    expect(CASES.length).toBeGreaterThan(40)
    expect(Object.keys(NATIVE_ITEMS).sort()).toEqual(
      ['ai_addon', 'browser_bookmarks', 'dorq_gateway', 'global_search', 'ides', 'knowledge_service', 'powertoys_peek', 'previewer', 'quicklook', 'rclone', 'terminals', 'tool_gateway', 'webview'].sort(),
    )
  })

  it.each(LOCALES)('%s: every item in every status shows its title, detail and fix from the catalogue, with the measured values', async (locale: Locale) => {
    setLocale(locale)
    await localeReady()
    const own = buildCatalogue(sources[locale], 'linux')
    for (const { item, texts } of CASES) {
      const where = `${locale} ${item.id} ${item.status} ${item.detail} / ${item.fix}`
      expect(has(own, `health.deps.items.${item.id}.title`), where).toBe(true)
      const shown = [depTitle(item)]
      for (const field of ['detail', 'fix'] as const) {
        const found = depTextKey(item, field)
        expect(found, `${where}: no catalogue text for the ${field}`).not.toBeNull()
        expect(has(own, found!.key), `${where}: ${found!.key} missing from ${locale}`).toBe(true)
        const text = depText(item, field)
        shown.push(text)
        // the text the native one is known as carries every value that was measured
        // (the gateway's error, in the native half's English, is shown by its cause and kept as the tooltip)
        if (found!.key.endsWith(`.${texts[field].key}`))
          for (const name of texts[field].native.match(/\{(\w+)\}/g) ?? [])
            if (name === '{error}') {
              expect(text, where).not.toContain(MEASURED.error)
              expect(depHint(item, field), where).toBe(MEASURED.error)
            } else expect(text, where).toContain(MEASURED[name.slice(1, -1)])
      }
      for (const text of shown) {
        expect(text, where).not.toMatch(/health\.deps|\{\w+\}/)
        expect(text.trim(), where).not.toBe('')
        if (!['ja', 'zh-CN', 'zh-TW'].includes(locale)) expect(text, where).not.toMatch(CJK)
      }
    }
  })

  it('on Linux no item gives macOS or Windows advice, and install hints name apt', async () => {
    setLocale('en')
    await localeReady()
    for (const c of CASES.filter(onLinux)) {
      const text = [depTitle(c.item), depText(c.item, 'detail'), depText(c.item, 'fix')].join('\n')
      expect(text, `${c.item.id} ${c.item.status}`).not.toMatch(/macOS|Windows|brew|Finder|Quick Look|WKWebView|PowerToys/)
    }
    const rclone = CASES.find((c) => c.item.id === 'rclone' && c.item.status === 'missing')!
    expect(depText(rclone.item, 'fix')).toContain('sudo apt install rclone')
    const webview = CASES.find((c) => c.item.id === 'webview' && onLinux(c))!
    expect(depText(webview.item, 'detail')).toBe('WebKitGTK is provided by the system (libwebkit2gtk-4.1); no extra runtime is needed.')
  })

  it.each([
    // the gateway's record says it is starting: its own text, with the address of either probe text
    ['dorq_gateway', 'starting', '离线 · http://127.0.0.1:9 · timed out', 'Starting · http://127.0.0.1:9'],
    // a record made it healthy while the probe found it offline: the probe's words stay
    ['dorq_gateway', 'ok', '离线 · http://127.0.0.1:9 · timed out', 'Offline · http://127.0.0.1:9 · it did not answer in time'],
    ['rclone', 'missing', '未找到 rclone（已配置：/x/rclone）。请确认路径有效，或安装后加入 PATH。 macOS：可用 `brew install rclone`，或设置 DORQ_RCLONE_EXE。', 'rclone was not found at the configured /x/rclone. Check that the path is valid, or install rclone and put it on PATH.'],
    ['global_search', 'missing', 'locate database /var/lib/plocate/plocate.db not found (run updatedb)', 'Global search is unavailable: the locate database /var/lib/plocate/plocate.db was not found.'],
    // a text the page does not know: the status text when it needs no values, else the native text
    ['browser_bookmarks', 'missing', '另一种说法', 'No Chrome, Chromium or Edge bookmark file was found.'],
    ['terminals', 'ok', '另一种说法', '另一种说法'],
    // an id the page does not know keeps the native texts
    ['future_probe', 'warn', '新的探测', '新的探测'],
  ])('%s %s: %s', async (id, status, detail, shown) => {
    setLocale('en')
    await localeReady()
    const item = { id, kind: 'optional', status, title: 'Future probe', detail, fix: '' }
    expect(depText(item, 'detail')).toBe(shown)
    if (id === 'future_probe') expect(depTitle(item)).toBe('Future probe')
  })
})

describe('the offline file gateway', () => {
  const HEALTH = 'http://127.0.0.1:18787/health'
  const port = (n: number) =>
    `port ${n} is held by another program; the service launched for it (pid 4242) does not listen there (refused: port_taken)`
  // each fixed form the native half words a failed health check in, and the cause the page says
  it.each([
    ['en', `dorq-file gateway request failed (${HEALTH}): Failed to connect to 127.0.0.1 port 18787 after 0 ms: Couldn't connect to server`, 'nothing answers at its address'],
    ['en', 'unreachable', 'nothing answers at its address'],
    ['en', `dorq-file gateway request not sent (${HEALTH}): ${port(18787)}`, 'another program holds the port of the gateway this app started'],
    ['en', `dorq-file gateway request failed (${HEALTH}): Timeout was reached`, 'it did not answer in time'],
    ['en', `dorq-file gateway request failed (${HEALTH}): http status: 502`, 'it answered with error 502'],
    ['en', `dorq-file gateway JSON decode failed (${HEALTH}): expected value at line 1 column 1`, 'its answer could not be read'],
    ['en', 'dorq-file gateway /health unexpected payload: {"ok":false}', 'it answered that it is not ready'],
    ['en', 'something new', 'the cause is not known'],
    ['de', `dorq-file gateway request failed (${HEALTH}): Couldn't connect to server`, 'unter seiner Adresse antwortet nichts'],
    ['ja', `dorq-file gateway request failed (${HEALTH}): http status: 503`, 'エラー 503 が返されました'],
  ])('%s: %s', async (locale, error, cause) => {
    useCatalogueSet(createCatalogueSet('linux'))
    setLocale(locale as Locale)
    await localeReady()
    const item = { id: 'dorq_gateway', kind: 'optional', status: 'missing', title: 'dorq-file gateway', detail: `离线 · http://127.0.0.1:18787 · ${error}`, fix: '' }
    const shown = depText(item, 'detail')
    expect(shown.endsWith(` · http://127.0.0.1:18787 · ${cause}`), shown).toBe(true)
    expect(depHint(item, 'detail')).toBe(error)
  })
})
