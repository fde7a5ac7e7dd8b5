// The search palette's tools source: the tool gateway's tools and their capabilities,
// and what activating a tool does as the palette configuration says.
import { invoke } from '../bridge/invoke'
import type { RawContributions } from '../shell/contributions'
import { isDestructiveBlocked, readCapabilities, readTools, type Capability, type Tool } from '../api/toolRuntime'
import { RankCache } from './score'
import { PER_SOURCE, type SearchContext, type SourceResult } from './sources'

type Rec = Record<string, unknown>
const isRec = (v: unknown): v is Rec => !!v && typeof v === 'object' && !Array.isArray(v)

export type ToolAction = { enter: 'navigate' } | { enter: 'callCapability'; capabilityId: string; arguments: Rec }

export interface PaletteConfig {
  schemaVersion: number
  toolActions: Record<string, ToolAction>
}

export const emptyPaletteConfig = (): PaletteConfig => ({ schemaVersion: 1, toolActions: {} })

/**
 * The palette configuration as the palette uses it: `schemaVersion` a number (else 1) and
 * `toolActions` a map of tool id to action. An action calls a capability only when its `enter`
 * is "callCapability" and it names one; anything else navigates. Arguments that are not an
 * object are sent as an empty object.
 */
export function readPaletteConfig(v: unknown): PaletteConfig {
  const r = isRec(v) ? v : {}
  const schemaVersion = typeof r.schemaVersion === 'number' && Number.isFinite(r.schemaVersion) ? r.schemaVersion : 1
  const toolActions: Record<string, ToolAction> = {}
  if (isRec(r.toolActions)) {
    for (const [id, raw] of Object.entries(r.toolActions)) {
      const a = isRec(raw) ? raw : {}
      if (a.enter === 'callCapability' && typeof a.capabilityId === 'string' && a.capabilityId !== '') {
        toolActions[id] = { enter: 'callCapability', capabilityId: a.capabilityId, arguments: isRec(a.arguments) ? a.arguments : {} }
      } else {
        toolActions[id] = { enter: 'navigate' }
      }
    }
  }
  return { schemaVersion, toolActions }
}

let configFlight: Promise<PaletteConfig> | null = null

/** Read once and kept; a failed read counts as the empty configuration and is tried again next time. */
export function paletteConfig(): Promise<PaletteConfig> {
  if (!configFlight) {
    configFlight = invoke('palette_get_config').then(readPaletteConfig, () => {
      configFlight = null
      return emptyPaletteConfig()
    })
  }
  return configFlight
}

/** Test hook: forget the kept configuration. */
export function forgetPaletteConfig(): void {
  configFlight = null
}

/** The route of the tool-runtime page a feature pack contributes, or null when none does. */
export function toolRuntimePage(c: RawContributions): string | null {
  for (const raw of c.extensionsSections) {
    if (isRec(raw) && raw.entry === 'builtin:tool-runtime' && typeof raw.id === 'string' && raw.id) return `/extensions/${raw.id}`
  }
  for (const raw of c.routes) {
    if (isRec(raw) && raw.entry === 'builtin:tool-runtime' && typeof raw.path === 'string' && raw.path) return raw.path
  }
  return null
}

/** Whether a refused call was refused for being destructive (never when permission was denied). */
export function isDestructiveRefusal(err: unknown): boolean {
  if (isRec(err) && !(err instanceof Error)) {
    if (err.errorType === 'permission_denied') return false
    if (err.errorType === 'destructive_blocked') return !JSON.stringify(err).includes('permission_denied')
  }
  let text: string
  if (err instanceof Error) text = err.message
  else if (typeof err === 'string') text = err
  else {
    try {
      text = JSON.stringify(err) ?? String(err)
    } catch {
      text = String(err)
    }
  }
  return isDestructiveBlocked(text)
}

/**
 * The gateway's tools and, once asked for, every tool's capabilities; one catalogue per palette
 * opening. A tool whose capabilities cannot be listed offers none.
 */
export class ToolCatalogue {
  private toolsFlight: Promise<Tool[]> | null = null
  private caps = new Map<string, Promise<Capability[] | null>>()
  private allFlight: Promise<(Capability[] | null)[]> | null = null

  /** How many capability lists are asked for at once. */
  static readonly PARALLEL = 6

  tools(): Promise<Tool[]> {
    if (!this.toolsFlight) {
      this.toolsFlight = invoke('tool_runtime_list_tools', {}).then(readTools)
      this.toolsFlight.catch(() => (this.toolsFlight = null))
    }
    return this.toolsFlight
  }

  /** Every tool's capabilities (null for a tool whose list failed), in the order of the tools. */
  allCapabilities(tools: Tool[]): Promise<(Capability[] | null)[]> {
    if (!this.allFlight) {
      const out: (Capability[] | null)[] = new Array(tools.length).fill(null)
      let next = 0
      const worker = async () => {
        while (next < tools.length) {
          const i = next++
          out[i] = await this.capabilities(tools[i].id)
        }
      }
      this.allFlight = Promise.all(Array.from({ length: Math.min(ToolCatalogue.PARALLEL, tools.length) }, worker)).then(() => out)
    }
    return this.allFlight
  }

  /** The tool's capabilities, or null when they cannot be listed. */
  capabilities(toolId: string): Promise<Capability[] | null> {
    let p = this.caps.get(toolId)
    if (!p) {
      p = invoke('tool_runtime_list_capabilities', { toolId, refresh: false }).then(readCapabilities, () => null)
      this.caps.set(toolId, p)
    }
    return p
  }
}

export interface ToolOps {
  /** Shows the tool-runtime page for a tool, and for one of its capabilities when given. */
  open: (toolId: string, capabilityId?: string) => unknown
  /** Runs a tool's configured capability. */
  call: (tool: Tool, action: Extract<ToolAction, { enter: 'callCapability' }>) => unknown
}

interface ToolEntry {
  tool: Tool
  cap: Capability | null
  name: string
}

/**
 * Tools and capabilities matched by name, best first; without a query the tools alone. With a
 * query the tools answer at once and `later` receives the rows with the capabilities once every
 * tool's list has been read (they are read once per catalogue).
 */
export async function searchTools(
  ctx: SearchContext,
  catalogue: ToolCatalogue,
  config: () => Promise<PaletteConfig>,
  ops: ToolOps,
  later?: (r: SourceResult) => void,
): Promise<SourceResult | null> {
  const tools = await catalogue.tools()
  const cfg = await config()
  const q = ctx.query.trim()
  const rowsOf = (entries: readonly ToolEntry[]): SourceResult => ({ status: 'ready', rows: entries.slice(0, PER_SOURCE).map((e) => toolRow(e, cfg, ops)) })
  const toolEntries = entriesOf(tools)
  if (!q) return rowsOf(toolRank.match(toolEntries, ctx, PER_SOURCE))
  const withCaps = catalogue.allCapabilities(tools).then((lists) => rowsOf(capRank.rank(entriesWithCaps(tools, lists), q, ctx.fuzzy, ctx.collator, PER_SOURCE, ctx.textKey)))
  if (!later) return ctx.stale() ? null : withCaps
  void withCaps.then((r) => {
    if (!ctx.stale()) later(r)
  })
  return rowsOf(toolRank.rank(toolEntries, q, ctx.fuzzy, ctx.collator, PER_SOURCE, ctx.textKey))
}

// The entries are built once per list read, so that their kept texts serve every query.
const toolEntryLists = new WeakMap<Tool[], ToolEntry[]>()
const capEntryLists = new WeakMap<(Capability[] | null)[], ToolEntry[]>()
function entriesOf(tools: Tool[]): ToolEntry[] {
  let list = toolEntryLists.get(tools)
  if (!list) toolEntryLists.set(tools, (list = tools.map((tool) => ({ tool, cap: null, name: tool.name }))))
  return list
}
function entriesWithCaps(tools: Tool[], lists: (Capability[] | null)[]): ToolEntry[] {
  let list = capEntryLists.get(lists)
  if (!list) {
    list = [...entriesOf(tools)]
    tools.forEach((tool, i) => {
      for (const cap of lists[i] ?? []) list!.push({ tool, cap, name: cap.name })
    })
    capEntryLists.set(lists, list)
  }
  return list
}

const entryTexts = (e: ToolEntry) => [e.name]
const entryName = (e: ToolEntry) => e.name
const toolRank = new RankCache<ToolEntry>(entryTexts, entryName)
const capRank = new RankCache<ToolEntry>(entryTexts, entryName)

function toolRow({ tool, cap, name }: ToolEntry, cfg: PaletteConfig, ops: ToolOps) {
  if (cap) return { key: `cap:${tool.id}/${cap.capabilityId}`, title: name, subtitle: tool.name, run: () => ops.open(tool.id, cap.capabilityId) }
  return {
    key: `tool:${tool.id}`,
    title: name,
    subtitle: tool.description || tool.id,
    run: () => {
      const action = cfg.toolActions[tool.id]
      return action?.enter === 'callCapability' ? ops.call(tool, action) : ops.open(tool.id)
    },
  }
}

export type CallOutcome = 'executed' | 'missing' | 'destructive' | 'failed'

/**
 * Calls a tool's configured capability (executed, never allowed to be destructive). Answers
 * "missing" when the tool no longer lists it, without calling.
 */
export async function callConfiguredCapability(catalogue: ToolCatalogue, toolId: string, action: Extract<ToolAction, { enter: 'callCapability' }>): Promise<CallOutcome> {
  const caps = await catalogue.capabilities(toolId)
  if (!caps?.some((c) => c.capabilityId === action.capabilityId)) return 'missing'
  try {
    await invoke('tool_runtime_call_capability', {
      toolId,
      capabilityId: action.capabilityId,
      arguments: action.arguments,
      execute: true,
      allowDestructive: false,
    })
    return 'executed'
  } catch (err) {
    return isDestructiveRefusal(err) ? 'destructive' : 'failed'
  }
}
