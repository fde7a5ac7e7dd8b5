// The front end's module graph keeps its shape: no import circle, and views reach the native
// half only through the api/ clients (frontend/ARCHITECTURE.md). The same checks are run on a
// small planted tree, so a check that has gone blind fails too.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import pkg from '../../package.json'
import { findCircles, layerBreaches, readModuleGraph } from './moduleGraph'

const SRC = resolve(__dirname, '../../src')

describe('the front end as it is', () => {
  const graph = readModuleGraph(SRC)

  it('is read whole: every module, with the seam and its fallback', () => {
    expect(graph.size).toBeGreaterThan(150)
    expect(graph.get('main.ts')?.map((e) => e.to)).toContain('bridge/fakeLoader.ts')
    expect(graph.get('bridge/fakeLoader.ts')).toContainEqual({ to: 'bridge/fake.ts', typeOnly: false, dynamic: true })
  })

  it('has no import circle', () => {
    expect(findCircles(graph).map((c) => c.join(' -> '))).toEqual([])
  })

  it('keeps its layers', () => {
    expect(layerBreaches(graph)).toEqual([])
  })

  it('imports every package it depends on', () => {
    const used = new Set<string>()
    const pattern = /from '([^'./][^']*)'|import '([^'./][^']*)'|import\('([^'./][^']*)'\)/g
    for (const file of graph.keys()) {
      const text = readFileSync(join(SRC, file), 'utf8')
      for (const m of text.matchAll(pattern)) {
        const spec = m[1] ?? m[2] ?? m[3]
        used.add(spec.startsWith('@') ? spec.split('/').slice(0, 2).join('/') : spec.split('/')[0])
      }
    }
    expect(Object.keys(pkg.dependencies).filter((d) => !used.has(d))).toEqual([])
  })
})

describe('the checks on a planted tree', () => {
  const root = mkdtempSync(join(tmpdir(), 'vlr-graph-'))
  afterAll(() => rmSync(root, { recursive: true, force: true }))
  const plant = (files: Record<string, string>) => {
    const dir = mkdtempSync(join(root, 't-'))
    for (const [name, text] of Object.entries(files)) {
      mkdirSync(dirname(join(dir, name)), { recursive: true })
      writeFileSync(join(dir, name), text)
    }
    return readModuleGraph(dir)
  }

  it.each([
    [
      'through a lazy import and a component',
      {
        'bridge/invoke.ts': "export const x = () => import('./fake')\n",
        'bridge/fake.ts': "import { y } from '../api/ai'\nexport const f = y\n",
        'api/ai.ts': "import { x } from '../bridge/invoke'\nexport const y = x\n",
        'views/A.vue': "<script setup lang=\"ts\">\nimport { y } from '../api/ai'\n</script>\n<template><p /></template>\n",
      },
      [['api/ai.ts', 'bridge/invoke.ts', 'bridge/fake.ts', 'api/ai.ts']],
    ],
    ['of a module importing itself', { 'a.ts': "export * from './a'\n" }, [['a.ts', 'a.ts']]],
    [
      'through any lazy load of a view but the view loaders\'',
      {
        'shell/viewLoaders.ts': "export const v = () => import('../views/V.vue')\n",
        'shell/other.ts': "export const w = () => import('../views/W.vue')\n",
        'views/V.vue': "<script setup lang=\"ts\">\nimport { v } from '../shell/viewLoaders'\n</script>\n",
        'views/W.vue': "<script setup lang=\"ts\">\nimport { w } from '../shell/other'\n</script>\n",
      },
      [['shell/other.ts', 'views/W.vue', 'shell/other.ts']],
    ],
    [
      'not through types alone',
      {
        'a.ts': "import type { B } from './b'\nexport type A = B\n",
        'b.ts': "import { type A } from './a'\nexport type B = A | 1\n",
        'c.ts': "export type { A } from './a'\nexport type D = import('./c').D\n",
      },
      [],
    ],
  ])('finds a circle %s', (_what, files, circles) => {
    expect(findCircles(plant(files))).toEqual(circles)
  })

  it('names every import across a layer', () => {
    const graph = plant({
      'bridge/invoke.ts': "import { toast } from '../services/toasts'\nexport const invoke = toast\n",
      'services/toasts.ts': 'export const toast = 1\n',
      'views/P/P.vue': "<script lang=\"ts\">\nimport { invoke } from '../../bridge/invoke'\n</script>\n<script setup lang=\"ts\">\nimport type { M } from './model'\n</script>\n",
      'views/P/model.ts': 'export type M = 1\n',
      'palette/tools.ts': "import type { M } from '../views/P/model'\n",
      'shell/viewLoaders.ts': "export const P = () => import('../views/P/P.vue')\n",
      'shell/routes.ts': "export const P = () => import('../views/P/P.vue')\n",
      'api/p.ts': "import type { M } from '../views/P/model'\nimport { toast } from '../services/toasts'\n",
    })
    expect(layerBreaches(graph)).toEqual([
      'nothing below the views imports from them (the view loaders only load them): api/p.ts -> views/P/model.ts',
      'nothing below the views imports from them (the view loaders only load them): palette/tools.ts -> views/P/model.ts',
      'nothing below the views imports from them (the view loaders only load them): shell/routes.ts -> views/P/P.vue',
      'the api/ clients stand on the bridge alone: api/p.ts -> services/toasts.ts',
      'the bridge knows no view, client or store: bridge/invoke.ts -> services/toasts.ts',
      'views reach the native half through the api/ clients, never the bridge: views/P/P.vue -> bridge/invoke.ts',
    ])
  })
})
