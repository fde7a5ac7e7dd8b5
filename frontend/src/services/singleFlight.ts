/** Joins concurrent calls into one; remembers a success, forgets a failure. */
export function singleFlight<T>(load: () => Promise<T>, opts: { keep?: boolean } = {}) {
  const keep = opts.keep ?? true
  let pending: Promise<T> | null = null
  let value: { v: T } | null = null
  return {
    get(): Promise<T> {
      if (value) return Promise.resolve(value.v)
      if (pending) return pending
      const p = load().then(
        (v) => {
          if (pending === p) {
            pending = null
            if (keep) value = { v }
          }
          return v
        },
        (err) => {
          if (pending === p) pending = null
          throw err
        },
      )
      pending = p
      return p
    },
    set(v: T) {
      value = { v }
      pending = null
    },
    peek(): T | undefined {
      return value?.v
    },
    forget() {
      value = null
      pending = null
    },
  }
}
