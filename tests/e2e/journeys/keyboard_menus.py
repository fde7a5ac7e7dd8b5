"""The item menu and the shortcut list from the keyboard alone in the real window: Shift+F10 on
the listing opens the selected file's menu (not the folder's, even though the engine may follow
the key with a menu request of its own), with the focus in it; the arrows move through it, the
item they reach showing its ring; Escape closes it and the focus is back on the listing, its ring
shown; Ctrl+Shift+/ shows the shortcut list.
Looked at in light and dark."""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from _views import both_themes, click_when_ready  # noqa: E402

SHIFT, CTRL, F10, DOWN, ESCAPE = "\ue008", "\ue009", "\ue03a", "\ue015", "\ue00c"
FOCUSED = ("const e = document.activeElement; return !e || e === document.body ? 'BODY' :"
           " (e.dataset.testid || e.getAttribute('data-menu-id') || e.tagName)")
IN_MENU = "return !!document.querySelector('[data-testid=context-menu]')?.contains(document.activeElement)"


def keys(d, *seq):
    down = [{"type": "keyDown", "value": k} for k in seq]
    up = [{"type": "keyUp", "value": k} for k in reversed(seq)]
    d.s("POST", "/actions", {"actions": [{"type": "key", "id": "kbd", "actions": down + up}]})
    d.s("DELETE", "/actions")


def run(j):
    home = j.make_home()
    with open(os.path.join(home, "notes.txt"), "w") as f:
        f.write("notes\n")
    with j.AppSession(home) as d:
        row = '[data-testid="nav-item"][data-path$="/notes.txt"]'
        j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", row), "notes.txt listed")

        def item_menu():
            click_when_ready(j, d, row)
            d.execute("document.querySelector('[data-testid=nav-list]').focus()")
            keys(d, SHIFT, F10)
            j.wait_for(lambda: d.execute(IN_MENU), "the focus in the item menu", 10)
            # the engine's own menu request after the key must not swap in the folder's menu
            time.sleep(0.6)
            j.expect(d.execute("return !!document.querySelector('[data-testid=context-menu] [data-menu-id=properties]')"), True)
            j.expect(d.execute(IN_MENU), True)
            first = d.execute(FOCUSED)
            keys(d, DOWN)
            keys(d, DOWN)
            j.expect(d.execute(IN_MENU) and d.execute(FOCUSED) != first, True)
            # the item the arrows moved to shows its ring, as one Tab lands on does
            j.expect(d.execute("return document.activeElement.matches(':focus-visible')"), True)
            both_themes(j, d, "keyboard-item-menu")
            keys(d, ESCAPE)
            j.wait_for(lambda: d.execute("return !document.querySelector('[data-testid=context-menu]')"), "the menu closed")
            j.wait_for(lambda: d.execute(FOCUSED) == "nav-list", "the focus back on the listing", 5)
            j.expect(d.execute("return document.activeElement.matches(':focus-visible')"), True)
        j.check("Shift+F10 opens the file's menu, the arrows move in it, Escape gives the focus back", item_menu)

        def shortcut_list():
            keys(d, CTRL, SHIFT, "/")
            j.wait_for(lambda: d.execute("return location.pathname") == "/settings/shortcuts", "the shortcut list", 10)
        j.check("Ctrl+Shift+/ shows the shortcut list", shortcut_list)
