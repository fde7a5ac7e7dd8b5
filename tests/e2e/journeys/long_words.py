"""Every view and settings section fits its words in each language other than English, in the
real window (one window per language): no text is cut without an ellipsis or a tooltip, no two
visible controls or labels overlap, no button or tab label wraps inside a word, and no button is
wider than the window; as the window opens and narrower. Looked at in light and dark."""
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from _views import both_themes, show_screen  # noqa: E402

_spec = importlib.util.spec_from_file_location("journey_button_contrast_views", os.path.join(HERE, "button_contrast.py"))
bc = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(bc)

LANGS = ("de", "fr", "ja", "zh-CN", "zh-TW")

# The window as it opens, then as narrow as a window beside another on a small screen.
WINDOWS = ((None, None), (820, 620))

# The settings sections that are not views of their own in bc.VIEWS.
SECTIONS = ("core", "power", "experimental", "fileTypes", "health")

# What does not fit, as [kind, where, words]:
#  cut      - its text is wider than its box, which hides the rest with no ellipsis and no title
#  spills   - text runs out of its box
#  overlap  - two visible controls or labels cover each other, neither inside the other
#  midword  - a button or tab label wraps between two letters of one word
#  wide     - a button wider than the window
MISFITS = r"""
const seen = (e) => { const r = e.getBoundingClientRect();
  return r.width >= 2 && r.height >= 2 && (e.checkVisibility ? e.checkVisibility({visibilityProperty: true, opacityProperty: true}) : e.offsetParent !== null) };
const own = (e) => [...e.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim()).map((n) => n.textContent.trim()).join(' ');
const words = (e) => (own(e) || e.textContent || e.getAttribute('aria-label') || '').trim().replace(/\s+/g, ' ').slice(0, 50);
const where = (e) => { const parts = []; for (let n = e; n && parts.length < 3; n = n.parentElement) {
  const id = n.dataset && (n.dataset.testid || n.dataset.view || n.dataset.key || n.dataset.section);
  parts.push(n.tagName.toLowerCase() + (id ? `[${id}]` : n.classList[0] ? '.' + n.classList[0] : '')) }
  return parts.reverse().join('>') };
const titled = (e) => { for (let n = e; n && n !== document.body; n = n.parentElement) if (n.title || n.dataset.tooltip) return true; return false };
// the rectangle the element is laid out in, cut by every box above it that hides what leaves it
// (raw), and that cut again by every scrolled box above it and the window (seen); what is scrolled
// away in one box is still laid out against what shares that box
const clip = (q, p) => ({l: Math.max(q.l, p.left), t: Math.max(q.t, p.top), r: Math.min(q.r, p.right), b: Math.min(q.b, p.bottom)});
const shown = (e) => { const r = e.getBoundingClientRect(); let raw = {l: r.left, t: r.top, r: r.right, b: r.bottom}, seen = raw, box = null;
  for (let n = e.parentElement; n; n = n.parentElement) { const s = getComputedStyle(n), o = s.overflowX + s.overflowY;
    if (/auto|scroll/.test(o)) { box = box || n; seen = clip(seen, n.getBoundingClientRect()) }
    else if (/hidden|clip/.test(o)) { raw = clip(raw, n.getBoundingClientRect()); seen = clip(seen, n.getBoundingClientRect()) } }
  seen = clip(seen, {left: 0, top: 0, right: innerWidth, bottom: innerHeight});
  const some = (q) => q.r - q.l > 2 && q.b - q.t > 2;
  return some(raw) ? {raw, seen: some(seen) ? seen : null, box} : null };
const out = [];
const CONTROL = 'button, [role=tab], [role=button], a[href], select, label, summary';
for (const e of document.querySelectorAll('body *')) {
  if (!own(e) || !seen(e)) continue;
  const s = getComputedStyle(e);
  if (s.display === 'contents' || s.position === 'fixed' && e.closest('[role=tooltip]')) continue;
  const over = e.scrollWidth - e.clientWidth > 1 && e.clientWidth > 0;
  if (!over) continue;
  const clips = s.overflowX !== 'visible';
  if (clips && s.textOverflow !== 'ellipsis' && s.overflowX !== 'auto' && s.overflowX !== 'scroll' && !titled(e))
    out.push(['cut', where(e), words(e)]);
  else if (!clips && s.display !== 'inline')
    out.push(['spills', where(e), words(e)]);
}
const controls = [...document.querySelectorAll(CONTROL + ', input:not([type=hidden]), textarea')].filter(seen)
  .map((e) => [e, shown(e)]).filter(([, r]) => r);
for (let i = 0; i < controls.length; i++) for (let k = i + 1; k < controls.length; k++) {
  const [a, sa] = controls[i], [b, sb] = controls[k];
  const [ra, rb] = sa.box === sb.box ? [sa.raw, sb.raw] : [sa.seen, sb.seen];
  if (!ra || !rb) continue;
  if (a.contains(b) || b.contains(a) || (a.tagName === 'LABEL' && a.control === b) || (b.tagName === 'LABEL' && b.control === a)) continue;
  const w = Math.min(ra.r, rb.r) - Math.max(ra.l, rb.l), h = Math.min(ra.b, rb.b) - Math.max(ra.t, rb.t);
  if (w <= 2 || h <= 2) continue;
  const inside = (p, q) => p.l >= q.l - 1 && p.t >= q.t - 1 && p.r <= q.r + 1 && p.b <= q.b + 1;
  if (inside(ra, rb) || inside(rb, ra)) continue;
  out.push(['overlap', where(a) + ' | ' + where(b), words(a) + ' | ' + words(b)]);
}
for (const e of document.querySelectorAll('button, [role=tab]')) {
  if (!seen(e)) continue;
  if (e.getBoundingClientRect().width > innerWidth) out.push(['wide', where(e), words(e)]);
  const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    const text = t.textContent, range = document.createRange();
    // a web address or path shown under a link's name may break anywhere, by design
    if (text.trim().length < 2 || t.parentElement.closest('code')) continue;
    // a card's description under its name is running text, free to wrap; its label is not
    if (t.parentElement !== e && getComputedStyle(t.parentElement).display !== 'inline') continue;
    range.selectNodeContents(t);
    if (range.getClientRects().length < 2) continue;
    let top = null, prev = '';
    for (let i = 0; i < text.length; i++) {
      range.setStart(t, i); range.setEnd(t, i + 1);
      // a letter just after a soft wrap also gets a box at the end of the line before: its own is the last
      const rs = range.getClientRects(), r = rs[rs.length - 1];
      if (!r || !r.width) { prev = text[i]; continue }
      if (top !== null && r.top > top + 2 && /\S/.test(prev) && /\S/.test(text[i]) && !/[-\/\u2010-\u2014\u3001\u3002\uff0c]/.test(prev)) {
        out.push(['midword', where(e), text.trim().slice(0, 50)]); break }
      top = r.top; prev = text[i];
    }
  }
}
return out
"""


def run(j):
    for lang in LANGS:
        home = j.make_home('{"version": 21, "values": {"core.language": "%s", "core.theme": "light"}}' % lang)
        bc.tr.install_pack(home)
        with j.AppSession(home) as d:
            def each_view(lang=lang, d=d):
                misfits = []
                for width, height in WINDOWS:
                    if width:
                        d.s("POST", "/window/rect", {"width": width, "height": height})
                        j.wait_for(lambda: d.execute("return innerWidth") == width, f"the window {width} wide")
                    at = f"{width}px" if width else "opened"
                    for name, route, ready, first in bc.VIEWS:
                        try:
                            show_screen(j, d, route, ready, first, settle_ms=200)
                        except AssertionError as e:
                            misfits.append((name, at, "not shown", str(e)))
                            continue
                        misfits += [(name, at, *m) for m in d.execute(MISFITS)]
                        both_themes(j, d, f"langs-{lang}-{at}-{name}")
                    for section in SECTIONS:
                        show_screen(j, d, "/settings", "[data-nav-id=settings]", f"[data-section={section}]", settle_ms=200)
                        misfits += [(f"settings-{section}", at, *m) for m in d.execute(MISFITS)]
                        both_themes(j, d, f"langs-{lang}-{at}-settings-{section}")
                j.expect(misfits, [])
            j.check(f"in {lang}, every view and settings section fits its words, in a wide and a narrow window: nothing cut, overlapping or wrapped mid-word", each_view)
