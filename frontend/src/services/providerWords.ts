// The fixed texts the built-in rclone provider words its state and failures in, each with the
// page's words for it: a form's groups fill the text's placeholders.
import { inPageWords, type FixedText } from './fixedTexts'
import { t, tn } from './i18n'

const RCLONE_FORMS: FixedText[] = [
  [new RegExp('^云盘 / SFTP / WebDAV（本机 rclone，无需挂载）$'), () => t('providers.rclone.description')],
  [new RegExp('^尚未配置 (?:rclone )?remote[，。]'), () => t('providers.rclone.noRemotes')],
  [new RegExp('^已配置 (\\d+) 个 remote$'), (m) => tn('providers.rclone.remotes', Number(m[1]))],
  [new RegExp('^未检测到 rclone。'), () => t('providers.rclone.missing')],
  [new RegExp('^未找到 rclone（已配置：([\\s\\S]*)）。请确认路径有效'), (m) => t('providers.rclone.notFound', { path: m[1] })],
  [new RegExp('^无法启动 rclone：([\\s\\S]*)$'), (m) => t('providers.rclone.cannotStart', { reason: m[1] })],
]

/** A provider's detail, description or listing failure in the page's words where it is one of
 *  the built-in provider's fixed texts; any other text as it came. */
export function providerText(text: string): string {
  return inPageWords(RCLONE_FORMS, text)
}
