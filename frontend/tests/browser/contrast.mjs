// The contrast of every text a person can see on the page: each text's colour (with the opacity of
// its element and everything above it) against the colours painted beneath it, as WCAG 2 counts it.

/** Runs in the page: answers one line per visible text under `min`: "ratio  text  (colour on colour)". */
function lowContrastTexts(min) {
  const canvas = document.createElement('canvas')
  canvas.width = canvas.height = 1
  const ctx = canvas.getContext('2d', { willReadFrequently: true })
  const cache = new Map()
  // any CSS colour to [r, g, b, a] through the canvas, which understands every syntax the page may use
  const rgba = (css) => {
    let v = cache.get(css)
    if (v) return v
    ctx.clearRect(0, 0, 1, 1)
    ctx.fillStyle = '#000'
    ctx.fillStyle = css
    ctx.fillRect(0, 0, 1, 1)
    const d = ctx.getImageData(0, 0, 1, 1).data
    v = [d[0], d[1], d[2], d[3] / 255]
    cache.set(css, v)
    return v
  }
  const over = (top, under) => {
    const a = top[3]
    return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1)
  }
  const lum = (c) => {
    const [r, g, b] = c.slice(0, 3).map((x) => {
      const s = x / 255
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4
    })
    return 0.2126 * r + 0.7152 * g + 0.0722 * b
  }
  const ratio = (a, b) => {
    const [l1, l2] = [lum(a), lum(b)].sort((x, y) => y - x)
    return (l1 + 0.05) / (l2 + 0.05)
  }
  // what is painted beneath an element: its own background and those of its ancestors, composed
  const backdrop = (el) => {
    const layers = []
    for (let e = el; e; e = e.parentElement) {
      const c = rgba(getComputedStyle(e).backgroundColor)
      if (c[3] > 0) layers.push(c)
      if (c[3] >= 1) break
    }
    let bg = [255, 255, 255, 1]
    for (let i = layers.length - 1; i >= 0; i--) bg = over(layers[i], bg)
    return bg
  }
  const opacity = (el) => {
    let o = 1
    for (let e = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity)
    return o
  }
  const out = new Map()
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT)
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.nodeValue.trim()
    const el = n.parentElement
    if (!text || !el || el.closest('script, style, template, noscript')) continue
    // a disabled control is not required to reach the ratio
    if (el.closest(':disabled, [aria-disabled="true"]')) continue
    if (!el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue
    const range = document.createRange()
    range.selectNodeContents(n)
    const r = range.getBoundingClientRect()
    if (r.width < 1 || r.height < 1 || r.bottom <= 0 || r.right <= 0 || r.top >= innerHeight || r.left >= innerWidth) continue
    // the text must be the top-most thing at its middle (not behind a dialog or clipped away)
    const hit = document.elementFromPoint(Math.min(innerWidth - 1, r.left + r.width / 2), Math.min(innerHeight - 1, r.top + r.height / 2))
    if (!hit || !(el === hit || el.contains(hit) || hit.contains(el))) continue
    const fg0 = rgba(getComputedStyle(el).color)
    const bg = backdrop(el)
    const fg = over([...fg0.slice(0, 3), fg0[3] * opacity(el)], bg)
    const k = ratio(fg, bg)
    if (k < min) {
      const key = `${text.slice(0, 40)}|${fg0}|${bg}`
      if (!out.has(key)) out.set(key, `${k.toFixed(2)}  "${text.slice(0, 40)}"  (${el.className || el.tagName}: rgb(${fg.slice(0, 3).map(Math.round)}) on rgb(${bg.slice(0, 3).map(Math.round)}))`)
    }
  }
  return [...out.values()]
}

/** The visible texts on the page below `min`:1, one line each. */
export function lowContrast(page, min = 4.5) {
  return page.evaluate(lowContrastTexts, min)
}
