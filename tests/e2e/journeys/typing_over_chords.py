"""Chords the user bound to keys that type (the palette to Shift+P, voice input to a bare M) in
the real window: typed into the address field, those letters land in the field and neither the
palette nor anything else takes them; outside a text field the same Shift+P opens the palette."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import click_when_ready  # noqa: E402
from file_actions import keys  # noqa: E402

SHIFT = "\ue008"
OVERRIDES = {"commandPanel.toggle": [{"key": "p", "shift": True}], "commandPanel.voiceToggle": [{"key": "m"}]}
PALETTE_OPEN = "return !!document.querySelector('[data-testid=palette-input]')"


def run(j):
    home = j.make_home()
    with open(os.path.join(home, ".config", "com.velloran.app", "shortcut-overrides.json"), "w") as f:
        json.dump({"version": 1, "overrides": OVERRIDES}, f)
    with j.AppSession(home) as d:
        def letters_stay_in_the_field():
            click_when_ready(j, d, "[data-testid=address-area]", "the address row")
            j.wait_for(lambda: d.execute("return !!document.getElementById('address-input')"), "the path field")
            d.execute("document.getElementById('address-input').select()")
            d.type("#address-input", "aPm")
            # the key events are handled before the driver answers: what the field holds is final
            j.expect((d.execute("return document.getElementById('address-input').value"), d.execute(PALETTE_OPEN)),
                     ("aPm", False))
        j.check("a chord that types a letter leaves the letter to the field being typed in", letters_stay_in_the_field)

        def chord_outside_fields():
            d.execute("document.activeElement.blur()")
            keys(d, SHIFT, "p")
            j.wait_for(lambda: d.execute(PALETTE_OPEN), "the palette from Shift+P outside a field")
        j.check("the same chord outside a text field opens the palette", chord_outside_fields)
