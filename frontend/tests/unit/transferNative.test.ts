// @vitest-environment jsdom
// The page's transfers against the real native commands: every invoke runs build/vlr-call as a
// child process on real folders, and the dialogs are answered as a person would.
import { spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { invoke, setBridge } from '../../src/bridge/invoke'
import { commitRename, deleteItems, paste, transfer, undo, undoStack } from '../../src/actions/fileActions'
import type { Entry } from '../../src/navigator/listing'
import { navigatorStore as nav } from '../../src/navigator/store'
import { dialogs, type ConflictAnswer, type ConflictRequest, type TransferErrorChoice, type TransferErrorRequest } from '../../src/services/dialogs'
import { loadCapabilities } from '../../src/services/platform'
import { toasts } from '../../src/services/toasts'
import { createTaskCenter, percentOf, taskCenter } from '../../src/taskCenter/store'

// vitest runs in frontend/, beside the C++ build folder
const VLR_CALL = resolve(process.cwd(), '..', 'build', 'vlr-call')
const cleanups: (() => void)[] = []
afterEach(() => cleanups.splice(0).reverse().forEach((f) => f()))

function tempDir(): string {
  const dir = mkdtempSync(join(tmpdir(), 'vlr-page-'))
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }))
  return dir
}

/**
 * Every command goes to vlr-call, except those `answers` stands in for (the system clipboard,
 * which needs a display); answers the commands sent, with their arguments.
 */
function nativeBridge(
  home: string,
  answers: Record<string, unknown> = {},
  before: (name: string) => void | Promise<void> = () => undefined,
  after?: (name: string, args: Record<string, unknown>) => void,
  onEvent?: (name: string, payload: Record<string, unknown>) => void,
): { name: string; args: Record<string, unknown> }[] {
  const sent: { name: string; args: Record<string, unknown> }[] = []
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'cfg'), XDG_DATA_HOME: join(home, 'data') }
  setBridge({
    os: 'linux',
    listen: () => () => undefined,
    invoke: async (name, argsJson) => {
      sent.push({ name, args: JSON.parse(argsJson) })
      await before(name)
      if (name in answers) return JSON.stringify(answers[name])
      const r = spawnSync(VLR_CALL, [name, argsJson], { env, encoding: 'utf8', timeout: 60_000 })
      if (r.status !== 0) throw new Error(r.stderr.trim().split('\n').pop() || `vlr-call ${name} failed`)
      // the events the command sent, as vlr-call prints them
      if (onEvent)
        for (const line of r.stderr.split('\n')) {
          if (!line.startsWith('{"event"')) continue
          const e = JSON.parse(line) as { event: string; payload: Record<string, unknown> }
          onEvent(e.event, e.payload)
        }
      after?.(name, JSON.parse(argsJson))
      return r.stdout
    },
  })
  return sent
}

/** Answers each dialog the transfer opens; answers the conflict questions asked (and the error questions in `errors`). */
function answerDialogs(conflict: ConflictAnswer, transferError: TransferErrorChoice, errors: TransferErrorRequest[] = []): ConflictRequest[] {
  const asked: ConflictRequest[] = []
  const timer = setInterval(() => {
    if (dialogs.conflict) {
      asked.push({ ...dialogs.conflict.request })
      dialogs.conflict.resolve(conflict)
    }
    if (dialogs.transferError) {
      errors.push({ ...dialogs.transferError.request })
      dialogs.transferError.resolve(transferError)
    }
  }, 5)
  cleanups.push(() => clearInterval(timer))
  return asked
}

/** Confirms every confirmation the flow asks for. */
function answerConfirms(): void {
  const timer = setInterval(() => dialogs.confirm?.resolve({ confirmed: true, dontAskAgain: false }), 5)
  cleanups.push(() => clearInterval(timer))
}

/** A tmpfs of `size` mounted on `dir` for this test, or false where mounting is not allowed. */
function mountSmall(dir: string, size: string): boolean {
  if (spawnSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'none', dir]).status !== 0) return false
  cleanups.push(() => void spawnSync('umount', [dir]))
  return true
}

const read = (p: string) => readFileSync(p, 'utf8')

/** A temp home holding the folders src and dest. */
function homeWithFolders(): { home: string; src: string; dest: string } {
  const home = tempDir()
  const src = join(home, 'src')
  const dest = join(home, 'dest')
  mkdirSync(src)
  mkdirSync(dest)
  return { home, src, dest }
}

describe.skipIf(!existsSync(VLR_CALL))('transfers on real folders', () => {
  it('an aborted copy leaves the sources and what "Replace" already put in place', async (ctx) => {
    const home = tempDir()
    const src = join(home, 'src')
    const dest = join(home, 'dest')
    mkdirSync(src)
    mkdirSync(dest)
    // A small volume of its own, so the third copy meets a real full disk.
    const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=1m', 'none', dest]).status === 0
    if (!mounted) return ctx.skip('cannot mount a tmpfs here (needs root)')
    cleanups.push(() => void spawnSync('umount', [dest]))
    writeFileSync(join(src, 'f.txt'), 'new')
    writeFileSync(join(src, 'big.bin'), Buffer.alloc(2 << 20, 1))
    writeFileSync(join(dest, 'f.txt'), 'old')
    writeFileSync(join(dest, 'h.txt'), 'mine')
    const sent = nativeBridge(home)
    const asked = answerDialogs({ choice: 'replace', applyToAll: true }, 'abort')

    const out = await transfer([join(src, 'f.txt'), join(dest, 'h.txt'), join(src, 'big.bin')], dest, 'copy')
    expect(out.ok).toBe(false)
    // said in the page's words, as the error question said it
    expect(out.error).toBe('There is not enough free space at the destination.')
    // f.txt replaced its original before the abort; h.txt was copied onto itself
    expect(read(join(dest, 'f.txt'))).toBe('new')
    expect(read(join(dest, 'h.txt'))).toBe('mine')
    expect(readdirSync(dest).sort()).toEqual(['f.txt', 'h.txt'])
    expect(readdirSync(src).sort()).toEqual(['big.bin', 'f.txt'])
    expect(sent.some((c) => c.name === 'file_ops_delete_permanent')).toBe(false)
    // "Replace" was asked once, for f.txt; h.txt onto itself takes no replacement
    expect(asked).toEqual([{ name: 'f.txt', kindsDiffer: false, sameItem: false }])
    expect(sent.filter((c) => c.name === 'file_ops_copy').map((c) => c.args.conflict)).toEqual(['replace', 'skip', 'keep'])
  })

  it.for([
    ['a copy onto a full disk, skipped at the error question', 'copy', 'full', /could not be copied or moved/],
    ['a move of a source removed before the paste', 'cut', 'missing', /no longer exists/],
  ] as const)('%s is not shown as done', async ([, mode, how, said], ctx) => {
    const home = tempDir()
    const src = join(home, 'src')
    const dest = join(home, 'dest')
    mkdirSync(src)
    mkdirSync(dest)
    const source = join(src, 'big.bin')
    writeFileSync(source, Buffer.alloc(2 << 20, 1))
    if (how === 'full') {
      if (!mountSmall(dest, '1m')) return ctx.skip('cannot mount a tmpfs here (needs root)')
    } else rmSync(source)
    nativeBridge(home, { file_ops_clipboard_get: { paths: [source], mode }, file_ops_clipboard_clear: null })
    const errors: TransferErrorRequest[] = []
    answerDialogs({ choice: 'keep', applyToAll: false }, 'skip', errors)
    toasts.splice(0)
    nav.currentPath = dest

    await paste(dest)
    expect(readdirSync(dest)).toEqual([])
    // the error question says why
    if (how === 'full') expect(errors.map((e) => e.reason)).toEqual(['There is not enough free space at the destination.'])
    expect(toasts.filter((x) => x.kind === 'success').map((x) => x.message)).toEqual([])
    expect(toasts.map((x) => x.message)).toEqual([expect.stringMatching(said)])
    const task = taskCenter.state.tasks[0]
    expect([task.kind, task.status, task.resultCount]).toEqual([mode === 'cut' ? 'move' : 'copy', 'failed', 0])
    expect(task.error).toMatch(said)
  })

  it('a copy retried at the error question once room was made counts its bytes once', async (ctx) => {
    const { home, src, dest } = homeWithFolders()
    if (!mountSmall(dest, '1m')) return ctx.skip('cannot mount a tmpfs here (needs root)')
    const filler = join(dest, 'filler')
    writeFileSync(filler, Buffer.alloc(700 << 10, 1))
    writeFileSync(join(src, 'big.bin'), Buffer.alloc(600 << 10, 2))
    nativeBridge(home, {}, undefined, undefined, (name, payload) => {
      if (name === 'file-ops-progress') taskCenter.handleProgress(payload)
    })
    // the person makes room, then answers Retry
    const timer = setInterval(() => {
      if (!dialogs.transferError) return
      rmSync(filler)
      dialogs.transferError.resolve('retry')
    }, 5)
    cleanups.push(() => clearInterval(timer))
    const out = await transfer([join(src, 'big.bin')], dest, 'copy')
    expect(out.ok).toBe(true)
    expect(readdirSync(dest)).toEqual(['big.bin'])
    const task = taskCenter.state.tasks[0]
    expect([task.status, task.bytesDone, task.bytesTotal]).toEqual(['completed', 600 << 10, 600 << 10])
  })

  it('a paste of several items shows the share of the whole paste done, not 100 % after each item', async () => {
    const { home, src, dest } = homeWithFolders()
    const names = ['one.bin', 'two.bin', 'three.bin']
    for (const n of names) writeFileSync(join(src, n), Buffer.alloc(64 << 10, 3))
    const shown: (number | null)[] = []
    nativeBridge(
      home,
      {},
      undefined,
      (name) => {
        if (name === 'file_ops_copy') shown.push(percentOf(taskCenter.state.tasks[0]))
      },
      (name, payload) => {
        if (name === 'file-ops-progress') taskCenter.handleProgress(payload)
      },
    )
    const out = await transfer(names.map((n) => join(src, n)), dest, 'copy')
    expect(out.ok).toBe(true)
    // as each item's command ends: a third, two thirds, all
    expect(shown).toEqual([33, 66, 100])
    expect(taskCenter.state.tasks[0].bytesTotal).toBe(3 * (64 << 10))
  })

  it('a paste stopped at the name question is recorded as cancelled, not failed, and keeps what it did', async () => {
    const home = tempDir()
    const src = join(home, 'src')
    const dest = join(home, 'dest')
    mkdirSync(src)
    mkdirSync(dest)
    writeFileSync(join(src, 'a.txt'), 'a')
    writeFileSync(join(src, 'b.txt'), 'new b')
    writeFileSync(join(dest, 'b.txt'), 'old b')
    nativeBridge(home)
    const asked = answerDialogs({ choice: 'cancel', applyToAll: false }, 'abort')

    const out = await transfer([join(src, 'a.txt'), join(src, 'b.txt')], dest, 'copy')
    expect([out.ok, out.cancelled]).toEqual([false, true])
    expect(asked.map((a) => a.name)).toEqual(['b.txt'])
    expect(readdirSync(dest).sort()).toEqual(['a.txt', 'b.txt'])
    expect(read(join(dest, 'b.txt'))).toBe('old b')
    const task = taskCenter.state.tasks[0]
    expect([task.kind, task.status, task.resultCount, task.error]).toEqual(['copy', 'cancelled', 1, null])
    expect(task.resultPaths).toEqual([join(dest, 'a.txt')])
    // and so it reads after a reload
    const again = createTaskCenter({ storage: localStorage })
    again.load()
    expect(again.state.tasks.find((x) => x.id === task.id)?.status).toBe('cancelled')
  })

  it('Cancel pressed while the first of three items is copied stops the paste there, and the task says so', async () => {
    const home = tempDir()
    const src = join(home, 'src')
    const dest = join(home, 'dest')
    mkdirSync(src)
    mkdirSync(dest)
    for (const n of ['one.bin', 'two.bin', 'three.bin']) writeFileSync(join(src, n), Buffer.alloc(1 << 16, 7))
    // the task list's Cancel, pressed while the first item's command runs
    const sent = nativeBridge(home, {}, undefined, (name, args) => {
      if (name === 'file_ops_copy' && typeof args.taskId === 'string') taskCenter.requestCancel(args.taskId)
    })
    const out = await transfer(['one.bin', 'two.bin', 'three.bin'].map((n) => join(src, n)), dest, 'copy')
    expect([out.ok, out.cancelled]).toEqual([false, true])
    expect(sent.filter((c) => c.name === 'file_ops_copy').length).toBe(1)
    expect(readdirSync(dest)).toEqual(['one.bin'])
    const task = taskCenter.state.tasks[0]
    expect([task.status, task.resultCount, task.resultPaths]).toEqual(['cancelled', 1, [join(dest, 'one.bin')]])
  })

  it('two pastes into one folder each ask their own question in turn, and neither is stopped for the person', async () => {
    const { home, src, dest } = homeWithFolders()
    for (const [n, text] of [['a1.txt', 'a1'], ['a2.txt', 'new a2'], ['b.txt', 'new b']]) writeFileSync(join(src, n), text)
    writeFileSync(join(dest, 'a2.txt'), 'old a2')
    writeFileSync(join(dest, 'b.txt'), 'old b')
    // the first paste's first copy is under way until the second paste's question is open
    let release!: () => void
    const underWay = new Promise<void>((r) => (release = r))
    let held = false
    let firstAsksAgain = false
    nativeBridge(
      home,
      {},
      async (name) => {
        if (name === 'file_ops_copy' && !held) {
          held = true
          await underWay
        }
      },
      (name, args) => {
        if (name === 'file_ops_name_conflict_info' && args.source === join(src, 'a2.txt')) firstAsksAgain = true
      },
    )
    const first = transfer([join(src, 'a1.txt'), join(src, 'a2.txt')], dest, 'copy')
    await vi.waitFor(() => expect(held).toBe(true))
    const second = transfer([join(src, 'b.txt')], dest, 'copy')
    await vi.waitFor(() => expect(dialogs.conflict?.request.name).toBe('b.txt'))
    release()
    await vi.waitFor(() => expect(firstAsksAgain).toBe(true))
    await new Promise((r) => setTimeout(r, 0)) // the first paste's question is asked by now
    // the open question stays the second paste's until it is answered
    expect(dialogs.conflict?.request.name).toBe('b.txt')
    dialogs.conflict!.resolve({ choice: 'replace', applyToAll: false })
    await vi.waitFor(() => expect(dialogs.conflict?.request.name).toBe('a2.txt'))
    dialogs.conflict!.resolve({ choice: 'keep', applyToAll: false })
    const [a, b] = await Promise.all([first, second])
    expect([a.ok, a.cancelled, b.ok, b.cancelled]).toEqual([true, undefined, true, undefined])
    expect(readdirSync(dest).sort()).toEqual(['a1.txt', 'a2 - Copy.txt', 'a2.txt', 'b.txt'])
    expect([read(join(dest, 'a2.txt')), read(join(dest, 'a2 - Copy.txt')), read(join(dest, 'b.txt'))]).toEqual(['old a2', 'new a2', 'new b'])
    expect(taskCenter.state.tasks.slice(0, 2).map((t) => t.status)).toEqual(['completed', 'completed'])
  })

  it('a paste onto a read-only volume says so in the page\'s words, and nothing is made', async (ctx) => {
    const home = tempDir()
    const src = join(home, 'src')
    const dest = join(home, 'dest')
    mkdirSync(src)
    mkdirSync(dest)
    writeFileSync(join(src, 'a.txt'), 'a')
    if (!mountSmall(dest, '64k')) return ctx.skip('cannot mount a tmpfs here (needs root)')
    if (spawnSync('mount', ['-o', 'remount,ro', dest]).status !== 0) return ctx.skip('cannot remount read-only')
    nativeBridge(home, { file_ops_clipboard_get: { paths: [join(src, 'a.txt')], mode: 'copy' }, file_ops_clipboard_clear: null })
    toasts.splice(0)
    nav.currentPath = dest

    await paste(dest)
    expect(toasts.map((x) => [x.kind, x.message])).toEqual([['error', 'The volume is read-only.']])
    const task = taskCenter.state.tasks[0]
    expect([task.status, task.error]).toEqual(['failed', 'The volume is read-only.'])
    expect(readdirSync(dest)).toEqual([])
    expect(read(join(src, 'a.txt'))).toBe('a')
  })

  it('a folder pasted into its own subfolder is refused in the page\'s words, and nothing is made', async () => {
    const home = tempDir()
    const a = join(home, 'a')
    mkdirSync(join(a, 'sub'), { recursive: true })
    nativeBridge(home)
    for (const mode of ['copy', 'cut'] as const) {
      const out = await transfer([a], join(a, 'sub'), mode)
      expect([out.ok, out.error]).toEqual([false, 'A folder cannot be copied or moved into itself.'])
    }
    expect(readdirSync(join(a, 'sub'))).toEqual([])
  })

  it('a paste that fails part way can still undo what it moved', async () => {
    const home = tempDir()
    const a = join(home, 'a')
    mkdirSync(join(a, 'sub'), { recursive: true })
    writeFileSync(join(home, 'f.txt'), 'f')
    nativeBridge(home, { file_ops_clipboard_get: { paths: [join(home, 'f.txt'), a], mode: 'cut' }, file_ops_clipboard_clear: null })
    undoStack.records.splice(0)
    toasts.splice(0)
    nav.currentPath = home

    await paste(join(a, 'sub'))
    // f.txt moved before the folder was refused
    expect(readdirSync(join(a, 'sub'))).toEqual(['f.txt'])
    expect(toasts.map((x) => [x.kind, x.message])).toEqual([['error', 'A folder cannot be copied or moved into itself.']])
    await undo()
    expect(readdirSync(join(a, 'sub'))).toEqual([])
    expect(read(join(home, 'f.txt'))).toBe('f')
  })

  // Another program removes the folder a move goes to after it was chosen and checked, as the
  // move starts: a cut pasted into the folder on screen, or the folder an undo moves an item
  // back to. The move fails for the missing folder (it is not the source that is gone), the item
  // stays where it is, and the clipboard and the undo step are kept.
  it.each([
    { flow: 'a cut pasted into a folder removed as the move starts', undoing: false },
    { flow: 'the undo of a move whose old folder is removed as the move starts', undoing: true },
  ])('$flow fails for the missing folder and keeps the item where it is', async ({ undoing }) => {
    const home = tempDir()
    const a = join(home, 'a')
    const b = join(home, 'b')
    mkdirSync(a)
    mkdirSync(b)
    writeFileSync(join(a, 'f.txt'), 'f')
    let removing: string | null = null
    const sent = nativeBridge(home, { file_ops_clipboard_get: { paths: [join(a, 'f.txt')], mode: 'cut' }, file_ops_clipboard_clear: null }, (name) => {
      if (name === 'file_ops_move' && removing) rmSync(removing, { recursive: true })
      if (name === 'file_ops_move') removing = null
    })
    undoStack.records.splice(0)
    nav.currentPath = home
    if (undoing) await paste(b)
    removing = undoing ? a : b
    toasts.splice(0)
    sent.splice(0)

    if (undoing) await undo()
    else await paste(b)
    const at = undoing ? join(b, 'f.txt') : join(a, 'f.txt')
    expect(read(at)).toBe('f')
    expect(toasts.map((x) => [x.kind, x.message])).toEqual([['error', 'The path does not exist.']])
    expect(undoStack.records.length).toBe(undoing ? 1 : 0)
    expect(sent.filter((c) => c.name === 'file_ops_clipboard_clear')).toEqual([])
    const task = taskCenter.state.tasks[0]
    expect([task.kind, task.status]).toEqual(['move', 'failed'])
  })

  // Another program works inside a copied folder after the copy: undoing the copy would put
  // that work in the Trash with it, so the undo refuses and drops the step.
  it.each([
    { change: 'a file deep inside edited', act: (copy: string) => writeFileSync(join(copy, 'sub/deeper/f.txt'), 'F') },
    { change: 'a file added in a subfolder', act: (copy: string) => writeFileSync(join(copy, 'sub/deeper/new.txt'), 'n') },
    { change: 'a file deep inside removed', act: (copy: string) => rmSync(join(copy, 'sub/deeper/f.txt')) },
  ])('undoing the copy of a folder after $change refuses and keeps the copy', async ({ act }) => {
    const home = tempDir()
    const a = join(home, 'a')
    const b = join(home, 'b')
    mkdirSync(join(a, 'tree/sub/deeper'), { recursive: true })
    mkdirSync(b)
    writeFileSync(join(a, 'tree/sub/deeper/f.txt'), 'f')
    nativeBridge(home, { file_ops_clipboard_get: { paths: [join(a, 'tree')], mode: 'copy' } })
    undoStack.records.splice(0)
    nav.currentPath = home
    await paste(b)
    const copy = join(b, 'tree')
    expect(read(join(copy, 'sub/deeper/f.txt'))).toBe('f')
    await new Promise((r) => setTimeout(r, 5))
    act(copy)
    toasts.splice(0)

    await undo()
    expect(existsSync(copy)).toBe(true)
    expect(toasts.map((x) => [x.kind, x.message])).toEqual([['error', 'The item was modified by another program — undo refused.']])
    expect(undoStack.records).toEqual([])
  })

  it('a drop into a linked view of the source\'s own folder offers no "Replace" and a move there changes nothing', async () => {
    const home = tempDir()
    mkdirSync(join(home, 'a'))
    writeFileSync(join(home, 'a', 'f.txt'), 'f')
    symlinkSync('a', join(home, 'alink'))
    const sent = nativeBridge(home)
    const asked = answerDialogs({ choice: 'keep', applyToAll: false }, 'abort')

    const copied = await transfer([join(home, 'a', 'f.txt')], join(home, 'alink'), 'copy')
    expect(asked).toEqual([{ name: 'f.txt', kindsDiffer: false, sameItem: true }])
    expect(copied.paths).toEqual([join(home, 'alink', 'f - Copy.txt')])

    const moved = await transfer([join(home, 'a', 'f.txt')], join(home, 'alink'), 'cut')
    expect(asked.length).toBe(1)
    expect(moved.ok).toBe(false)
    expect(moved.error).toContain('are the same file')
    expect(readdirSync(join(home, 'a')).sort()).toEqual(['f - Copy.txt', 'f.txt'])
    expect(read(join(home, 'a', 'f.txt'))).toBe('f')
    expect(sent.filter((c) => c.name === 'file_ops_move').map((c) => c.args.conflict)).toEqual(['keep'])
  })

  it('a paste of a name that is not UTF-8 onto the same name asks, shows the name as listed and replaces only it', async () => {
    const home = tempDir()
    const odd = Buffer.concat([Buffer.from('caf'), Buffer.from([0xe9]), Buffer.from('.txt')])
    for (const dir of ['src', 'dst']) mkdirSync(join(home, dir))
    writeFileSync(Buffer.concat([Buffer.from(join(home, 'src') + '/'), odd]), 'new')
    writeFileSync(Buffer.concat([Buffer.from(join(home, 'dst') + '/'), odd]), 'old')
    nativeBridge(home)
    const listed = await invoke<{ entries: Entry[] }>('navigator_list', { path: join(home, 'src'), showHidden: true })
    const src = listed.entries[0].path as string
    expect(src).toBe(`file://${join(home, 'src')}/caf%E9.txt`)
    const asked = answerDialogs({ choice: 'replace', applyToAll: false }, 'abort')

    const r = await transfer([src], join(home, 'dst'), 'copy')
    expect(r.ok).toBe(true)
    expect(asked).toEqual([{ name: 'caf\ufffd.txt', kindsDiffer: false, sameItem: false }])
    const names = readdirSync(join(home, 'dst'), { encoding: 'buffer' })
    expect(names.map((b) => b.toString('hex'))).toEqual([odd.toString('hex')])
    expect(readFileSync(Buffer.concat([Buffer.from(join(home, 'dst') + '/'), odd]), 'utf8')).toBe('new')
  })

  it('a shortcut made where one of its name already is asks first, and "Skip" leaves the folder as it was', async () => {
    const home = tempDir()
    for (const dir of ['src', 'dst']) mkdirSync(join(home, dir))
    writeFileSync(join(home, 'src', 'plan.txt'), 'plan')
    nativeBridge(home)
    const first = await transfer([join(home, 'src', 'plan.txt')], join(home, 'dst'), 'link')
    expect(first.ok).toBe(true)
    expect(readdirSync(join(home, 'dst'))).toEqual(['plan.txt - Shortcut.link'])

    const asked = answerDialogs({ choice: 'skip', applyToAll: false }, 'abort')
    await transfer([join(home, 'src', 'plan.txt')], join(home, 'dst'), 'link')
    expect(asked).toEqual([{ name: 'plan.txt - Shortcut.link', kindsDiffer: false, sameItem: false }])
    expect(readdirSync(join(home, 'dst'))).toEqual(['plan.txt - Shortcut.link'])
  })
})

describe.skipIf(!existsSync(VLR_CALL))('inline rename on real folders', () => {
  /** The folder's entries as the native listing gives them, shown in the navigator. */
  async function show(dir: string) {
    const r = await invoke<{ entries: Entry[] }>('navigator_list', { path: dir, showHidden: true })
    nav.currentPath = dir
    nav.entries = r.entries.map((e) => ({ ...e, path: e.path ?? join(dir, e.name) }))
    return nav.entries
  }
  const namesOn = (dir: string) => readdirSync(dir, { encoding: 'buffer' }).map((b) => b.toString('hex')).sort()

  it.each([
    ['a trailing blank', Buffer.from('notes ')],
    ['leading blanks', Buffer.from('  draft.txt')],
    ['bytes that are not UTF-8', Buffer.concat([Buffer.from('bad'), Buffer.from([0xff]), Buffer.from('name.txt')])],
  ])('a field left as it was keeps a name with %s, byte for byte', async (_label, raw) => {
    const home = tempDir()
    const dir = join(home, 'w')
    mkdirSync(dir)
    writeFileSync(Buffer.concat([Buffer.from(dir + '/'), raw]), 'x')
    const before = namesOn(dir)
    const sent = nativeBridge(home)
    const [e] = await show(dir)
    nav.selection = [e.path]
    await commitRename(e.path, e.name)
    expect(namesOn(dir)).toEqual(before)
    expect(sent.filter((c) => c.name === 'file_ops_rename')).toEqual([])
  })

  it('undoing the rename of a name that is not UTF-8 never leaves a third name', async () => {
    const home = tempDir()
    const dir = join(home, 'w')
    mkdirSync(dir)
    const raw = Buffer.concat([Buffer.from('bad'), Buffer.from([0xff]), Buffer.from('name.txt')])
    writeFileSync(Buffer.concat([Buffer.from(dir + '/'), raw]), 'x')
    nativeBridge(home)
    const [e] = await show(dir)
    nav.selection = [e.path]
    undoStack.records.splice(0)
    await commitRename(e.path, 'good.txt')
    expect(readdirSync(dir)).toEqual(['good.txt'])
    await undo()
    const now = readdirSync(dir, { encoding: 'buffer' })
    expect(now.length).toBe(1)
    expect([raw.toString('hex'), Buffer.from('good.txt').toString('hex')]).toContain(now[0].toString('hex'))
  })
})

describe.skipIf(!existsSync(VLR_CALL))('delete on real folders', () => {
  it('a selection holding a mounted volume is refused whole, in words, and nothing of it is gone', async (ctx) => {
    const home = tempDir()
    const work = join(home, 'work')
    const vol = join(work, 'vol')
    mkdirSync(vol, { recursive: true })
    if (!mountSmall(vol, '64k')) return ctx.skip('cannot mount a tmpfs here (needs root)')
    writeFileSync(join(vol, 'data.txt'), 'precious')
    writeFileSync(join(work, 'a.txt'), 'a')
    nativeBridge(home)
    answerConfirms()
    toasts.splice(0)
    nav.currentPath = work

    await deleteItems([join(work, 'a.txt'), vol])
    expect(readdirSync(work).sort()).toEqual(['a.txt', 'vol'])
    expect(read(join(vol, 'data.txt'))).toBe('precious')
    expect(toasts.map((x) => [x.kind, x.message])).toEqual([['error', 'The root folder of a volume, or a folder that holds one, is never deleted or moved.']])
    const task = taskCenter.state.tasks[0]
    expect([task.kind, task.status, task.error]).toEqual(['delete', 'failed', 'The root folder of a volume, or a folder that holds one, is never deleted or moved.'])
  })

  it('a Trash move that fails part way counts what went and can still be undone', async (ctx) => {
    const home = tempDir()
    const work = join(home, 'work')
    const ro = join(work, 'ro')
    mkdirSync(ro, { recursive: true })
    if (!mountSmall(ro, '64k')) return ctx.skip('cannot mount a tmpfs here (needs root)')
    writeFileSync(join(ro, 'x.txt'), 'x')
    if (spawnSync('mount', ['-o', 'remount,ro', ro]).status !== 0) return ctx.skip('cannot remount read-only')
    writeFileSync(join(work, 'a.txt'), 'a')
    nativeBridge(home)
    await loadCapabilities()
    answerConfirms()
    undoStack.records.splice(0)
    nav.currentPath = work

    await deleteItems([join(work, 'a.txt'), join(ro, 'x.txt')])
    // a.txt went to the Trash before x.txt was refused
    expect(readdirSync(work).sort()).toEqual(['ro'])
    const task = taskCenter.state.tasks[0]
    expect([task.kind, task.status, task.resultCount, task.resultPaths]).toEqual(['delete', 'failed', 1, [join(work, 'a.txt')]])
    await undo()
    expect(read(join(work, 'a.txt'))).toBe('a')
    expect(read(join(ro, 'x.txt'))).toBe('x')
  })
  it('a delete from a folder reached through a link is undone, though the Trash records the folder it links to', async () => {
    const home = tempDir()
    const real = join(home, 'real')
    mkdirSync(real, { recursive: true })
    symlinkSync(real, join(home, 'linked'))
    writeFileSync(join(real, 'a.txt'), 'a')
    nativeBridge(home)
    await loadCapabilities()
    answerConfirms()
    undoStack.records.splice(0)
    toasts.splice(0)
    nav.currentPath = join(home, 'linked')

    await deleteItems([join(home, 'linked', 'a.txt')])
    expect(existsSync(join(real, 'a.txt'))).toBe(false)
    await undo()
    expect(read(join(real, 'a.txt'))).toBe('a')
    expect(toasts.filter((x) => x.kind === 'error')).toEqual([])
    expect(undoStack.records).toEqual([])
  })

  it('undoing a delete brings back what is still in the Trash, whatever another program did to the rest meanwhile', async () => {
    const home = tempDir()
    const work = join(home, 'work')
    const trash = join(home, 'data', 'Trash')
    mkdirSync(work, { recursive: true })
    for (const n of ['a.txt', 'b.txt', 'c.txt']) writeFileSync(join(work, n), n)
    nativeBridge(home)
    await loadCapabilities()
    answerConfirms()
    undoStack.records.splice(0)
    toasts.splice(0)
    nav.currentPath = work
    // what another program does: puts an item back by hand, or deletes it for good
    const putBack = (n: string) => {
      renameSync(join(trash, 'files', n), join(work, n))
      rmSync(join(trash, 'info', `${n}.trashinfo`))
    }
    const purge = (n: string) => {
      rmSync(join(trash, 'files', n))
      rmSync(join(trash, 'info', `${n}.trashinfo`))
    }

    await deleteItems(['a.txt', 'b.txt', 'c.txt'].map((n) => join(work, n)))
    expect(readdirSync(work)).toEqual([])
    putBack('a.txt')
    writeFileSync(join(work, 'c.txt'), 'a newer c')
    await undo()
    // b came back; c's place is taken, so c stays in the Trash and the step stays to be undone
    expect(readdirSync(work).sort()).toEqual(['a.txt', 'b.txt', 'c.txt'])
    expect(read(join(work, 'b.txt'))).toBe('b.txt')
    expect(read(join(work, 'c.txt'))).toBe('a newer c')
    expect(undoStack.records).toHaveLength(1)
    rmSync(join(work, 'c.txt'))
    await undo()
    expect(read(join(work, 'c.txt'))).toBe('c.txt')
    expect(undoStack.records).toEqual([])

    // nothing of the step left in the Trash: the step goes without a word
    await deleteItems([join(work, 'a.txt'), join(work, 'b.txt')])
    purge('a.txt')
    putBack('b.txt')
    toasts.splice(0)
    await undo()
    expect(toasts).toEqual([])
    expect(undoStack.records).toEqual([])
    expect(readdirSync(work).sort()).toEqual(['b.txt', 'c.txt'])
  })

  it('moving a name that is not UTF-8 to the Trash is undone under its exact bytes', async () => {
    const home = tempDir()
    const work = join(home, 'work')
    mkdirSync(work, { recursive: true })
    const bytes = (b: number) => Buffer.concat([Buffer.from(work + '/caf'), Buffer.from([b])])
    writeFileSync(bytes(0xe9), 'e9')
    writeFileSync(bytes(0xe8), 'e8')
    nativeBridge(home)
    await loadCapabilities()
    answerConfirms()
    undoStack.records.splice(0)
    nav.currentPath = work

    await deleteItems([`file://${work}/caf%E9`])
    expect(existsSync(bytes(0xe9))).toBe(false)
    await undo()
    expect(readFileSync(bytes(0xe9), 'utf8')).toBe('e9')
    expect(readFileSync(bytes(0xe8), 'utf8')).toBe('e8')
  })
})
