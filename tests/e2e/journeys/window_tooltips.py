"""Native tooltips in the real window: a tooltip belongs to an element that is still there. The
pointer (the display's own, moved through XTest) rests on an element with a tooltip until the
tooltip window shows; then the view changes under the resting pointer, driven through the web
view (as a reload or a change the page makes by itself would be), and the tooltip window must go."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from navigator import type_path  # noqa: E402

ENTER = "\ue007"


def _hover(j, d, x, css):
    """Rests the pointer on the element's middle until its tooltip window shows; answers the tooltips."""
    cx, cy = (int(v) for v in j.wait_for(lambda: d.execute(
        "const e = document.querySelector(arguments[0]); if (!e) return null;"
        "const b = e.getBoundingClientRect();"
        "return [window.screenX + b.x + b.width / 2, window.screenY + b.y + b.height / 2]", css), f"{css} on screen"))
    nudge = [0]

    def shown():
        # a row writes its tooltip when the pointer first moves over it: move by a pixel until it shows
        nudge[0] ^= 1
        x.move(cx + nudge[0], cy)
        time.sleep(0.4)
        return j.xinput.tooltips()
    return j.wait_for(shown, f"the tooltip of {css}", 15)


def _keys(d, text):
    """Keys sent through the web view (the display's keyboard is not touched)."""
    d.s("POST", "/actions", {"actions": [{
        "type": "key", "id": "keyboard",
        "actions": [a for ch in text for a in ({"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch})]}]})
    d.s("DELETE", "/actions")


def _no_tooltip(j, what):
    j.wait_for(lambda: not j.xinput.tooltips(), f"no tooltip window left after {what}", 5)


def run(j):
    home = j.make_home()
    for name in ("Documents", "Downloads"):
        os.makedirs(os.path.join(home, name))
    folder = os.path.join(home, "Documents")
    for name in ("alpha.txt", "beta.txt"):
        with open(os.path.join(folder, name), "w") as f:
            f.write("x")
    card = "[data-testid=guide-folder]"
    # an empty folder: once it is open, nothing with a tooltip of its own lies under the pointer
    empty_card = f'{card}[data-path="{os.path.join(home, "Downloads")}"]'

    x = j.xinput.Display()
    rest = x.position()
    try:
        _journey(j, home, x, card, empty_card, folder)
    finally:
        # the journeys after this one find the pointer where it was
        x.move(*rest)


def _journey(j, home, x, card, empty_card, folder):
    with j.AppSession(home) as d:
        j.wait_for(lambda: d.invoke("plugin:window|is_visible") == ("ok", True), "the window to show")

        def guide():
            d.click("[data-testid=tree-guide]")
            j.wait_for(lambda: d.execute(f"return !!document.querySelector('{card}')"), "the guide's folders")

        def open_by_enter():
            guide()
            _hover(j, d, x, empty_card)
            d.execute("document.querySelector(arguments[0]).focus()", empty_card)
            _keys(d, ENTER)
            j.wait_for(lambda: not d.execute(f"return !!document.querySelector('{card}')"), "the folder opened")
            _no_tooltip(j, "the hovered card went away")
        j.check("tooltips: a guide card's tooltip goes when Enter opens its folder", open_by_enter)

        def row_then_missing_folder():
            type_path(j, d, folder)
            row = "[data-testid=nav-item]"
            j.wait_for(lambda: d.execute(f"return document.querySelectorAll('{row}').length") == 2, "the folder's rows")
            _hover(j, d, x, row)
            type_path(j, d, os.path.join(home, "missing"))
            j.wait_for(lambda: d.text("[data-testid=nav-error]"), "the missing folder's error")
            _no_tooltip(j, "the rows went away")
        j.check("tooltips: a row's tooltip goes when a missing folder replaces the listing", row_then_missing_folder)

        def reload():
            guide()
            _hover(j, d, x, card)
            d.execute("window.__vlrBeforeReload = true; location.reload()")
            j.wait_for(lambda: d.execute("return !window.__vlrBeforeReload && !!document.querySelector('[data-nav-id=settings]')"),
                       "the page reloaded")
            _no_tooltip(j, "the page reloaded")
        j.check("tooltips: the page's reload takes the tooltip away", reload)
