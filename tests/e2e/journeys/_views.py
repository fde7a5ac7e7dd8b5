"""Helpers the journeys share for reaching views in the real window."""
import os


def settings_section(j, d, section):
    """Shows one section of the settings view (its chunk loads on first use)."""
    d.click("[data-nav-id=settings]")
    css = f"[data-section={section}]"
    j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", css), f"the {section} section button")
    d.click(css)


def click_in_view(j, d, css):
    """Clicks an element once it is enabled, brought to the middle of the window first."""
    j.wait_for(lambda: d.execute("const e = document.querySelector(arguments[0]); return !!e && !e.disabled", css),
               f"{css} to be enabled")
    d.execute("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})", css)
    d.click(css)


def look(j, name):
    """Saves the display as <VLR_E2E_SHOTS>/<name>.png when screenshots are asked for."""
    folder = os.environ.get("VLR_E2E_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        try:
            j.xinput.screenshot(os.path.join(folder, name + ".png"), 1280, 800)
        except (RuntimeError, OSError) as e:  # a look for people, never a verdict
            print(f"screenshot {name} skipped: {e}", flush=True)


def painted_look(j, d, name):
    """One look of the display as X draws it, once the page has drawn two frames since the last
    change (the web view's own snapshot may not come back in time on a busy machine)."""
    d.execute_async("const done = arguments[arguments.length - 1];"
                    "requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
    look(j, name)


def both_themes(j, d, name):
    """The window in light and dark, each once drawn; it stays light."""
    painted_look(j, d, f"{name}-light")
    d.execute("document.documentElement.dataset.theme = 'dark'")
    painted_look(j, d, f"{name}-dark")
    d.execute("document.documentElement.dataset.theme = 'light'")


def click_when_ready(j, d, css, what=None):
    """Clicks once the element takes clicks (the page may still be laying itself out)."""
    def attempt():
        try:
            d.click(css)
            return True
        except RuntimeError as e:
            if "not interactable" in str(e) or "no such element" in str(e):
                return False
            raise
    j.wait_for(attempt, what or f"{css} to take a click")


NEW_DOCUMENT = ("return !window.__vlrBeforeReload && document.readyState === 'complete'"
                " && !!document.querySelector(arguments[0])")


def reload_page(j, d, ready_css, what="the page reloaded"):
    """Reloads the page and waits for the new document. The old one answers until it is
    replaced, so it is marked and only a document without the mark that shows `ready_css`
    counts."""
    d.execute("window.__vlrBeforeReload = true; location.reload()")
    j.wait_for(lambda: d.execute(NEW_DOCUMENT, ready_css), what)


def replace_page(j, d, route, ready_css, what=None):
    """Opens `route` as a new document and waits for it, as `reload_page` does: the old
    document may show `ready_css` too, and a script run on it while it unloads is cut off."""
    d.execute("window.__vlrBeforeReload = true; location.replace(arguments[0])", route)
    j.wait_for(lambda: d.execute(NEW_DOCUMENT, ready_css), what or f"{ready_css} at {route}")


ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def double_click(d, css):
    """Two real presses of the pointer on the element, brought to the middle of the window first."""
    d.execute("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})", css)
    el = d.find(css)
    d.s("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "origin": {ELEMENT: el}, "x": 0, "y": 0},
                    {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                    {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
    d.s("DELETE", "/actions")


def context_click(d, css):
    """A real press of the pointer's right button on the element, brought to the middle of the window first."""
    d.execute("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})", css)
    el = d.find(css)
    d.s("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "origin": {ELEMENT: el}, "x": 0, "y": 0},
                    {"type": "pointerDown", "button": 2}, {"type": "pointerUp", "button": 2}]}]})
    d.s("DELETE", "/actions")


CLICK = "const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true"


def show_screen(j, d, route, ready, first=None, settle_ms=400):
    """Shows the page at `route` until `ready` is there, then does `first`: a selector to click
    (a card, so its details show) or a function of (j, d); then lets the data coming in after
    the view shows settle for `settle_ms`."""
    if d.execute("return location.pathname") != route:
        replace_page(j, d, route, ready)
    j.wait_for(lambda: d.execute("return document.readyState === 'complete' && !!document.querySelector(arguments[0])", ready),
               f"{ready} at {route}")
    if callable(first):
        first(j, d)
    elif first:
        j.wait_for(lambda: d.execute(CLICK, first), f"{first} to click")
    d.execute_async("const done = arguments[arguments.length - 1]; setTimeout(() => done(true), arguments[0])", settle_ms)
