import { afterEach, describe, expect, it } from 'vitest'
import { setBridge, type Bridge } from '../../src/bridge/invoke'
import { failureText, opErrorText } from '../../src/actions/rules'

// A failure told only as text names its cause by the system's error number; the page reads it
// through the table the shell hands over with its bridge, never a table of its own.
function bridgeWith(errorReasons?: Record<string, string>, errorTextCodes?: Record<string, string>): Bridge {
  return { os: 'linux', errorReasons, errorTextCodes, invoke: async () => 'null', listen: () => () => {} }
}

describe('failures said in the page\'s words', () => {
  afterEach(() => setBridge(null))

  it.each([
    ['a read-only volume', 'set_permissions failed: Read-only file system (os error 30)', 'The volume is read-only.'],
    ['a denial', 'Failed to write settings: Permission denied (os error 13)', 'Access was denied.'],
    ['a number with no words of its own is named by its number', 'Cannot restore /t/a: Invalid cross-device link (os error 18)', 'The system reported error 18.'],
    ['a number the table does not hold is named by its number', 'boom (os error 999)', 'The system reported error 999.'],
    ['a text without a number', 'IDE not found: vscode', 'IDE not found: vscode'],
  ])('a thrown %s', (_label, text, shown) => {
    setBridge(bridgeWith({ '13': 'access_denied', '30': 'read_only' }))
    expect(failureText(new Error(text), 'fallback')).toBe(shown)
  })

  // a fixed failure text is read by the table of such texts the shell hands over
  it.each([
    ['a missing folder', 'Path does not exist: /t/gone ', 'The path does not exist. (/t/gone )'],
    ['a file listed as a folder', 'Path is not a directory: /t/a.txt', 'The path is not a folder. (/t/a.txt)'],
    ['the form elsewhere in a text keeps the text', 'Cannot list /t: Path does not exist: /t', 'Cannot list /t: Path does not exist: /t'],
    // a path that is there but cannot be reached says the system's cause, and its path without it
    ['a folder on the way that may not be entered', 'Cannot access path: /t/shut/in: Permission denied (os error 13)', 'The path cannot be reached. Access was denied. (/t/shut/in)'],
    ['a file in the middle of the path', 'Cannot access path: /t/a.txt/x: Not a directory (os error 20)', 'The path cannot be reached. A part of the path is not a folder. (/t/a.txt/x)'],
    ['a link loop', 'Cannot access path: /t/a: b: Too many levels of symbolic links (os error 40)', 'The path cannot be reached. Too many levels of symbolic links. (/t/a: b)'],
    ['a name too long', 'Cannot access path: /t/nnnn: File name too long (os error 36)', 'The path cannot be reached. The name is too long. (/t/nnnn)'],
    ['a volume detached under a copy', 'Cannot access path: /media/usb/dest/tree: No such device (os error 19)', 'The path cannot be reached. The device or volume is no longer available. (/media/usb/dest/tree)'],
    ['a destination folder replaced under a copy', 'Cannot access path: /media/usb/dest/tree: the destination folder was moved or replaced while the copy ran (refused: folder_replaced)', 'The path cannot be reached. The destination folder was moved or replaced while items were copied into it. (/media/usb/dest/tree)'],
    ['a refusal the page has no words for keeps its path', 'Cannot access path: /t/a: something new happened (refused: something_new)', 'The path cannot be reached. (/t/a)'],
    ['a remote folder too large to list', 'Folder listing too large for rclone lsjson: gdrive:Big', 'This folder holds more items than can be listed here. (gdrive:Big)'],
  ])('a thrown text of %s', (_label, text, shown) => {
    setBridge(bridgeWith({ '13': 'access_denied', '19': 'device_gone', '20': 'not_a_folder', '36': 'name_too_long', '40': 'link_loop' }, { 'Path does not exist: ': 'path_missing', 'Path is not a directory: ': 'not_a_directory', 'Cannot access path: ': 'path_unreachable', 'Folder listing too large for rclone lsjson: ': 'listing_too_large' }))
    expect(failureText(new Error(text), 'fallback')).toBe(shown)
    expect(opErrorText({ error: text }, text)).toBe(shown)
  })

  // a request not sent because another program holds the port of a service the app started:
  // read by the code the native half ends it with, whatever its words
  const portTaken = 'Nothing was sent: another program holds the port of the service this app started.'
  it.each([
    ['a file gateway request', 'dorq-file gateway request not sent (http://127.0.0.1:18787/api/list?uri=dorq%3A%2F%2Fgdrive): port 18787 is held by another program; the service launched for it (pid 4242) does not listen there (refused: port_taken)', portTaken],
    ['a tool gateway request', 'tool-runtime MCP request not sent (http://127.0.0.1:18778/mcp/): port 18778 is held by another program; the service launched for it (pid 4242) does not listen there (refused: port_taken)', portTaken],
    ['a tool call while the gateway starts', 'tool-runtime gateway port 18778 is held by another program; the gateway started for it (pid 4242) does not listen there (refused: port_taken)', portTaken],
    ['a refusal worded otherwise', 'request withheld: port 18787 belongs to someone else (refused: port_taken)', portTaken],
    // the preview of an item on a share whose server went away
    ['a preview of an item whose volume did not answer', 'Failed to read metadata: the volume did not answer (refused: no_answer)', 'The volume holding the item did not answer.'],
    // the words alone are the native half's, not a code
    ['the words without the code', 'port 18787 is held by another program; the service launched for it (pid 4242) does not listen there', 'port 18787 is held by another program; the service launched for it (pid 4242) does not listen there'],
    ['a code the page has no words for', 'request withheld (refused: something_new)', 'request withheld (refused: something_new)'],
  ])('a refused %s', (_label, text, shown) => {
    setBridge(bridgeWith({}, {}))
    expect(failureText(new Error(text), 'fallback')).toBe(shown)
    expect(opErrorText({ error: text }, text)).toBe(shown)
  })

  // an item of several chosen that would not go is named beside the cause the record gives
  it.each([
    ['a denial', { errorCode: 'io_failed', errorReason: 'access_denied', error: 'Failed to permanently delete: Operation not permitted (os error 1)', errorParams: { path: '/t/b.txt' } }, 'Access was denied. (/t/b.txt)'],
    ['a cause told only by its number', { errorCode: 'io_failed', error: 'Failed to permanently delete: Read-only file system (os error 30)', errorParams: { path: '/t/ro/x' } }, 'The volume is read-only. (/t/ro/x)'],
    ['a number with no words of the page', { errorCode: 'io_failed', error: 'Failed to move to Recycle Bin: Invalid cross-device link (os error 18)', errorParams: { path: '/t/c' } }, 'The operation failed. (/t/c)'],
    ['no cause at all', { errorCode: 'io_failed', error: 'Failed to move to Recycle Bin: the Trash said no', errorParams: { path: '/t/d' } }, 'The operation failed. (/t/d)'],
    ['a record that names no item', { errorCode: 'io_failed', errorReason: 'access_denied', error: 'Failed to permanently delete: Operation not permitted (os error 1)' }, 'Access was denied.'],
    ['a path given to another code', { errorCode: 'name_exists', errorParams: { name: 'a', path: '/t/a' }, error: "'a' already exists" }, '“a” already exists.'],
  ])('a failed delete: %s', (_label, record, shown) => {
    setBridge(bridgeWith({ '1': 'access_denied', '30': 'read_only' }, {}))
    expect(opErrorText({ ok: false, ...record }, 'fallback')).toBe(shown)
  })

  it('a bridge that hands over no table keeps the system\'s text', () => {
    setBridge(bridgeWith(undefined))
    expect(failureText(new Error('x (os error 30)'), 'fallback')).toBe('x (os error 30)')
    expect(failureText(new Error('Path does not exist: /x'), 'fallback')).toBe('Path does not exist: /x')
    expect(failureText(new Error(''), 'fallback')).toBe('fallback')
  })

  it.each([
    ['a coded answer wins over its text', { errorCode: 'tool_disabled', errorParams: { name: 'Kate' }, error: 'IDE disabled in Settings: kate' }, '“Kate” is turned off in Settings.'],
    ['a program that would not start says why', { errorCode: 'launch_failed', errorParams: { name: 'Kate' }, error: 'Failed to launch IDE: Permission denied (os error 13)', errorReason: 'access_denied' }, '“Kate” could not be started. Access was denied.'],
    ['and without a cause, only that', { errorCode: 'launch_failed', errorParams: { name: 'Kate' }, error: 'Failed to launch IDE: Exec format error (os error 8)' }, '“Kate” could not be started.'],
    ['the named cause of a record', { errorCode: null, errorReason: 'read_only', error: 'Cannot restore /t/a: Read-only file system (os error 30)' }, 'The volume is read-only.'],
    ['a taken place names the item', { errorCode: 'name_exists', errorParams: { name: 'a.txt' }, error: 'Cannot restore /t/a.txt: /h/a.txt already exists' }, '“a.txt” already exists.'],
  ])('an answer record: %s', (_label, r, shown) => {
    setBridge(bridgeWith({ '13': 'access_denied', '30': 'read_only' }))
    expect(opErrorText({ ok: false, ...r }, 'fallback')).toBe(shown)
  })
})
