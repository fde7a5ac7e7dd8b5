// Texts of the listing's reused item slots. A scroll gives every drawn slot another entry; Vue
// writes a changed text with `textContent`, which throws the element's text node away and makes
// a new one, and the engine then tears down and builds again that text's part of the render tree.
// This directive changes the data of the one text node instead, so the engine only lays the text
// out again.
import type { Directive } from 'vue'

function write(el: HTMLElement, text: string) {
  const node = el.firstChild
  if (node && node.nodeType === Node.TEXT_NODE && !node.nextSibling) (node as Text).data = text
  else el.textContent = text
}

/** `v-text-in-place="text"`: the element's whole text, changed in place. */
export const vTextInPlace: Directive<HTMLElement, string> = {
  beforeMount: (el, { value }) => write(el, value),
  beforeUpdate: (el, { value, oldValue }) => {
    if (value !== oldValue) write(el, value)
  },
}
