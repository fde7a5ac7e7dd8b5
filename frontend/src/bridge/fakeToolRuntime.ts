// Fake answers of the tool-runtime and knowledge-service commands: a small
// gateway with two tools and a knowledge service with one document and a vault.
type Handler = (args: Record<string, unknown>) => unknown

export const FAKE_TOOLS = [
  { id: 'files', name: 'File tools', kind: 'fs', description: 'Look at and change files', status: 'ready' },
  { id: 'notes', name: 'Notes', kind: 'text', description: 'Write short notes', status: 'ready' },
]

export const FAKE_CAPABILITIES: Record<string, unknown[]> = {
  files: [
    { capabilityId: 'stat', name: 'Stat a file', description: 'Size and kind of one file', risk: 'read', inputSchema: { type: 'object', properties: { path: { type: 'string', description: 'File to look at' } }, required: ['path'] } },
    {
      capabilityId: 'rename',
      name: 'Rename',
      description: 'Give a file a new name',
      risk: 'write',
      inputSchema: { type: 'object', properties: { path: { type: 'string' }, newName: { type: 'string', title: 'New name' }, overwrite: { type: 'boolean' } }, required: ['path', 'newName'] },
    },
    { capabilityId: 'delete', name: 'Delete', description: 'Remove a file for good', risk: 'destructive', inputSchema: { type: 'object', properties: { path: { type: 'string' } } } },
    { capabilityId: 'batch', name: 'Batch', risk: 'write', inputSchema: { type: 'object', properties: { ops: { type: 'array' } } } },
  ],
  notes: [{ capabilityId: 'add', name: 'Add a note', risk: 'write', inputSchema: { type: 'object', properties: { text: { type: 'string' }, level: { enum: ['low', 'high', 3] }, count: { type: ['integer', 'null'] } } } }],
}

export const FAKE_DOC = '# Deploy notes\n\nThe database password is [REDACTED:db_pass:0123abcd].\n\n- step one\n- step two\n'

export function createFakeToolRuntime(): Record<string, Handler> {
  let config = { baseUrl: 'http://127.0.0.1:18778', preferAttach: true, autoStartSidecar: false }
  let vaultActive = false
  const vault = () => ({ ok: true, window: vaultActive ? { active: true, expiresAt: '2026-01-01T10:00:00Z', scope: null, by: 'user' } : { active: false, expiresAt: null, scope: null, by: null }, mapExists: true })
  return {
    tool_runtime_get_config: () => config,
    tool_runtime_set_config: (a) => {
      config = { ...config, ...(a.config as object) }
      return config
    },
    tool_runtime_gateway_status: () => ({ reachable: true, detail: 'ok (streamable-http)', version: '1.3.0' }),
    tool_runtime_ensure_gateway: () => ({ pid: 0, spawned: false, reachable: true, detail: 'attached' }),
    tool_runtime_list_tools: () => ({ tools: FAKE_TOOLS }),
    tool_runtime_list_capabilities: (a) => {
      const caps = FAKE_CAPABILITIES[String(a.toolId)]
      if (!caps) throw new Error(`mcp tool error: unknown tool ${String(a.toolId)}`)
      return { capabilities: caps }
    },
    tool_runtime_call_capability: (a) => {
      if (a.capabilityId === 'delete' && a.execute === true && a.allowDestructive !== true) {
        throw new Error('mcp tool error: destructive_blocked: confirm first')
      }
      return { executed: a.execute === true, capability: a.capabilityId, arguments: a.arguments }
    },
    knowledge_service_status: () => ({ online: true, baseUrl: 'http://127.0.0.1:18790', detail: null, vaultConfigured: true, indexConfigured: true, indexRoot: '/home/demo/notes' }),
    knowledge_service_search: (a) => {
      const q = String(a.query ?? '').trim()
      if (!q) return { hits: [], refs: [], total: 0, mode: null, index: null, root: null }
      return {
        hits: [{ path: 'ops/deploy.md', title: 'Deploy notes', line: 3, lines: '3-3', score: 1.5, snippet: 'The database password is [REDACTED:db_pass:0123abcd].', refs: [] }],
        refs: [],
        total: 1,
        mode: 'bm25',
        index: { root: '/home/demo/notes', docs: 1, chunks: 2 },
        root: '/home/demo/notes',
      }
    },
    knowledge_service_read_doc: (a) => ({ ok: true, path: a.path, root: '/home/demo/notes', content: FAKE_DOC }),
    knowledge_service_vault_status: () => vault(),
    knowledge_service_unlock: (a) => {
      if (a.confirm !== true) throw new Error(JSON.stringify({ code: 'confirm_required', reason: 'unlock 必须经用户确认（confirm=true）', status: 400 }))
      vaultActive = true
      return vault()
    },
    knowledge_service_lock: () => {
      vaultActive = false
      return vault()
    },
    knowledge_service_reveal: (a) => {
      if (!vaultActive) throw new Error(JSON.stringify({ code: 'vault_locked', reason: 'unlock the vault first', status: 403 }))
      return { name: 'db', label: String(a.entry), sensitivity: 'high', masked: 'h*****2', value: 'hunter2' }
    },
    knowledge_service_copy: (a) => {
      if (!vaultActive) throw new Error(JSON.stringify({ code: 'vault_locked', reason: 'unlock the vault first', status: 403 }))
      return { name: 'db', label: String(a.entry), sensitivity: 'high', masked: 'h*****2', copied: true }
    },
  }
}
