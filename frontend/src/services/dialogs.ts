// The four shared dialogs. Each answers a promise; one request of a kind is open at a time.
import { nextTick, reactive, toRaw } from 'vue'

export interface ConfirmRequest {
  title?: string
  message: string
  bullets?: string[]
  note?: string
  confirmLabel?: string
  cancelLabel?: string
  dontAskAgain?: boolean
  danger?: boolean
}
export interface ConfirmAnswer {
  confirmed: boolean
  dontAskAgain: boolean
}
export interface PromptRequest {
  title?: string
  message?: string
  label?: string
  placeholder?: string
  initialValue?: string
  confirmLabel?: string
  cancelLabel?: string
}
export interface PromptAnswer {
  confirmed: boolean
  value: string
}
export interface ConflictRequest {
  name: string
  kindsDiffer?: boolean
  /** The existing item is the source itself (its own folder, a linked view of it, a hard link): nothing to replace. */
  sameItem?: boolean
}
export type ConflictChoice = 'cancel' | 'keep' | 'skip' | 'replace'
export interface ConflictAnswer {
  choice: ConflictChoice
  applyToAll: boolean
}
export interface TransferErrorRequest {
  name: string
  /** Why the item could not be copied or moved, when that is known. */
  reason?: string
}
export type TransferErrorChoice = 'abort' | 'skip' | 'retry'

interface Pending<Req, Ans> {
  request: Req
  resolve: (a: Ans) => void
}

export const dialogs = reactive({
  confirm: null as Pending<ConfirmRequest, ConfirmAnswer> | null,
  prompt: null as Pending<PromptRequest, PromptAnswer> | null,
  conflict: null as Pending<ConflictRequest, ConflictAnswer> | null,
  transferError: null as Pending<TransferErrorRequest, TransferErrorChoice> | null,
})

export function askConfirm(request: ConfirmRequest): Promise<ConfirmAnswer> {
  dialogs.confirm?.resolve({ confirmed: false, dontAskAgain: false })
  return new Promise((resolve) => {
    const pending = {
      request,
      resolve: (a: ConfirmAnswer) => {
        if (toRaw(dialogs.confirm) === pending) dialogs.confirm = null
        resolve(a)
      },
    }
    dialogs.confirm = pending
  })
}

export function askPrompt(request: PromptRequest): Promise<PromptAnswer> {
  dialogs.prompt?.resolve({ confirmed: false, value: '' })
  return new Promise((resolve) => {
    const pending = {
      request,
      resolve: (a: PromptAnswer) => {
        if (toRaw(dialogs.prompt) === pending) dialogs.prompt = null
        resolve(a)
      },
    }
    dialogs.prompt = pending
  })
}

// Transfers may run side by side, each asking about its own items. A question asked while another
// is open waits for its answer, then opens: answering the open one as "cancel" (or "abort") for
// the person would stop that other transfer as if they had pressed Cancel.
type QueuedKind = 'conflict' | 'transferError'
const waiting: Record<QueuedKind, (() => void)[]> = { conflict: [], transferError: [] }

function askInTurn<Req, Ans>(kind: QueuedKind, request: Req): Promise<Ans> {
  return new Promise((resolve) => {
    const open = () => {
      const pending: Pending<Req, Ans> = {
        request,
        resolve: (a: Ans) => {
          if (toRaw(dialogs[kind]) === pending) {
            dialogs[kind] = null
            // once this one is closed: the next opens anew, its own button focused
            const next = waiting[kind].shift()
            if (next) void nextTick().then(next)
          }
          resolve(a)
        },
      }
      ;(dialogs as Record<QueuedKind, Pending<Req, Ans> | null>)[kind] = pending
    }
    if (dialogs[kind]) waiting[kind].push(open)
    else open()
  })
}

export function askConflict(request: ConflictRequest): Promise<ConflictAnswer> {
  return askInTurn<ConflictRequest, ConflictAnswer>('conflict', request)
}

export function askTransferError(request: TransferErrorRequest): Promise<TransferErrorChoice> {
  return askInTurn<TransferErrorRequest, TransferErrorChoice>('transferError', request)
}

export function anyDialogOpen(): boolean {
  return !!(dialogs.confirm || dialogs.prompt || dialogs.conflict || dialogs.transferError)
}
