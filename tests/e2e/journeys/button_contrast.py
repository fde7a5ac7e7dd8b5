"""Buttons in the real window are drawn in the app's own look in both themes: the engine's native
face is light whatever the page's theme, while a button's text follows the page (white in dark),
so a button left to the engine is white on white. Every visible, enabled button of each view is
looked at in dark and light: its text stands out from what is drawn behind it (its own
background, which for a button left to the engine is the engine's light face, else the nearest
one painted under it) at 4.5:1 or more.
Looked at in light and dark."""
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from _views import both_themes, show_screen  # noqa: E402

_spec = importlib.util.spec_from_file_location("journey_tool_runtime_helpers", os.path.join(HERE, "tool_runtime.py"))
tr = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(tr)

# Every visible, enabled button or drop-down whose text is too faint against what is behind it:
# [its words, its appearance, text colour, own background, ratio].
FAINT = r"""
const rgba = (s) => { const m = s.match(/[\d.]+/g) || []; return [+m[0] || 0, +m[1] || 0, +m[2] || 0, m.length > 3 ? +m[3] : 1] };
const over = (top, under) => top.slice(0, 3).map((c, i) => c * top[3] + under[i] * (1 - top[3])).concat(1);
const lum = (c) => { const l = c.slice(0, 3).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4 });
  return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2] };
const behind = (e) => { const layers = []; for (let n = e; n; n = n.parentElement) { const c = rgba(getComputedStyle(n).backgroundColor);
  if (c[3] > 0) { layers.push(c); if (c[3] >= 1) break } }
  return layers.reduceRight((under, top) => over(top, under), [255, 255, 255, 1]) };
const out = [];
for (const b of document.querySelectorAll('button, select')) {
  const r = b.getBoundingClientRect(), s = getComputedStyle(b);
  if (b.disabled || r.width < 2 || r.height < 2 || (b.checkVisibility ? !b.checkVisibility({visibilityProperty: true}) : b.offsetParent === null)) continue;
  // a drop-down left to the engine is drawn in its light face, whatever background the page gives it
  const native = b.tagName === 'SELECT' && (s.appearance || s.webkitAppearance) !== 'none';
  const bg = native ? [246, 245, 244, 1] : behind(b), fg = over(rgba(s.color), bg);
  const [hi, lo] = [lum(fg), lum(bg)].sort((a, b) => b - a);
  const ratio = (hi + 0.05) / (lo + 0.05);
  const appearance = s.appearance || s.webkitAppearance;
  if (ratio < 4.5)
    out.push([(b.getAttribute('aria-label') || b.textContent || b.title || '').trim().slice(0, 40) || b.outerHTML.slice(0, 80),
              appearance, s.color, s.backgroundColor, Math.round(ratio * 100) / 100]);
}
return out
"""

# Each view: its route, what shows it is there, and what to click in it first (a card, so its
# details and their buttons show).
VIEWS = [
    ("work-groups", "/work-groups", "[data-testid=wg-card]", "[data-group-id=work-group-example-1]"),
    ("projects", "/projects", "[data-testid=pj-card]", "[data-testid=pj-card]"),
    ("ai-providers", "/ai", "[data-testid=ai-section]", "[data-testid=ai-section][data-section=providers]"),
    ("ai-agents", "/ai", "[data-testid=ai-section]", "[data-testid=ai-section][data-section=agents]"),
    ("ai-mcp", "/ai", "[data-testid=ai-section]", "[data-testid=ai-section][data-section=mcp]"),
    ("ai-skills", "/ai", "[data-testid=ai-section]", "[data-testid=ai-section][data-section=skills]"),
    ("ai-harness", "/ai", "[data-testid=ai-section]", "[data-testid=ai-section][data-section=harness]"),
    ("extensions", "/extensions", "[data-testid=extensions-view]", None),
    ("extensions-store", "/extensions/store", "[data-testid=extensions-view]", None),
    ("extensions-config", "/extensions/config", "[data-testid=extensions-view]", None),
    ("providers", "/extensions/providers", "[data-view=ProvidersView]", None),
    ("tool-runtime", "/extensions/tool-runtime", "[data-view=ToolRuntimeView]", None),
    ("knowledge", "/extensions/knowledge", "[data-view=KnowledgeView]", None),
    ("about", "/settings/about", "[data-view=AboutView]", None),
    ("shortcuts", "/settings/shortcuts", "[data-testid=shortcuts]", None),
    ("open-tools", "/settings/open-tools", "[data-testid=open-tools]", None),
    ("search-settings", "/settings/discovery", "[data-view=DiscoveryView]", None),
    ("navigator", "/navigator", "[data-testid=nav-new-tab]", None),
    ("settings", "/settings", "[data-key] select", None),
]


def run(j):
    home = j.make_home()
    tr.install_pack(home)  # its sections (tool runtime, knowledge) show with their gateway down too
    with j.AppSession(home) as d:
        def each_view():
            faint = []
            for name, route, ready, first in VIEWS:
                try:
                    show_screen(j, d, route, ready, first)
                except AssertionError as e:
                    faint.append((name, "not shown", str(e)))
                    continue
                for theme in ("dark", "light"):
                    d.execute("document.documentElement.dataset.theme = arguments[0]", theme)
                    faint += [(name, theme, *b) for b in d.execute(FAINT)]
                d.execute("document.documentElement.dataset.theme = 'light'")
                both_themes(j, d, f"buttons-{name}")
            j.expect(faint, [])
        j.check("every visible button and drop-down of each view reads at 4.5:1 in dark and light", each_view)
