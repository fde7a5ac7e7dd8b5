// The fixed texts the native update check words its failures in, each with the page's words for
// it: a form's groups fill the text's placeholders.
import { inPageWords, type FixedText } from './fixedTexts'
import { t } from './i18n'

const UPDATE_FORMS: FixedText[] = [
  [new RegExp('^所有更新源都不可达（已尝试 ([\\s\\S]*)）$'), (m) => t('update.reason.unreachable', { sources: m[1] })],
  [new RegExp('^选中源 ([\\s\\S]*) 没有清单内容$'), (m) => t('update.reason.noManifest', { source: m[1] })],
  [new RegExp('^清单里没有 ([\\s\\S]*) 的条目$'), (m) => t('update.reason.noEntry', { target: m[1] })],
  [new RegExp('^版本号无法比较: ([\\s\\S]*) vs ([\\s\\S]*)$'), (m) => t('update.reason.versions', { theirs: m[1], ours: m[2] })],
  [new RegExp('^当前平台不支持应用内安装，请从下载页更新$'), () => t('update.reason.noInstall')],
]

/** A failure of the update check or install in the page's words where it is one of the native
 *  half's fixed texts; any other text as it came. */
export function updateFailureText(text: string): string {
  return inPageWords(UPDATE_FORMS, text)
}
