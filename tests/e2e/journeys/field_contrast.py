"""Text fields, search boxes, number fields and selects in the real window are drawn in the app's
own look in both themes: the engine's native face is white whatever the page's theme, while a
field's text may follow the page (white in dark), and the engine's grey placeholder is faint on
white. Every visible, enabled field of each screen (the views, each section of the settings, the
palette, a dialog, and a pack's settings form with a field of each kind) is looked at in dark and light: its text, and its placeholder where it has
one, stand out at 4.5:1 or more from the face the display shows behind them (read from the
display's pixels, as the engine may paint a field otherwise than its computed style says), and
that face is of the theme: the page's own text reads on it at 4.5:1 too.
Looked at in light and dark."""
import collections
import importlib.util
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from _views import both_themes, show_screen  # noqa: E402

_spec = importlib.util.spec_from_file_location("journey_button_contrast_views", os.path.join(HERE, "button_contrast.py"))
bc = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(bc)

# Every visible, enabled field that takes typed or chosen text: [its name, its kind, its box in
# the window (left, top, width, height), text colour, placeholder colour or null].
FIELDS = r"""
// The engine answers a placeholder's computed style with its field's: the colour comes from the
// last rule of the page's style sheets for the field's placeholder, else the engine's own grey.
const placeholderRules = [];
const collect = (rules) => { for (const r of rules) {
  if (r.cssRules && !r.selectorText) { if (!r.media || matchMedia(r.media.mediaText).matches) collect(r.cssRules); continue }
  if (!r.selectorText || !r.style || !r.style.color) continue;
  for (const sel of r.selectorText.split(/,(?![^(]*\))/))
    if (/::(-webkit-input-)?placeholder/.test(sel)) placeholderRules.push([sel.replace(/::(-webkit-input-)?placeholder/g, '').trim() || '*', r.style.color]) } };
for (const sheet of document.styleSheets) { try { collect(sheet.cssRules) } catch (e) {} }
const placeholderColour = (e) => {
  let colour = 'rgb(169, 169, 169)';
  for (const [sel, c] of placeholderRules) { try { if (e.matches(sel)) colour = c } catch (x) {} }
  const probe = document.createElement('span');
  probe.style.color = colour;
  e.parentElement.appendChild(probe);
  const shown = getComputedStyle(probe).color;
  probe.remove();
  return shown;
};
const skip = new Set(['checkbox', 'radio', 'range', 'color', 'file', 'hidden', 'button', 'submit', 'reset', 'image']);
const out = [];
for (const e of document.querySelectorAll('input, textarea, select')) {
  const r = e.getBoundingClientRect(), s = getComputedStyle(e);
  if (e.disabled || skip.has(e.type) || r.width < 8 || r.height < 8) continue;
  if (e.checkVisibility ? !e.checkVisibility({visibilityProperty: true, opacityProperty: true}) : e.offsetParent === null) continue;
  const name = (e.dataset.testid || e.getAttribute('aria-label') || e.placeholder || e.name || e.id || e.className || '').slice(0, 40);
  const placeholder = e.placeholder && !e.value ? placeholderColour(e) : null;
  // a field another element covers (a clipped group, an overlay) is not seen where it lies
  const hit = document.elementFromPoint(r.left + Math.min(r.width / 2, 20), r.top + r.height / 2);
  const covered = r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth && !(hit && (hit === e || e.contains(hit)));
  out.push([name || e.outerHTML.slice(0, 60), e.tagName.toLowerCase() + (e.type && e.tagName === 'INPUT' ? ':' + e.type : ''),
            [r.left, r.top, r.width, r.height].map(Math.round), s.color, placeholder, covered]);
}
return out
"""
VIEWPORT = "return [window.innerWidth, window.innerHeight]"
CENTRE = "document.querySelectorAll('input, textarea, select').forEach(e => { const r = e.getBoundingClientRect();" \
         " if (Math.round(r.left) === arguments[0][0] && Math.round(r.top) === arguments[0][1]) e.scrollIntoView({block: 'center', behavior: 'instant'}) })"
PAINTED = "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))"
CTRL, SHIFT, ESCAPE = "\ue009", "\ue008", "\ue00c"


def rgba(text):
    parts = [float(x) for x in text[text.index("(") + 1:text.index(")")].replace("/", ",").replace(" ", ",").split(",") if x]
    return parts[:3] + [parts[3] if len(parts) > 3 else 1.0]


def over(top, under):
    a = top[3]
    return [top[i] * a + under[i] * (1 - a) for i in range(3)]


def luminance(c):
    lin = [(v / 255) / 12.92 if v / 255 <= 0.03928 else ((v / 255 + 0.055) / 1.055) ** 2.4 for v in c[:3]]
    return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]


def ratio(a, b):
    hi, lo = sorted([luminance(a), luminance(b)], reverse=True)
    return (hi + 0.05) / (lo + 0.05)


def face(pixel, box):
    """The colour the display shows inside a field's border: the most frequent of points just
    inside its corners and edges, away from its text and a select's arrow."""
    left, top, width, height = box
    points = [(left + 3, top + 3), (left + 3, top + height - 4), (left + width // 3, top + 2),
              (left + width // 3, top + height - 3), (left + 2, top + height // 2)]
    seen = collections.Counter(p for p in (pixel(x, y) for x, y in points) if p)
    return list(seen.most_common(1)[0][0]) if seen else None


def keys(d, *seq):
    down = [{"type": "keyDown", "value": k} for k in seq]
    up = [{"type": "keyUp", "value": k} for k in reversed(seq)]
    d.s("POST", "/actions", {"actions": [{"type": "key", "id": "kbd", "actions": down + up}]})
    d.s("DELETE", "/actions")


def chord(*seq):
    """Presses a chord once the screen shows, then waits for what it opens."""
    *press, shows = seq

    def open_it(j, d):
        def attempt():
            if not d.execute("return !!document.querySelector(arguments[0])", shows):
                d.execute("document.activeElement?.blur?.(); document.querySelector('[data-testid=nav-list]')?.focus?.()")
                keys(d, *press)
            return d.execute("return !!document.querySelector(arguments[0])", shows)
        j.wait_for(attempt, f"{shows} to open")
    return open_it


# Each screen: its name, route, what shows it is there, and what to do first (a click on a
# section or card, or a chord that opens a palette or dialog), and the keys that close it again.
SCREENS = [v + (None,) for v in bc.VIEWS] + [
    ("settings-core", "/settings", "[data-view=SettingsView]", "[data-section=core]", None),
    ("settings-power", "/settings", "[data-view=SettingsView]", "[data-section=power]", None),
    ("settings-experimental", "/settings", "[data-view=SettingsView]", "[data-section=experimental]", None),
    ("file-types", "/settings/file-types", "[data-view=SettingsView]", None, None),
    ("health", "/settings/health", "[data-view=SettingsView]", None, None),
    ("palette", "/navigator", "[data-testid=nav-list]", chord(CTRL, SHIFT, "p", "[data-testid=palette]"), ESCAPE),
    ("new-folder", "/navigator", "[data-testid=nav-list]", chord(CTRL, SHIFT, "n", ".vlr-dialog input"), ESCAPE),
]


def each_screen(j, d, script):
    """Shows each screen, and in dark and light runs the script: (name, theme, its answer)."""
    for name, route, ready, first, close in SCREENS:
        try:
            show_screen(j, d, route, ready, first)
        except AssertionError as e:
            yield name, "not shown", str(e)
            continue
        for theme in ("dark", "light"):
            d.execute("document.documentElement.dataset.theme = arguments[0]", theme)
            d.execute_async(PAINTED)
            yield name, theme, d.execute(script)
        d.execute("document.documentElement.dataset.theme = 'light'")
        both_themes(j, d, f"fields-{name}")
        if close:
            keys(d, close)


def faint_fields(j, d, fields):
    """The fields whose text or placeholder reads below 4.5:1 on the face shown behind it."""
    width, height = d.execute(VIEWPORT)
    pixel = j.xinput.grab(width, height)
    page_text = d.execute("return getComputedStyle(document.body).color")
    faint = []
    for label, kind, box, color, placeholder, covered in fields:
        shown = pixel
        if box[0] < 0 or box[1] < 0 or box[0] + box[2] > width or box[1] + box[3] > height:
            d.execute(CENTRE, box)
            d.execute_async(PAINTED)
            label, kind, box, color, placeholder, covered = next((f for f in d.execute(FIELDS) if f[0] == label and f[1] == kind),
                                                                 (label, kind, box, color, placeholder, True))
            shown = j.xinput.grab(width, height)
        bg = face(shown, box)
        if covered or bg is None:  # clipped by its group or covered: nobody sees it there
            continue

        def below(bg):
            # the face itself is of the theme: the page's own text reads on it (no white face in dark)
            out = []
            for what, c in (("text", color), ("placeholder", placeholder), ("face under the page's text", page_text)):
                if c is None:
                    continue
                r = ratio(over(rgba(c), bg), bg)
                if r < 4.5:
                    out.append((label, kind, what, c, "rgb(%d, %d, %d)" % tuple(bg), round(r, 2)))
            return out
        found = below(bg)
        if found:
            # a busy display may show the frame before the theme's for a moment: a second look,
            # a little later, sees what stays on the screen
            time.sleep(0.5)
            again = face(j.xinput.grab(width, height), box)
            found = below(again) if again is not None else found
        faint += found
    return faint


# Every visible, enabled text field: [name, kind, whether it draws a box of its own (a border; a
# field without one lies in a box its parent draws and lays out), padding top, right, bottom, left
# in px].
PADDING = r"""
const skip = new Set(['checkbox', 'radio', 'range', 'color', 'file', 'hidden', 'button', 'submit', 'reset', 'image']);
const out = [];
for (const e of document.querySelectorAll('input, textarea')) {
  const r = e.getBoundingClientRect(), s = getComputedStyle(e);
  if (e.disabled || skip.has(e.type) || r.width < 8 || r.height < 8) continue;
  if (e.checkVisibility ? !e.checkVisibility({visibilityProperty: true, opacityProperty: true}) : e.offsetParent === null) continue;
  const bordered = ['Top', 'Right', 'Bottom', 'Left'].some((side) => parseFloat(s['border' + side + 'Width']) > 0
    && s['border' + side + 'Style'] !== 'none' && !/rgba\(.*, 0\)$/.test(s['border' + side + 'Color']));
  const name = (e.dataset.testid || e.getAttribute('aria-label') || e.placeholder || e.name || e.id || e.className || '').slice(0, 40);
  out.push([name || e.outerHTML.slice(0, 60), e.tagName.toLowerCase() + (e.type && e.tagName === 'INPUT' ? ':' + e.type : ''),
            bordered, ...['Top', 'Right', 'Bottom', 'Left'].map((side) => parseFloat(s['padding' + side]))]);
}
return out
"""
# The room the settings' fields leave around their text, which a boxed field without padding of
# its own takes: 4px above and below, 6px at the sides. The engine alone leaves 1-2px.
ROOM = [4, 6, 4, 6]
ENGINE_ONLY = 3


def install_form_pack(home):
    """An enabled pack whose settings form has a field of each kind, for the Service Config screen."""
    packs = os.path.join(home, ".config", "com.velloran.app", "feature-packs")
    os.makedirs(os.path.join(packs, "e2e.form"))
    manifest = {
        "id": "e2e.form", "name": "E2E Form", "version": "0.1.0", "apiVersion": "feature-pack.1", "permissions": [],
        "contributions": {"config": [
            {"id": "endpoint", "title": "Endpoint URL", "kind": "string", "default": "http://127.0.0.1:1"},
            {"id": "label", "title": "Label", "kind": "string"},
            {"id": "port", "title": "Port", "kind": "number"},
            {"id": "token", "title": "Token", "kind": "secret"},
            {"id": "mode", "title": "Mode", "kind": "enum", "enumValues": ["fast", "safe"], "default": "safe"},
        ]},
    }
    with open(os.path.join(packs, "e2e.form", "pack.json"), "w") as f:
        json.dump(manifest, f)
    with open(os.path.join(packs, "state.json")) as f:
        state = json.load(f)
    state["enabled"]["e2e.form"] = True
    with open(os.path.join(packs, "state.json"), "w") as f:
        json.dump(state, f)


def run(j):
    home = j.make_home()
    bc.tr.install_pack(home)  # its sections (tool runtime, knowledge) show with their gateway down too
    install_form_pack(home)
    with j.AppSession(home) as d:
        def each():
            faint, counted = [], 0
            for name, theme, fields in each_screen(j, d, FIELDS):
                if theme == "not shown":
                    faint.append((name, theme, fields))
                    continue
                counted += len(fields)
                faint += [(name, theme, *f) for f in faint_fields(j, d, fields)]
            j.expect(faint, [])
            # the screens hold fields to look at: a selector that stops seeing them fails here
            j.expect(counted >= 40, True)
        j.check("every visible field of each screen reads at 4.5:1, text and placeholder, in dark and light", each)

        def room():
            thin, settings, palette, counted = [], [], [], 0
            for name, theme, fields in each_screen(j, d, PADDING):
                if theme == "not shown":
                    thin.append((name, theme, fields))
                    continue
                if theme != "light":
                    continue  # the room is the same in both themes: each field once
                counted += len(fields)
                for label, kind, boxed, *pad in fields:
                    if boxed and max(pad) < ENGINE_ONLY:
                        thin.append((name, label, kind, pad))
                    if name.startswith("settings-") and boxed:
                        settings.append(pad)
                    if name == "palette" and label.endswith("palette-input"):
                        palette.append((boxed, pad))
            j.expect(thin, [])
            j.expect(counted >= 30, True)
            # the room asked of the others is the settings' own; the palette's field, in the box of
            # its head, keeps the engine's
            j.expect(bool(settings) and all(p == ROOM for p in settings), True)
            j.expect([(b, max(p) < ENGINE_ONLY) for b, p in palette], [(False, True)])
        j.check("every visible boxed text field leaves room around its text (the settings' where it sets none); the palette's keeps its own", room)
