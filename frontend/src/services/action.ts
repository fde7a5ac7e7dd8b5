// The one way a view runs an action against the native half: clear the error line, run,
// and on a failure put the mapped message (api/errors.ts) in the error line, and in a toast
// where the view asks for one. `busy` is up while an action runs, `loading` while a load does.
import { ref } from 'vue'
import { errorMessage, type ErrorArea } from '../api/errors'
import { toast } from './toasts'

export interface ActionOptions {
  /** Translates the mapped message keys. */
  t: (key: string) => string
  /** Whose error codes map to messages; none shows the error's own text. */
  areas?: ErrorArea | readonly ErrorArea[] | null
  /** Also shows a failure as an error toast. */
  toast?: boolean
  /** Refuses a new action while one runs. */
  exclusive?: boolean
}

export function useActionRunner(opts: ActionOptions) {
  const error = ref('')
  const busy = ref(false)
  const loading = ref(false)

  /** Shows a failure as the runner does. */
  function fail(err: unknown): void {
    const text = errorMessage(err, opts.areas ?? null, opts.t)
    error.value = text
    if (opts.toast) toast.error(text)
  }

  /** Runs one action; answers its value, or undefined after showing the failure (or when refused). */
  async function run<T>(fn: () => Promise<T>): Promise<T | undefined> {
    if (opts.exclusive && busy.value) return undefined
    error.value = ''
    busy.value = true
    try {
      return await fn()
    } catch (err) {
      fail(err)
      return undefined
    } finally {
      busy.value = false
    }
  }

  /** Runs a load under the loading mark. */
  async function load<T>(fn: () => Promise<T>): Promise<T | undefined> {
    loading.value = true
    try {
      return await run(fn)
    } finally {
      loading.value = false
    }
  }

  return { error, busy, loading, fail, run, load }
}
