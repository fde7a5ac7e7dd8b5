// What the shortcuts section shows: chords held by more than one function and
// bindings shadowed by an earlier registration of the same chord.
import { chordDisplay, chordLabel, effectiveBindings, functionIdOf, type Chord, type KeyLike, type Overrides } from '../../shortcuts/registry'

export interface ChordReport {
  /** Chord labels two or more functions hold. */
  conflicts: string[]
  /** Binding id -> the id of the earlier binding that holds its chord. */
  blockedBy: Record<string, string>
}

export function chordReport(overrides: Overrides, mac = false): ChordReport {
  const first = new Map<string, { id: string; owner: string }>()
  const owners = new Map<string, Set<string>>()
  const blockedBy: Record<string, string> = {}
  for (const bd of effectiveBindings(overrides)) {
    const d = chordDisplay(bd.chord)
    const owner = functionIdOf(bd.id) ?? bd.id.split('#')[0]
    const seen = first.get(d)
    if (seen) blockedBy[bd.id] = seen.id
    else first.set(d, { id: bd.id, owner })
    owners.set(d, (owners.get(d) ?? new Set()).add(owner))
  }
  const conflicts = [...owners.entries()]
    .filter(([, o]) => o.size > 1)
    .map(([d]) => chordLabel(effectiveBindings(overrides).find((b) => chordDisplay(b.chord) === d)!.chord, mac))
  return { conflicts, blockedBy }
}

/** The id a function's n-th chord is registered under. */
export function bindingIdOf(functionId: string, index: number, overrides: Overrides): string {
  const list = effectiveBindings(overrides).filter((b) => (functionIdOf(b.id) ?? b.id.split('#')[0]) === functionId)
  return list[index]?.id ?? functionId
}

const MODIFIER_KEYS = new Set(['control', 'shift', 'alt', 'meta', 'altgraph', 'capslock', 'os', 'dead', 'unidentified', 'process'])

/** The chord a key press makes while recording, or null for a press that makes none. */
export function chordFromEvent(e: KeyLike, mac: boolean, key: string): Chord | null {
  if (!key || MODIFIER_KEYS.has(key) || e.isComposing) return null
  const c: Chord = { key }
  if (mac ? e.metaKey : e.ctrlKey) c.ctrl = true
  if (e.shiftKey) c.shift = true
  if (e.altKey) c.alt = true
  if (mac ? e.ctrlKey : e.metaKey) c.meta = true
  return c
}
