// The built-in rclone provider tells its state and failures in fixed native texts; the
// Providers view and the navigator show them in the page's language. The texts come from the
// real native commands, run with a stand-in rclone, so a text changed on one side fails here.
import { spawnSync } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { providerText } from '../../src/services/providerWords'
import { localeReady, setLocale } from '../../src/services/i18n'

const VLR_CALL = resolve(process.cwd(), '..', 'build', 'vlr-call')
const home = mkdtempSync(join(tmpdir(), 'vlr-provider-words-'))
afterAll(() => rmSync(home, { recursive: true, force: true }))

/** A folder holding a stand-in rclone whose `listremotes` prints these remotes. */
function standIn(name: string, remotes: string[]): string {
  const bin = join(home, name)
  mkdirSync(bin)
  const exe = join(bin, 'rclone')
  writeFileSync(exe, `#!/bin/sh\n[ "$1" = listremotes ] && printf '${remotes.map((r) => r + ':\\n').join('')}'\nexit 0\n`)
  chmodSync(exe, 0o755)
  return bin
}

function call(command: string, args: object, env: Record<string, string>) {
  const r = spawnSync(VLR_CALL, [command, JSON.stringify(args)], {
    env: { HOME: home, PATH: '/usr/bin:/bin', ...env },
    encoding: 'utf8',
    timeout: 60_000,
  })
  return { out: r.stdout, err: r.stderr }
}

function backend(env: Record<string, string>) {
  const all = JSON.parse(call('provider_backends', {}, env).out) as { id: string; detail?: string; description?: string }[]
  return all.find((b) => b.id === 'rclone')!
}

describe.skipIf(!existsSync(VLR_CALL))("the rclone provider's texts in the page's words", () => {
  const none = standIn('none', [])
  const two = standIn('two', ['work', 'home'])
  const texts = {
    description: backend({ PATH: `${none}:/usr/bin:/bin` }).description!,
    noRemotes: backend({ PATH: `${none}:/usr/bin:/bin` }).detail!,
    listingNoRemotes: JSON.parse(call('provider_list', { uri: 'dorq://rclone' }, { PATH: `${none}:/usr/bin:/bin` }).out).error as string,
    twoRemotes: backend({ PATH: `${two}:/usr/bin:/bin` }).detail!,
    notFound: backend({ DORQ_RCLONE_EXE: '/nowhere/rclone' }).detail!,
    missing: backend({ PATH: join(home, 'empty') }).detail!,
  }

  it.each([
    ['en', {
      description: 'Cloud drives / SFTP / WebDAV (through rclone on this computer, no mounting)',
      noRemotes: 'No remote is set up yet: run rclone config in a terminal to add one.',
      listingNoRemotes: 'No remote is set up yet: run rclone config in a terminal to add one.',
      twoRemotes: '2 remotes set up',
      notFound: 'rclone was not found at /nowhere/rclone. Check that the path is right, or install rclone and put it on PATH.',
      missing: 'rclone was not found. Cloud drives, SFTP, WebDAV and the like need rclone: install it, or set DORQ_RCLONE_EXE to its path.',
    }],
    ['de', { twoRemotes: '2 Remotes eingerichtet' }],
    ['fr', { twoRemotes: '2 remotes configurés' }],
    ['ja', { twoRemotes: '2 個のリモートを設定済み' }],
  ])('in %s', async (lang, want) => {
    setLocale(lang)
    await localeReady()
    const shown = Object.fromEntries(Object.entries(texts).map(([k, v]) => [k, providerText(v)]))
    expect(shown).toMatchObject(want)
    // every text is the page's: none left in the native half's words
    for (const [k, v] of Object.entries(shown)) {
      expect([k, v === texts[k as keyof typeof texts]]).toEqual([k, false])
      if (lang !== 'ja') expect([k, /[\u4e00-\u9fff]/.test(v)]).toEqual([k, false])
    }
  })

  it('leaves a text it has no words for as it came', () => {
    setLocale('en')
    expect(providerText('rclone timed out after 15s (remote may be unreachable or waiting for credentials)')).toBe(
      'rclone timed out after 15s (remote may be unreachable or waiting for credentials)',
    )
  })
})
