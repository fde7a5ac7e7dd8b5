// What the knowledge view says of a failed call.
import { opErrorText } from '../../actions/rules'
import { knowledgeErrorText } from '../../api/knowledge'
import { t } from '../../services/i18n'

// The app's own refusals of an argument, whose reasons the native half words in Chinese
const OWN_REFUSALS = ['invalid_entry', 'invalid_path', 'confirm_required']

/**
 * The page's own words for an argument the app refused and for a cause the app knows (a request
 * refused because another program holds the service's port, a system error), else the record's
 * code with its reason, or the error text.
 */
export function knowledgeFailureText(err: unknown): string {
  const rec = err && typeof err === 'object' && !(err instanceof Error) ? (err as Record<string, unknown>) : null
  if (rec && typeof rec.code === 'string' && OWN_REFUSALS.includes(rec.code)) return t(`knowledgePage.failure.${rec.code}`)
  const cause = rec ? (typeof rec.reason === 'string' ? rec.reason : '') : err instanceof Error ? err.message : String(err)
  const said = cause ? opErrorText({ error: cause }, cause) : cause
  return said && said !== cause ? said : knowledgeErrorText(err)
}
