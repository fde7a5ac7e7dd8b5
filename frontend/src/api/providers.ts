// Remote providers behind the gateway: their records and one function per native command.
import { invoke } from '../bridge/invoke'
import { t, tn } from '../services/i18n'
import { gatewayDownReasonOf, type GatewayDetailForms, type GatewayDownReason } from './managedDependency'

export interface GatewayStatus {
  online?: boolean
  baseUrl?: string
  detail?: string | null
  backendCount?: number | null
}

// The fixed forms the native half writes a failed health check's detail in ("unreachable" when
// it gave none).
const DETAIL_FORMS: GatewayDetailForms = {
  requestFailed: /^dorq-file gateway request failed \(.*?\): (.*)$/s,
  httpStatus: /^http status: (\d+)$/,
  unreadable: /^dorq-file gateway JSON decode failed\b/,
  notReady: /^dorq-file gateway \/health unexpected payload\b/,
  noCause: /^unreachable$/,
}

/** Why the gateway is offline, by its health's detail (shown as `managedDep.down.<reason>`). */
export function gatewayOfflineReasonOf(detail: string): { reason: GatewayDownReason; status?: number } {
  return gatewayDownReasonOf(detail, DETAIL_FORMS)
}

// The fixed texts the built-in rclone provider words its state and failures in, each with the
// page's words for it: a form's groups fill the text's placeholders.
const RCLONE_FORMS: [RegExp, (m: RegExpExecArray) => string][] = [
  [/^云盘 \/ SFTP \/ WebDAV（本机 rclone，无需挂载）$/, () => t('providers.rclone.description')],
  [/^尚未配置 (?:rclone )?remote[，。]/, () => t('providers.rclone.noRemotes')],
  [/^已配置 (\d+) 个 remote$/, (m) => tn('providers.rclone.remotes', Number(m[1]))],
  [/^未检测到 rclone。/, () => t('providers.rclone.missing')],
  [/^未找到 rclone（已配置：(.*)）。请确认路径有效/s, (m) => t('providers.rclone.notFound', { path: m[1] })],
  [/^无法启动 rclone：(.*)$/s, (m) => t('providers.rclone.cannotStart', { reason: m[1] })],
]

/** A provider's detail, description or listing failure in the page's words where it is one of
 *  the built-in provider's fixed texts; any other text as it came. */
export function providerText(text: string): string {
  for (const [form, words] of RCLONE_FORMS) {
    const m = form.exec(text)
    if (m) return words(m)
  }
  return text
}

export interface Backend {
  id: string
  name?: string
  description?: string
  healthy?: boolean
  interfaceOnly?: boolean
  source?: string
  detail?: string | null
}

export interface ProviderEntry {
  name: string
  uri: string
  isDir: boolean
  extra?: { url?: unknown; kind?: unknown } | null
}

export interface ProviderListing {
  uri?: string
  entries?: ProviderEntry[]
  error?: string | null
}

export const providersApi = {
  gatewayStatus: () => invoke<unknown>('provider_gateway_status'),
  backends: () => invoke<unknown>('provider_backends'),
  list: (uri: string) => invoke<ProviderListing>('provider_list', { uri }),
  preload: () => invoke('provider_preload'),
  /** Forgets cached listings: of one address, or of every one for null. */
  cacheInvalidate: (uri: string | null) => invoke('provider_cache_invalidate', { uri }),
}
