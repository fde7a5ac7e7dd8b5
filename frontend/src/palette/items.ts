// A source's items for the search palette, made as far as a search asks for them. Kept apart
// from the ranking (score.ts): the shell builds contributed entries with it in its first script.

/**
 * A source's items, made as far as they are asked for: without a query a source shows its first
 * few, so a long list (a pack may contribute thousands of entries) is made whole only when a query
 * needs it, or in idle time ahead of one.
 */
export interface Items<T> {
  /** The first `n` items, making no more than those. */
  head(n: number): readonly T[]
  /** Every item: the same array once made, while the items stay. */
  all(): readonly T[]
}

/** Items made one by one from raw records (`make` answers null for a record left out), as far as asked. */
export class LazyItems<T> implements Items<T> {
  private readonly made: T[] = []
  /** Records before this one are read. */
  private read = 0

  constructor(
    private readonly raw: readonly unknown[],
    private readonly make: (raw: unknown) => T | null,
  ) {}

  head(n: number): readonly T[] {
    while (this.made.length < n && this.read < this.raw.length) {
      const x = this.make(this.raw[this.read++])
      if (x !== null) this.made.push(x)
    }
    return this.made.length > n ? this.made.slice(0, n) : this.made.slice()
  }

  all(): readonly T[] {
    if (this.read < this.raw.length) this.head(Number.POSITIVE_INFINITY)
    return this.made
  }
}

/** A list as items (a list already made). */
export const itemsOf = <T>(items: readonly T[] | Items<T>): Items<T> =>
  Array.isArray(items) ? { head: (n) => (items as readonly T[]).slice(0, n), all: () => items as readonly T[] } : (items as Items<T>)
