// The fake bridge answers as the native side does, in shape: each command below runs on the fake
// and as build/vlr-call on the same folders, and the two answers must agree key by key and kind
// by kind (a text, a number, a record, a list; null stands for "nothing" beside any kind). A key
// only the fake answers, a kind the native side never gives, or a coded failure the fake leaves
// out would let the page's tests pass on answers the real window never sees.
import { spawnSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { createFakeBridge } from '../../src/bridge/fake'
import type { FakeFsEntry } from '../../src/bridge/fixtures'

// vitest runs in frontend/, beside the C++ build folder
const VLR_CALL = resolve(process.cwd(), '..', 'build', 'vlr-call')

const home = mkdtempSync(join(tmpdir(), 'vlr-shapes-'))
afterAll(() => rmSync(home, { recursive: true, force: true }))
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'cfg'), XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache') }

// the same small tree on disk and in the fake's file system
const R = join(home, 'r')
const tree: Record<string, FakeFsEntry[]> = {
  [R]: [{ name: 'docs', kind: 'dir' }, { name: 'out', kind: 'dir' }],
  [`${R}/docs`]: [{ name: 'a.txt', kind: 'file', size: 3 }, { name: 'b.txt', kind: 'file', size: 3 }],
  [`${R}/out`]: [],
}
for (const [dir, entries] of Object.entries(tree)) {
  mkdirSync(dir, { recursive: true })
  for (const e of entries) if (e.kind === 'file') writeFileSync(join(dir, e.name), 'hi\n')
}

type Outcome = { ok: true; value: unknown } | { ok: false; error: string }

function native(name: string, args: Record<string, unknown>): Outcome {
  const r = spawnSync(VLR_CALL, [name, JSON.stringify(args)], { env, encoding: 'utf8', timeout: 30_000 })
  if (r.error) throw r.error
  if (r.status !== 0) return { ok: false, error: r.stderr.trim() }
  return { ok: true, value: JSON.parse(r.stdout) }
}

const kindOf = (v: unknown) => (v === null ? 'null' : Array.isArray(v) ? 'list' : typeof v === 'object' ? 'record' : typeof v)
// keys the page words a failure by: where the native side gives them, the fake must too
const CODED = ['errorCode', 'errorParams']

/** Where the fake's answer differs in shape from the native one, one line each. */
export function shapeDifferences(fake: unknown, real: unknown, at = ''): string[] {
  const f = kindOf(fake)
  const n = kindOf(real)
  if (f === 'null' || n === 'null') return []
  if (f !== n) return [`${at || '(answer)'}: the fake answers a ${f}, the native side a ${n}`]
  if (f === 'list') {
    const [a, b] = [fake as unknown[], real as unknown[]]
    return a.length && b.length ? shapeDifferences(a[0], b[0], `${at}[0]`) : []
  }
  if (f !== 'record') return []
  const [a, b] = [fake as Record<string, unknown>, real as Record<string, unknown>]
  const out: string[] = []
  for (const k of Object.keys(a)) {
    if (!(k in b)) out.push(`${at}.${k}: only the fake answers it`)
    else out.push(...shapeDifferences(a[k], b[k], `${at}.${k}`))
  }
  for (const k of CODED) if (k in b && !(k in a) && b.ok !== true && b.success !== true) out.push(`${at}.${k}: the native failure carries it, the fake's does not`)
  return out
}

// Commands in order (later ones see what earlier ones did, on both sides).
const CASES: [string, Record<string, unknown>][] = [
  ['health_get', {}],
  ['app_update_status', {}],
  ['settings_get', {}],
  ['settings_schema_get', {}],
  ['platform_capabilities', {}],
  ['provider_gateway_status', {}],
  ['provider_backends', {}],
  ['knowledge_service_status', {}],
  ['tool_runtime_get_config', {}],
  ['tool_runtime_gateway_status', {}],
  ['discovery_status', {}],
  ['favorites_os_hook_status', {}],
  ['managed_dependency_list', {}],
  ['ai_addon_status', {}],
  ['ai_providers_list', {}],
  ['ai_skills_library_get', {}],
  ['navigator_user_folders', {}],
  ['navigator_list', { path: `${R}/docs` }],
  ['navigator_stat', { path: `${R}/docs/a.txt` }],
  ['navigator_stat', { path: `${R}/docs` }],
  ['navigator_search', { path: R, query: 'a' }],
  ['navigator_drill_list', { path: R, depth: 2, limit: 100 }],
  ['preview_load', { path: `${R}/docs/a.txt` }],
  ['file_ops_fingerprints', { paths: [`${R}/docs/a.txt`] }],
  ['file_ops_can_recycle', { paths: [`${R}/docs/a.txt`] }],
  ['file_ops_name_exists', { destDir: `${R}/docs`, name: 'a.txt' }],
  ['file_ops_name_conflict_info', { destDir: `${R}/out`, source: `${R}/docs/a.txt` }],
  ['file_ops_copy', { sources: [`${R}/docs/b.txt`], destDir: `${R}/out` }],
  ['file_ops_move', { sources: [`${R}/out/b.txt`], destDir: R }],
  ['file_ops_rename', { path: `${R}/b.txt`, newName: 'c.txt' }],
  ['file_ops_create_dir', { parent: R, name: 'made' }],
  ['file_ops_create_file', { parent: R, name: 'made.txt' }],
  ['file_ops_delete', { paths: [`${R}/c.txt`] }],
  ['file_ops_recycle_list', {}],
  ['file_ops_delete_permanent', { paths: [`${R}/made.txt`] }],
  ['file_ops_copy', { sources: [`${R}/missing`], destDir: `${R}/out` }],
  ['archive_compress_zip', { paths: [`${R}/docs`], destZip: null }],
  ['open_path_default', { path: `${R}/missing` }],
  ['ide_open_path', { ideId: 'vscode', path: `${R}/missing` }],
  ['open_in_terminal', { path: `${R}/missing`, terminalId: null, elevated: false }],
  ['visit_stats_record', { path: R, isDir: true }],
  ['visit_stats_get', {}],
  ['favorites_get', {}],
  ['work_groups_get', {}],
  ['projects_workspace_create', { displayName: 'Atlas' }],
  ['projects_workspace_list', {}],
  ['projects_workspace_member_add', { slug: 'Atlas', targetPath: `${R}/docs` }],
  ['projects_workspace_member_list', { slug: 'Atlas' }],
  ['projects_workspace_context_get', { slug: 'Atlas' }],
  ['projects_workspace_context_set', { slug: 'Atlas', content: 'notes' }],
  ['projects_workspace_rename', { slug: 'Atlas', displayName: 'Atlas two' }],
  ['projects_workspace_copy', { slug: 'Atlas' }],
  ['projects_workspace_member_remove', { slug: 'Atlas', name: 'docs' }],
  ['projects_resolve_open_path', { path: `${R}/docs` }],
  ['work_groups_create', { name: 'Reading', liveOpenState: { tabGroups: [[{ id: 't1', name: 'docs', path: `${R}/docs`, type: 'directory' }]], currentTabGroupIndex: 0, currentTabIndex: 0 } }],
  ['ai_agent_targets_list', {}],
  ['ai_mcp_catalog_list', {}],
  ['deps_probe_get', {}],
  ['extension_host_list_contributions', {}],
  ['shortcuts_overrides_get', {}],
  ['palette_get_config', {}],
  ['navigator_list_drives', {}],
  ['navigator_shell_places', {}],
  ['navigator_network_shares', {}],
  ['navigator_parent', { path: `${R}/docs` }],
  ['navigator_disk_space', { path: R }],
  ['folder_view_save', { path: R, view: { viewMode: 'details' } }],
  ['folder_view_load', { path: R }],
  ['folder_view_count', {}],
  ['file_ops_new_templates', {}],
  ['file_ops_clipboard_get', {}],
  ['terminal_list_apps', {}],
  ['ide_list_apps', {}],
  ['discovery_estimate_count', {}],
  ['discovery_set_blacklist', { paths: [`${R}/out`] }],
  ['favorites_toggle', { path: `${R}/docs`, isDir: true }],
  ['favorites_contains', { path: `${R}/docs` }],
  ['visit_stats_remove', { path: R }],
  ['visit_stats_clear', {}],
  ['provider_list', { uri: 'dorq://root' }],
  ['archive_extract_zip', { zipPath: `${R}/docs.zip`, destDir: null }],
  ['navigator_set_attributes', { path: `${R}/docs/a.txt`, hidden: false, readonly: true }],
]

describe('the fake bridge answers in the native shape', () => {
  it('for every command of the table, on the same folders', async () => {
    const fake = createFakeBridge({ folders: structuredClone(tree) })
    const found: string[] = []
    for (const [name, args] of CASES) {
      let f: Outcome
      try {
        f = { ok: true, value: JSON.parse(await fake.invoke(name, JSON.stringify(args))) }
      } catch (e) {
        f = { ok: false, error: (e as Error).message }
      }
      const n = native(name, args)
      const where = `${name} ${JSON.stringify(args).replaceAll(home, '~')}`
      if (f.ok !== n.ok) found.push(`${where}: the fake ${f.ok ? 'answers' : `fails (${f.error})`}, the native side ${n.ok ? 'answers' : `fails (${n.error})`}`)
      else if (f.ok && n.ok) found.push(...shapeDifferences(f.value, n.value).map((d) => `${where} ${d}`))
    }
    expect(found).toEqual([])
  }, 60_000)

  it('tells each kind of difference', () => {
    expect(shapeDifferences({ a: 1, b: 'x', c: null }, { a: 2, b: 'y', c: { d: 1 }, e: true })).toEqual([])
    expect(shapeDifferences({ a: 'x', b: 1 }, { a: { key: 'x' } })).toEqual(['.a: the fake answers a string, the native side a record', '.b: only the fake answers it'])
    expect(shapeDifferences([{ k: ['x'] }], [{ k: [{ key: 'x' }] }])).toEqual(['[0].k[0]: the fake answers a string, the native side a record'])
    expect(shapeDifferences({ success: false, error: 'gone' }, { success: false, error: 'gone', errorCode: 'path_missing', errorParams: {} })).toEqual([
      ".errorCode: the native failure carries it, the fake's does not",
      ".errorParams: the native failure carries it, the fake's does not",
    ])
    expect(shapeDifferences({ success: true }, { success: true, errorCode: null })).toEqual([])
  })
})
