// The one seam between the page and the native half. It knows nothing of the fake bridge:
// bridge/fakeLoader.ts offers that as the fallback when the page runs without the shell.

/** What the shell injects as `window.__VLR__` (and what the fake bridge imitates). */
export interface Bridge {
  invoke(name: string, argsJson: string): Promise<string>
  listen(event: string, cb: (payloadJson: string) => void): () => void
  os: string
  /** The system's error numbers that name a cause of their own: {"30": "read_only", ...}. */
  errorReasons?: Record<string, string>
  /** Failures told as a fixed text and a path, by the code the page words them by: {"Path does not exist: ": "path_missing", ...}. */
  errorTextCodes?: Record<string, string>
}

declare global {
  interface Window {
    __VLR__?: Bridge
  }
}

let bridge: Bridge | null = null
let fallback: (() => Bridge | null) | null = null

/**
 * The bridge to use when the shell injected none; asked once, on the first call. Answering
 * null leaves the page without one (every call then fails).
 */
export function setFallbackBridge(make: (() => Bridge | null) | null): void {
  fallback = make
}

export function getBridge(): Bridge {
  if (bridge) return bridge
  const made = typeof window !== 'undefined' ? (window.__VLR__ ?? fallback?.() ?? null) : null
  bridge = made ?? {
    os: '',
    invoke: () => Promise.reject(new Error('native bridge unavailable')),
    listen: () => () => {},
  }
  return bridge
}

/** Test hook: use this bridge from now on. */
export function setBridge(b: Bridge | null): void {
  bridge = b
}

function decodeError(err: unknown): unknown {
  const message = err instanceof Error ? err.message : typeof err === 'string' ? err : String(err)
  if (message.startsWith('{')) {
    try {
      return JSON.parse(message)
    } catch {
      /* plain text that happens to start with a brace */
    }
  }
  return err instanceof Error ? err : new Error(message)
}

/**
 * Calls one command (or shell operation) with one object of camelCase arguments.
 * Answers the command's JSON result; rejects with its error (an Error carrying the text,
 * or the error record for the commands whose errors are records). No retry, no time-out.
 */
export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  let text: string
  try {
    text = await getBridge().invoke(name, JSON.stringify(args ?? {}))
  } catch (err) {
    throw decodeError(err)
  }
  if (text === undefined || text === null || text === '') return null as T
  return JSON.parse(text) as T
}

/** Subscribes one native event; answers the function that ends the subscription. */
export function listen<T = unknown>(event: string, cb: (payload: T) => void): () => void {
  return getBridge().listen(event, (json: string) => {
    let payload: unknown = json
    try {
      payload = JSON.parse(json)
    } catch {
      /* keep the raw text */
    }
    cb(payload as T)
  })
}

/**
 * The system's cause named in an error text ("… (os error 30)" → "read_only"), as the native
 * half maps its error numbers for the shell's bridge; null when the text names none.
 */
export function errorReasonOf(text: string | null | undefined): string | null {
  const m = /\(os error (\d+)\)/i.exec(text ?? '')
  if (!m) return null
  const table = getBridge().errorReasons
  return (table && Object.prototype.hasOwnProperty.call(table, m[1]) && table[m[1]]) || null
}

/**
 * The cause the native half names by a code its text ends in: a request it would not send
 * ("… does not listen there (refused: port_taken)" → "port_taken"), or a step it refused once
 * the world changed under it ("… while the copy ran (refused: folder_replaced)"); null when it
 * names none. The words before it are for logs and the command line: the page says the code in
 * its own.
 */
export function refusalReasonOf(text: string | null | undefined): string | null {
  const m = /\(refused: ([a-z][a-z0-9_]*)\)/.exec(text ?? '')
  return m ? m[1] : null
}

/**
 * The system's error number in an error text ("… (os error 18)" → 18) when the shell hands over
 * its table of causes, so the page can say a number it has no words for in its own language;
 * null without a number or without the table (a text said outside the window keeps its words).
 */
export function errorNumberOf(text: string | null | undefined): number | null {
  const m = /\(os error (\d+)\)/i.exec(text ?? '')
  return m && getBridge().errorReasons ? Number(m[1]) : null
}

/**
 * The code of a failure the native half tells as a fixed text and the path it concerns
 * ("Path does not exist: /x" → "path_missing"), by the table the shell hands over; null
 * for any other text.
 */
export function errorCodeOf(text: string | null | undefined): string | null {
  return codedErrorOf(text)?.code ?? null
}

/** The same, with what the text names after its fixed form (the path it concerns). */
export function codedErrorOf(text: string | null | undefined): { code: string; subject: string } | null {
  const table = getBridge().errorTextCodes
  if (!table || !text) return null
  for (const [form, code] of Object.entries(table)) {
    if (!form || !text.startsWith(form)) continue
    // "Cannot access path: /x: Permission denied (os error 13)" names its path before the cause,
    // as does one whose cause the native half words itself ("…: the … (refused: folder_replaced)")
    const subject = text.slice(form.length).replace(/: [^:]* \((?:os error \d+|refused: [a-z][a-z0-9_]*)\)$/i, '')
    return { code, subject }
  }
  return null
}

/** The text of an error for a toast: the message of an error object, otherwise the value as text. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message
  if (err && typeof err === 'object') {
    const rec = err as Record<string, unknown>
    if (typeof rec.message === 'string') return rec.message
    try {
      return JSON.stringify(err)
    } catch {
      return String(err)
    }
  }
  return String(err)
}
