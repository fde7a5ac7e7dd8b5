"""Two windows of the app open at once on one home, as when it is started twice: each
records a shortcut in its settings view, the second from the table it loaded before the
first one's change. Both chords end up in the document on disk, and each window shows
its own chord; the window that saved last shows the other one's too."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import click_in_view, settings_section  # noqa: E402
from file_actions import CTRL, keys  # noqa: E402

ALT = "\ue00a"
UP = '.vlr-shortcuts__row[data-fn="navigator.goUp"]'
REFRESH = '.vlr-shortcuts__row[data-fn="navigator.refresh"]'


def chords(d, row):
    return d.execute("return [...document.querySelectorAll(arguments[0] + ' kbd')].map(k => k.textContent.trim())", row)


def record(j, d, row, key):
    settings_section(j, d, "shortcuts")
    j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", row), row)
    click_in_view(j, d, row + ' [data-action="add"]')
    j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0] + ' [data-testid=recording]')", row),
               "the editor recording a chord")
    keys(d, CTRL, ALT, key)
    j.wait_for(lambda: f"Ctrl+Alt+{key.upper()}" in chords(d, row), f"the chord shown (shown: {chords(d, row)!r})")


def run(j):
    home = j.make_home()
    doc = os.path.join(home, ".config", "com.velloran.app", "shortcut-overrides.json")

    def stored():
        try:
            with open(doc) as f:
                return json.load(f)["overrides"]
        except (OSError, ValueError):
            return {}

    with j.AppSession(home) as first, j.AppSession(home) as second:
        def both_kept():
            # Both windows have loaded the (empty) table before either changes it.
            settings_section(j, second, "shortcuts")
            record(j, first, UP, "j")
            j.wait_for(lambda: "navigator.goUp" in stored(), "the first window's chord on disk")
            record(j, second, REFRESH, "k")
            j.wait_for(lambda: "navigator.refresh" in stored(), "the second window's chord on disk")
            on_disk = stored()
            j.expect(on_disk.get("navigator.goUp", [])[-1:], [{"ctrl": True, "alt": True, "key": "j"}])
            j.expect(on_disk.get("navigator.refresh", [])[-1:], [{"ctrl": True, "alt": True, "key": "k"}])
            j.wait_for(lambda: "Ctrl+Alt+J" in chords(second, UP),
                       f"the first window's chord shown in the second (shown: {chords(second, UP)!r})")
        j.check("two windows: a shortcut saved in each is kept, neither undoes the other", both_kept)
