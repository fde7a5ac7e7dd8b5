"""The keyboard's focus can be seen in the real window, in the light and the dark theme: a control
that Tab lands on (a side-navigation item, a toolbar button, the listing, a column header, the
status bar's link, a settings section) shows a ring that reads at 3:1 or more against what was
drawn there before it had the focus, read from the display's pixels (the engine draws its own
ring otherwise than the page's style says).
Looked at in light and dark."""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from _views import look, show_screen  # noqa: E402

# [route, what shows the route is there, the control]
CONTROLS = [
    ("/navigator", "[data-testid=nav-item]", "a.vlr-sidenav__item"),
    ("/navigator", "[data-testid=nav-item]", "button.vlr-nav-iconbtn"),
    ("/navigator", "[data-testid=nav-item]", "[data-testid=nav-list]"),
    ("/navigator", "[data-testid=nav-item]", "button.vlr-nav-cell"),
    ("/navigator", "[data-testid=nav-item]", "button.vlr-link-button"),
    ("/settings", ".vlr-settings__navitem", "button.vlr-settings__navitem"),
]

# Focuses the control before `arguments[0]` in Tab order (or blurs everything when there is none)
# and answers the control's box; the real Tab key then moves onto it.
BEFORE = r"""
const target = document.querySelector(arguments[0]);
const all = [...document.querySelectorAll('button, a[href], input, select, textarea, [tabindex]')]
  .filter((e) => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length);
const i = all.indexOf(target);
target.scrollIntoView({block: 'nearest'});
if (document.activeElement) document.activeElement.blur();
const r = target.getBoundingClientRect();
if (i > 0) all[i - 1].focus();
return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
"""
ON_IT = "return document.activeElement === document.querySelector(arguments[0])"
PAINTED = "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))"


def luminance(c):
    def f(v):
        v /= 255
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2])


def ratio(a, b):
    hi, lo = sorted((luminance(a), luminance(b)), reverse=True)
    return (hi + 0.05) / (lo + 0.05)


def ring_contrast(before, after, box):
    """The strongest change the focus made in a band from 4 px outside the box to 3 px inside it."""
    x, y, w, h = box
    best = 1.0
    for py in range(y - 4, y + h + 4):
        for px in range(x - 4, x + w + 4):
            inner = x + 3 <= px < x + w - 3 and y + 3 <= py < y + h - 3
            if inner:
                continue
            a, b = before(px, py), after(px, py)
            if a and b and a != b:
                best = max(best, ratio(a, b))
    return round(best, 2)


def run(j):
    home = j.make_home()
    with j.AppSession(home) as d:
        x = j.xinput.Display()
        width, height = d.execute("return [window.innerWidth, window.innerHeight]")
        faint = []

        def rings():
            # the pointer rests away from every control, so no hover look changes the pixels
            x.move(width - 3, height // 2)
            for route, ready, css in CONTROLS:
                show_screen(j, d, route, ready)
                for theme in ("light", "dark"):
                    d.execute("document.documentElement.dataset.theme = arguments[0]", theme)
                    box = d.execute(BEFORE, css)
                    d.execute_async(PAINTED)
                    time.sleep(0.2)
                    before = j.xinput.grab(width, height)
                    x.key("Tab")
                    j.wait_for(lambda: d.execute(ON_IT, css), f"Tab onto {css}")
                    d.execute_async(PAINTED)
                    time.sleep(0.2)
                    seen = ring_contrast(before, j.xinput.grab(width, height), box)
                    if seen < 3:
                        faint.append((theme, route, css, seen))
                    if css == "[data-testid=nav-list]":
                        look(j, f"focus-rings-listing-{theme}")
                    if css == "button.vlr-nav-iconbtn":
                        look(j, f"focus-rings-toolbar-{theme}")
            d.execute("document.documentElement.dataset.theme = 'light'")
            j.expect(faint, [])
        j.check("the focus shows at 3:1 in light and dark", rings)
