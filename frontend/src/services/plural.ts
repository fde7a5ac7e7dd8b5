// Counted texts: the views call them `countText`; the forms and their rules live with the
// message catalogues (see `tn`).
export { pluralForm, tn as countText } from './i18n'
