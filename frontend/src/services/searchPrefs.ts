// Search palette defaults kept in page storage, as the palette reads them.
export const PALETTE_SCOPES = ['commands', 'files', 'projects', 'workgroups', 'tools', 'bookmarks', 'knowledge', 'extensions'] as const
export const SCOPES_KEY = 'vlr.searchPaletteScopes'
export const FUZZY_KEY = 'vlr.searchPaletteFuzzy'

export function readScopes(text: string | null): string[] {
  try {
    const v = text ? JSON.parse(text) : null
    const list = Array.isArray(v) ? PALETTE_SCOPES.filter((s) => v.includes(s)) : []
    return list.length ? list : [...PALETTE_SCOPES]
  } catch {
    return [...PALETTE_SCOPES]
  }
}

/** Toggles one scope; turning off the last one turns every scope on. Answers the list and what to store (null: remove). */
export function toggleScope(active: string[], scope: string): { active: string[]; stored: string | null } {
  let next = active.includes(scope) ? active.filter((s) => s !== scope) : [...active, scope]
  if (!next.length) next = [...PALETTE_SCOPES]
  next = PALETTE_SCOPES.filter((s) => next.includes(s))
  return { active: next, stored: next.length === PALETTE_SCOPES.length ? null : JSON.stringify(next) }
}
