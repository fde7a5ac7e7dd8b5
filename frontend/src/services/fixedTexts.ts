// Fixed texts the native half words a state or failure in, matched to the page's words for them.
// The forms are written as strings, which the build keeps as ASCII escapes (a pattern literal
// would keep its characters).

/** A form of a fixed text, and the page's words for a text of that form (its groups fill them). */
export type FixedText = [RegExp, (m: RegExpExecArray) => string]

/** The page's words for a text of one of the forms; any other text as it came. */
export function inPageWords(forms: FixedText[], text: string): string {
  for (const [form, words] of forms) {
    const m = form.exec(text)
    if (m) return words(m)
  }
  return text
}
