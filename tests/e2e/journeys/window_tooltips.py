"""Native tooltips in the real window: a tooltip belongs to an element that is still there. The
pointer (the display's own, moved through XTest) rests on an element with a tooltip until the
tooltip window shows; then the view changes under the resting pointer, driven through the web
view (as a reload or a change the page makes by itself would be), and the tooltip window must go,
or, where the element stays and shows another item, become that item's tooltip."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from navigator import type_path  # noqa: E402
from _views import reload_page  # noqa: E402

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

    # a folder long enough for the listing to draw only a window of its rows; names short and
    # very long by turns, so that a tooltip's width tells which entry it belongs to
    many = os.path.join(home, "many")
    os.makedirs(many)
    for i in range(200):
        name = f"n{i:03d}.txt" if i % 2 == 0 else f"n{i:03d}-{'wide' * 40}.txt"
        with open(os.path.join(many, name), "w") as f:
            f.write("x")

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
            reload_page(j, d, "[data-nav-id=settings]")
            _no_tooltip(j, "the page reloaded")
        j.check("tooltips: the page's reload takes the tooltip away", reload)

        def row_shows_another_entry():
            many = os.path.join(home, "many")
            type_path(j, d, many)
            row = "[data-testid=nav-item]"
            j.wait_for(lambda: d.execute(f"return !!document.querySelector('{row}')"), "the folder's rows")
            scroll_by = ("const l = document.querySelector('[data-testid=nav-list]');"
                         "const h = l.querySelector('.vlr-nav-row').offsetHeight;"
                         "l.scrollTop += arguments[0] * h; l.dispatchEvent(new Event('scroll'))")
            d.execute(scroll_by, 40)
            short = f'{row}[data-path="{os.path.join(many, "n050.txt")}"]'
            j.wait_for(lambda: d.execute(f"return !!document.querySelector('{short}')"), "row 50 drawn")
            narrow = _hover(j, d, x, short)[0][2]
            # the element under the resting pointer is marked: it stays, and shows another entry after each change
            d.execute("document.querySelector(arguments[0]).dataset.probe = '1'", short)
            changes = [
                ("a scroll by one row", lambda: d.execute(scroll_by, 1)),
                ("the order reversed", lambda: d.execute("document.querySelector('[data-testid=list-header] [data-col=name]').click()")),
            ]
            for what, change in changes:
                before = d.execute("return document.querySelector('[data-probe]').dataset.path")
                change()
                j.wait_for(lambda: d.execute("return document.querySelector('[data-probe]').dataset.path") != before, f"{what}: another entry")
                wide = "wide" in d.execute("return document.querySelector('[data-probe]').dataset.path")
                fits = (lambda w: w > narrow + 200) if wide else (lambda w: w < narrow + 50)
                j.wait_for(lambda: any(fits(w) for _, _, w, _ in j.xinput.tooltips()),
                           f"{what}: the tooltip of the {'long' if wide else 'short'} name the row shows now (a short one is {narrow} px wide)", 5)
        j.check("tooltips: a row kept for its place that now shows another entry shows that entry's tooltip", row_shows_another_entry)
