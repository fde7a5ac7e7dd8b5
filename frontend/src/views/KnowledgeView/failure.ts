// What the knowledge view says of a failed call.
import { opErrorText } from '../../actions/rules'
import { knowledgeErrorText } from '../../api/knowledge'

/**
 * The page's own words for a cause the app knows (a request refused because another program
 * holds the service's port, a system error), else the record's code with its reason, or the
 * error text.
 */
export function knowledgeFailureText(err: unknown): string {
  const rec = err && typeof err === 'object' && !(err instanceof Error) ? (err as Record<string, unknown>) : null
  const cause = rec ? (typeof rec.reason === 'string' ? rec.reason : '') : err instanceof Error ? err.message : String(err)
  const said = cause ? opErrorText({ error: cause }, cause) : cause
  return said && said !== cause ? said : knowledgeErrorText(err)
}
