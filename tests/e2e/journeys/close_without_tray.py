"""Closing where the desktop shows no tray icon (no panel on the session bus draws it, no
tray manager embeds it): a stored "tray" leaves the window on screen, minimised, the close
question offers Minimize, the settings field says what happens, and a start at sign-in
"hidden to tray" shows the window. A stand-in panel that comes up brings hiding back, and
its going away takes it again."""
import os
import subprocess
import time

CLOSE_FIELD = 'document.getElementById("field-core.closeBehavior")'


def tray(d):
    return d.invoke("platform_capabilities")[1]["systemTray"]


def close_offers(d):
    return d.invoke("settings_schema_get")[1]["definitions"]


def close_choices(d):
    for df in close_offers(d):
        if df["key"] == "core.closeBehavior":
            return df.get("enumValues")
    return None


def visible(d):
    return d.invoke("plugin:window|is_visible")


def stays_shown(j, d):
    """The window is still on screen once the page has had time to act on the close (there is
    no window manager here to show a minimised window as such)."""
    time.sleep(2)
    j.expect(visible(d), ("ok", True))
    j.expect(d.execute("return !!document.getElementById('close-confirm-dialog')"), False)


DIALOG_SHOWN = "return !!document.getElementById('close-confirm-dialog')"


def ask_to_close(j, d, shot):
    j.expect(d.invoke("plugin:window|close"), ("ok", None))
    j.wait_for(lambda: d.execute(DIALOG_SHOWN), "the close question")
    j.screenshot(d, shot)  # at once: a later look at the open question times out here
    text = d.text("#close-confirm-dialog")[0]
    if "Hide to tray" in text or "Minimize" not in text:
        raise AssertionError(f"close question reads {text!r}")


def run(j):
    settings = '{"version": 21, "values": {"core.language": "en", "core.theme": "light", "core.closeBehavior": "tray"}}'
    with j.AppSession(j.make_home(settings)) as d:
        def dialog_offers_minimize():
            j.expect(tray(d), False)
            # a stored "tray" stands: it hides again once a tray icon is shown
            j.expect(d.invoke("settings_get")[1]["values"]["core.closeBehavior"], "tray")
            j.expect(close_choices(d), ["ask", "tray", "quit"])
            d.invoke("settings_set", {"patch": {"core.closeBehavior": "ask"}})
            ask_to_close(j, d, "close-no-tray-light")
            d.click('#close-confirm-dialog [data-testid="close-hide"]')  # Minimize, remembered
            stays_shown(j, d)
            j.expect(d.invoke("settings_get")[1]["values"]["core.closeBehavior"], "tray")
        j.check("no tray icon: the close question offers Minimize, which leaves the window on screen", dialog_offers_minimize)

        def stored_tray_minimises():
            j.expect(d.invoke("plugin:window|close"), ("ok", None))
            stays_shown(j, d)
        j.check("no tray icon: a stored \"tray\" close minimises, the window stays reachable", stored_tray_minimises)

        def field_says_so():
            d.click("[data-nav-id=settings]")
            j.wait_for(lambda: d.execute(f"return !!{CLOSE_FIELD}"), "the close field")
            j.wait_for(lambda: d.execute(f"return [...{CLOSE_FIELD}.options].map(o => o.text.trim())")
                       == ["Ask every time", "Minimize (no tray icon is shown)", "Quit"], "the field's choices")
            d.execute(f"{CLOSE_FIELD}.scrollIntoView({{block: 'center'}})")
            j.screenshot(d, "settings-no-tray-light")
            d.execute("document.documentElement.dataset.theme='dark'")
            j.screenshot(d, "settings-no-tray-dark")
            d.execute("document.documentElement.dataset.theme='light'")
        j.check("no tray icon: the settings field says the window is minimised", field_says_so)
        helper = os.path.join(os.path.dirname(j.APP), "vlr-test-tray-host")
        host = subprocess.Popen([helper], stdout=subprocess.PIPE, text=True)
        try:
            j.expect(host.stdout.readline().strip(), "ready")

            def host_appears():
                j.wait_for(lambda: tray(d), "the tray icon to count as shown")
                j.expect(d.invoke("plugin:window|close"), ("ok", None))
                j.wait_for(lambda: visible(d) == ("ok", False), "the window to hide")
                j.expect(d.invoke("vlr_reveal_main_window"), ("ok", None))
            j.check("a panel showing tray icons comes up: closing hides to the tray again", host_appears)
        finally:
            host.terminate()
            host.wait(10)

        def host_goes():
            j.wait_for(lambda: tray(d) is False, "the tray icon to count as gone")
            j.expect(d.invoke("plugin:window|close"), ("ok", None))
            stays_shown(j, d)
        j.check("the panel goes away: closing minimises again", host_goes)

    hidden = '{"version": 21, "values": {"core.language": "en", "core.theme": "light", "core.launchAtStartupHidden": true}}'
    with j.AppSession(j.make_home(hidden), args=["--vlr-autostart"]) as d:
        def start_shown():
            j.wait_for(lambda: visible(d) == ("ok", True), "the window at a sign-in start without a tray icon")
        j.check("no tray icon: a sign-in start \"hidden to tray\" shows the window", start_shown)

        def dark_question():
            d.execute("document.documentElement.dataset.theme='dark'")
            ask_to_close(j, d, "close-no-tray-dark")
        j.check("no tray icon: the close question in the dark theme", dark_question)
