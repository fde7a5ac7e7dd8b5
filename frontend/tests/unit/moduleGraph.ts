// The front end's module graph, read from the sources (TypeScript files and the script blocks
// of single-file components), and the rules it must keep: no import circle, and the layers of
// frontend/ARCHITECTURE.md.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve, sep } from 'node:path'
import ts from 'typescript'
import { parse as parseSfc } from 'vue/compiler-sfc'

export interface Edge {
  /** The imported module, relative to the source root, with '/' separators. */
  to: string
  /** Only types cross it (`import type`, `export type`, or every name marked `type`): gone at run time. */
  typeOnly: boolean
  /** An `import()` expression: loaded on first use, but still a dependency. */
  dynamic: boolean
}

/** Module (relative path) -> the modules of this tree it imports. */
export type ModuleGraph = Map<string, Edge[]>

function sourceFiles(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name)
    if (statSync(p).isDirectory()) sourceFiles(p, out)
    else if (/\.(ts|vue)$/.test(name) && !name.endsWith('.d.ts')) out.push(p)
  }
  return out
}

function scriptText(file: string): string {
  const text = readFileSync(file, 'utf8')
  if (!file.endsWith('.vue')) return text
  const { descriptor } = parseSfc(text, { filename: file })
  return [descriptor.script?.content ?? '', descriptor.scriptSetup?.content ?? ''].join('\n')
}

function resolveSpecifier(fromFile: string, spec: string): string | null {
  if (!spec.startsWith('.')) return null // a package
  const base = resolve(dirname(fromFile), spec)
  for (const candidate of [base, `${base}.ts`, `${base}.vue`, join(base, 'index.ts')]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate
  }
  return null // style sheets and other assets resolve to nothing we track
}

function namedTypeOnly(elements: readonly (ts.ImportSpecifier | ts.ExportSpecifier)[]): boolean {
  return elements.length > 0 && elements.every((e) => e.isTypeOnly)
}

function importsOf(file: string): { spec: string; typeOnly: boolean; dynamic: boolean }[] {
  const src = ts.createSourceFile(file, scriptText(file), ts.ScriptTarget.Latest, true, ts.ScriptKind.TS)
  const found: { spec: string; typeOnly: boolean; dynamic: boolean }[] = []
  const visit = (node: ts.Node) => {
    if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
      const c = node.importClause
      const typeOnly =
        !!c &&
        (c.isTypeOnly ||
          (!c.name && !!c.namedBindings && ts.isNamedImports(c.namedBindings) && namedTypeOnly(c.namedBindings.elements)))
      found.push({ spec: node.moduleSpecifier.text, typeOnly, dynamic: false })
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      const typeOnly = node.isTypeOnly || (!!node.exportClause && ts.isNamedExports(node.exportClause) && namedTypeOnly(node.exportClause.elements))
      found.push({ spec: node.moduleSpecifier.text, typeOnly, dynamic: false })
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
      found.push({ spec: node.argument.literal.text, typeOnly: true, dynamic: false })
    } else if (
      ts.isCallExpression(node) &&
      node.expression.kind === ts.SyntaxKind.ImportKeyword &&
      node.arguments.length === 1 &&
      ts.isStringLiteralLike(node.arguments[0])
    ) {
      found.push({ spec: node.arguments[0].text, typeOnly: false, dynamic: true })
    }
    ts.forEachChild(node, visit)
  }
  visit(src)
  return found
}

const key = (root: string, file: string) => relative(root, file).split(sep).join('/')

/** Reads every module under `root` and what it imports from the same tree. */
export function readModuleGraph(root: string): ModuleGraph {
  const graph: ModuleGraph = new Map()
  for (const file of sourceFiles(root)) {
    const edges: Edge[] = []
    for (const imp of importsOf(file)) {
      const target = resolveSpecifier(file, imp.spec)
      if (target) edges.push({ to: key(root, target), typeOnly: imp.typeOnly, dynamic: imp.dynamic })
    }
    graph.set(key(root, file), edges)
  }
  return graph
}

/** The module that loads the views for the routes; nothing else may import a view from below. */
export const VIEW_LOADERS = 'shell/viewLoaders.ts'

/**
 * The loaders' lazy imports of the views close no circle: a view uses the shell, and the shell
 * only names the view to load on navigation. Every other lazy import counts.
 */
export const viewLoad = (from: string, e: Edge) => from === VIEW_LOADERS && e.dynamic && e.to.startsWith('views/')

/**
 * Every import circle among the run-time edges (type-only edges vanish in the build; the view
 * loads are left out), each as its path `a -> b -> … -> a`; one circle per strongly connected group.
 */
export function findCircles(graph: ModuleGraph): string[][] {
  const runtime = (m: string) => (graph.get(m) ?? []).filter((e) => !e.typeOnly && !viewLoad(m, e)).map((e) => e.to)
  // Tarjan's strongly connected components
  let next = 0
  const index = new Map<string, number>()
  const low = new Map<string, number>()
  const stack: string[] = []
  const onStack = new Set<string>()
  const groups: string[][] = []
  const connect = (v: string) => {
    index.set(v, next)
    low.set(v, next++)
    stack.push(v)
    onStack.add(v)
    for (const w of runtime(v)) {
      if (!index.has(w)) {
        connect(w)
        low.set(v, Math.min(low.get(v)!, low.get(w)!))
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!))
    }
    if (low.get(v) === index.get(v)) {
      const group: string[] = []
      let w: string
      do {
        w = stack.pop()!
        onStack.delete(w)
        group.push(w)
      } while (w !== v)
      if (group.length > 1 || runtime(v).includes(v)) groups.push(group)
    }
  }
  for (const m of [...graph.keys()].sort()) if (!index.has(m)) connect(m)
  // the shortest way round each group from its first module, for the message
  return groups.map((group) => {
    const inGroup = new Set(group)
    const start = [...group].sort()[0]
    const before = new Map<string, string>()
    const queue = [start]
    while (queue.length) {
      const here = queue.shift()!
      for (const w of runtime(here)) {
        if (w === start) {
          const path = [start]
          for (let at = here; at !== start; at = before.get(at)!) path.splice(1, 0, at)
          return [...path, start]
        }
        if (inGroup.has(w) && !before.has(w)) {
          before.set(w, here)
          queue.push(w)
        }
      }
    }
    return [...group, group[0]]
  })
}

/** One layer rule: imports from modules matching `from` to modules matching `to` are refused. */
export interface LayerRule {
  name: string
  from: (module: string) => boolean
  to: (module: string) => boolean
  /** Only run-time imports break the rule (a type may cross). */
  runtimeOnly?: boolean
}

export const LAYER_RULES: LayerRule[] = [
  {
    name: 'views reach the native half through the api/ clients, never the bridge',
    from: (m) => m.startsWith('views/'),
    to: (m) => m.startsWith('bridge/'),
  },
  {
    name: 'nothing below the views imports from them (the view loaders only load them)',
    from: (m) => !m.startsWith('views/') && m !== VIEW_LOADERS,
    to: (m) => m.startsWith('views/'),
  },
  {
    name: 'the api/ clients stand on the bridge alone',
    from: (m) => m.startsWith('api/'),
    to: (m) => !m.startsWith('api/') && !m.startsWith('bridge/'),
    runtimeOnly: true,
  },
  {
    name: 'the bridge knows no view, client or store',
    from: (m) => m === 'bridge/invoke.ts' || m === 'bridge/pluginOps.ts',
    to: (m) => !m.startsWith('bridge/'),
  },
]

/** Every import that breaks a rule, as `rule: from -> to`. */
export function layerBreaches(graph: ModuleGraph, rules: LayerRule[] = LAYER_RULES): string[] {
  const out: string[] = []
  for (const [from, edges] of graph) {
    for (const e of edges) {
      for (const r of rules) {
        if (r.runtimeOnly && e.typeOnly) continue
        if (r.from(from) && r.to(e.to)) out.push(`${r.name}: ${from} -> ${e.to}`)
      }
    }
  }
  return out.sort()
}
