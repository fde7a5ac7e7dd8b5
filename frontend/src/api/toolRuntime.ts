// The tool runtime's records and rules, and its client: one function per native command
// (answers come back raw, for the readers below).
import { invoke } from '../bridge/invoke'
import { gatewayDownReasonOf, type GatewayDetailForms, type GatewayDownReason } from './managedDependency'

export const DEFAULT_GATEWAY_URL = 'http://127.0.0.1:18778'
export const PACK_ID = 'dorq.tool-runtime'

export interface GatewayStatus {
  reachable: boolean
  version: string
  detail: string
}
export interface ToolRuntimeConfig {
  baseUrl: string
  preferAttach: boolean
  autoStartSidecar: boolean
}
export interface Tool {
  id: string
  name: string
  kind: string
  description: string
  status: string
}
export type Risk = string
export interface Capability {
  capabilityId: string
  name: string
  description: string
  risk: Risk
  inputSchema: Record<string, unknown> | null
}
export interface ManagedState {
  managed: boolean
  baseUrl: string
}

type Rec = Record<string, unknown>
const isRec = (v: unknown): v is Rec => !!v && typeof v === 'object' && !Array.isArray(v)
const text = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback)

export function readStatus(v: unknown): GatewayStatus {
  const r = isRec(v) ? v : {}
  return { reachable: r.reachable === true, version: text(r.version), detail: text(r.detail) }
}

// The fixed forms the native half writes a failed health check's detail in.
const DETAIL_FORMS: GatewayDetailForms = {
  requestFailed: /^tool-runtime gateway request failed \(.*?\): (.*)$/s,
  httpStatus: /^HTTP status (\d+)$/,
  unreadable: /^tool-runtime gateway JSON decode failed\b/,
  notReady: /^tool-runtime gateway \/health unexpected status\b/,
  noAddress: /^tool-runtime gateway base URL is empty\b/,
  taskFailed: /^tool_runtime_gateway_status worker failed\b/,
}

/** Why the gateway is not connected, by its status's detail (shown as `managedDep.down.<reason>`). */
export function unreachableReasonOf(detail: string): { reason: GatewayDownReason; status?: number } {
  return gatewayDownReasonOf(detail, DETAIL_FORMS)
}

export function readConfig(v: unknown): ToolRuntimeConfig {
  const r = isRec(v) ? v : {}
  return {
    baseUrl: text(r.baseUrl, DEFAULT_GATEWAY_URL),
    preferAttach: typeof r.preferAttach === 'boolean' ? r.preferAttach : true,
    autoStartSidecar: typeof r.autoStartSidecar === 'boolean' ? r.autoStartSidecar : false,
  }
}

export function readTools(v: unknown): Tool[] {
  const list = isRec(v) && Array.isArray(v.tools) ? v.tools : []
  const out: Tool[] = []
  for (const t of list) {
    if (!isRec(t) || typeof t.id !== 'string') continue
    out.push({ id: t.id, name: text(t.name, t.id), kind: text(t.kind, 'unknown'), description: text(t.description), status: text(t.status) })
  }
  return out
}

export function readCapabilities(v: unknown): Capability[] {
  const list = isRec(v) && Array.isArray(v.capabilities) ? v.capabilities : []
  const out: Capability[] = []
  for (const c of list) {
    if (!isRec(c)) continue
    const id = text(c.capabilityId) || text(c.name)
    if (!id) continue
    out.push({
      capabilityId: id,
      name: text(c.name, id) || id,
      description: text(c.description),
      risk: text(c.risk, 'write') || 'write',
      inputSchema: isRec(c.inputSchema) ? c.inputSchema : null,
    })
  }
  return out
}

/** Managed when a service record of the pack (by id or pack id) is in managed mode. */
export function readManaged(records: unknown): ManagedState {
  const list = Array.isArray(records) ? records : []
  for (const r of list) {
    if (!isRec(r) || (r.id !== PACK_ID && r.packId !== PACK_ID)) continue
    if (r.mode === 'managed') return { managed: true, baseUrl: text(r.baseUrl) }
  }
  return { managed: false, baseUrl: '' }
}

export function shownGatewayUrl(managed: ManagedState, config: ToolRuntimeConfig | null): string {
  if (managed.managed && managed.baseUrl) return managed.baseUrl
  return config?.baseUrl || DEFAULT_GATEWAY_URL
}

export function toolMatches(tool: Tool, filter: string): boolean {
  const f = filter.trim().toLowerCase()
  if (!f) return true
  return [tool.name, tool.id, tool.kind, tool.description].join(' ').toLowerCase().includes(f)
}

export function riskTone(risk: Risk): 'ok' | 'error' | 'muted' {
  return risk === 'read' ? 'ok' : risk === 'destructive' ? 'error' : 'muted'
}

// ---- argument form ----

export interface SchemaProperty {
  name: string
  label: string
  tooltip: string
  description: string
  kind: 'enum' | 'boolean' | 'integer' | 'number' | 'string'
  options: unknown[]
}

const SIMPLE_TYPES = ['string', 'number', 'integer', 'boolean']

function typeOf(p: Rec): string {
  const t = Array.isArray(p.type) ? p.type[0] : p.type
  return typeof t === 'string' ? t : ''
}
function isSimple(p: unknown): boolean {
  if (!isRec(p)) return false
  if (Array.isArray(p.enum) && p.enum.length > 0) return true
  return SIMPLE_TYPES.includes(typeOf(p))
}

export function schemaProperties(schema: Rec | null): Rec | null {
  return schema && isRec(schema.properties) ? schema.properties : null
}

/** JSON mode: no `properties`, or any property that is not simple. */
export function usesJsonMode(schema: Rec | null): boolean {
  const props = schemaProperties(schema)
  if (!props) return true
  return Object.values(props).some((p) => !isSimple(p))
}

export function formFields(schema: Rec | null): SchemaProperty[] {
  const props = schemaProperties(schema) ?? {}
  const required = Array.isArray(schema?.required) ? (schema!.required as unknown[]) : []
  return Object.entries(props).map(([name, raw]) => {
    const p = isRec(raw) ? raw : {}
    const title = text(p.title) || name
    const label = required.includes(name) ? `${title}*` : title
    const description = text(p.description)
    const t = typeOf(p)
    const kind: SchemaProperty['kind'] =
      Array.isArray(p.enum) && p.enum.length > 0 ? 'enum' : t === 'boolean' ? 'boolean' : t === 'integer' ? 'integer' : t === 'number' ? 'number' : 'string'
    return { name, label, tooltip: description || label, description, kind, options: Array.isArray(p.enum) ? p.enum : [] }
  })
}

/** Fills each missing property with its default; a boolean without one becomes false. */
export function withDefaults(schema: Rec | null, args: Rec): Rec {
  const out = { ...args }
  const props = schemaProperties(schema) ?? {}
  for (const [name, raw] of Object.entries(props)) {
    if (name in out || !isRec(raw)) continue
    if ('default' in raw) out[name] = raw.default
    else if (typeOf(raw) === 'boolean' && !(Array.isArray(raw.enum) && raw.enum.length)) out[name] = false
  }
  return out
}

/** The arguments a capability starts with: the navigator's selection for `path`/`paths`, then defaults. */
export function initialArguments(schema: Rec | null, selection: string[]): Rec {
  const props = schemaProperties(schema) ?? {}
  const args: Rec = {}
  if ('path' in props && selection.length) args.path = selection[0]
  if ('paths' in props && selection.length) args.paths = [...selection]
  for (const [name, raw] of Object.entries(props)) {
    if (!(name in args) && isRec(raw) && 'default' in raw) args[name] = raw.default
  }
  return args
}

/** A number field's text: removed when cleared, a number when it reads as one, else kept as text. */
export function numberFieldValue(input: string, integer: boolean): { remove: true } | { value: unknown } {
  const t = input.trim()
  if (t === '') return { remove: true }
  const n = integer ? (/^[+-]?\d+$/.test(t) ? Number.parseInt(t, 10) : Number.NaN) : Number(t)
  if (!Number.isNaN(n) && (integer || /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(t))) return { value: n }
  return { value: input }
}

/** The enum option whose text matches the chosen one (numbers stay numbers). */
export function enumValue(options: unknown[], chosen: string): unknown {
  return options.find((o) => String(o) === chosen)
}

/** JSON text for the results panes: two-space JSON, or the value as text. */
export function prettyResult(v: unknown): string {
  try {
    const s = JSON.stringify(v, null, 2)
    return s === undefined ? String(v) : s
  } catch {
    return String(v)
  }
}

// ---- running ----

export function errorMessage(err: unknown): string {
  if (err instanceof Error) return err.message
  if (typeof err === 'string') return err
  if (isRec(err) && typeof err.message === 'string') return err.message
  try {
    return JSON.stringify(err)
  } catch {
    return String(err)
  }
}

/** Whether a failed call was refused for being destructive without permission. */
export function isDestructiveBlocked(message: string): boolean {
  if (message.includes('permission_denied')) return false
  if (message.includes('destructive_blocked')) return true
  const first = message.indexOf('{')
  const last = message.lastIndexOf('}')
  if (first >= 0 && last > first) {
    try {
      const obj = JSON.parse(message.slice(first, last + 1))
      if (isRec(obj)) {
        if (obj.errorType === 'permission_denied') return false
        if (obj.errorType === 'destructive_blocked') return true
      }
    } catch {
      /* not JSON */
    }
  }
  return message.includes('destructive') || message.includes('破坏性')
}

export function isDestructive(cap: Capability, preview: unknown): boolean {
  return cap.risk === 'destructive' || (isRec(preview) && preview.risk === 'destructive')
}

export function isPackDisabled(message: string): boolean {
  return message.includes('tool_runtime_disabled')
}

export const toolRuntimeApi = {
  listTools: () => invoke<unknown>('tool_runtime_list_tools', {}),
  gatewayStatus: () => invoke<unknown>('tool_runtime_gateway_status'),
  getConfig: () => invoke<unknown>('tool_runtime_get_config'),
  setConfig: (config: Record<string, unknown>) => invoke<unknown>('tool_runtime_set_config', { config }),
  ensureGateway: () => invoke<Record<string, unknown>>('tool_runtime_ensure_gateway'),
  listCapabilities: (toolId: string | null, refresh: boolean) => invoke<unknown>('tool_runtime_list_capabilities', { toolId, refresh }),
  callCapability: (payload: Record<string, unknown>) => invoke<unknown>('tool_runtime_call_capability', payload),
}
