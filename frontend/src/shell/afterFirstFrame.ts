// The parts the first screen does not show (dialogs, the item menu, the palette, the item panes,
// the second pane, the task list) are not in the page's first script: they are one chunk
// (shell/laterParts.ts), and the palette one of its own, loaded once the first screen has
// painted, so a start compiles and runs only the code of what it shows. A part asked for before
// then (the second pane of a start in two panes, the palette's key) fetches its chunk at once.
import { defineAsyncComponent, ref, type Component } from 'vue'

type Parts = typeof import('./laterParts')

/** Set once the first screen has painted; the parts hosted after it render from then on. */
export const firstFramePainted = ref(false)

let chunk: Promise<Parts> | null = null

/** The chunk of the parts, fetched once (a failed fetch is tried again on the next ask). */
export function loadLaterParts(): Promise<Parts> {
  chunk ??= import('./laterParts').catch((err) => {
    chunk = null
    throw err
  })
  return chunk
}

/** A part of the chunk, as a component that renders once the chunk is in. */
export function laterPart<K extends keyof Parts>(name: K): Parts[K] {
  return defineAsyncComponent(() => loadLaterParts().then((m) => m[name] as Component)) as Parts[K]
}

type Palette = typeof import('../palette/CommandPanel.vue')
let paletteChunk: Promise<Palette> | null = null

/**
 * The palette's own chunk, fetched once (a failed fetch is tried again on the next ask): small, so
 * a key pressed before the later parts are in waits for it alone.
 */
export function loadPalette(): Promise<Palette> {
  paletteChunk ??= import('../palette/CommandPanel.vue').catch((err) => {
    paletteChunk = null
    throw err
  })
  return paletteChunk
}

/** The palette, as a component that renders once its chunk is in. */
export const PalettePart = defineAsyncComponent(() => loadPalette().then((m) => m.default as Component))

/** The first screen has painted: the chunks are fetched and the parts hosted after it render. */
export function markFirstFramePainted(): Promise<unknown> {
  firstFramePainted.value = true
  return Promise.all([loadLaterParts(), loadPalette()]).catch(() => undefined)
}
