"""The delete question follows "Confirm before delete" as it is stored, in both directions, in a
window other than the one where it was changed: the app started twice on one home, the first
window switches the setting in its settings view, the second (which read the old value at its
start) presses Delete on a real file. Asked: Cancel keeps the file. Not asked: it goes to the
Trash at once."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import settings_section  # noqa: E402
from file_actions import go_to, item_css, keys, make_fixture, pointer  # noqa: E402

DELETE = "\ue017"
FIELD = '.vlr-sfield[data-key="power.confirmBeforeDelete"] input[type=checkbox]'
DIALOG = "return !!document.querySelector('#vlr-confirm-dialog')"


def run(j):
    home = j.make_home('{"version": 21, "values": {"core.language": "en", "core.theme": "light",'
                       ' "power.confirmBeforeDelete": false}}')
    work = make_fixture(home)
    for name in ("a.txt", "b.txt"):
        with open(os.path.join(work, name), "w") as f:
            f.write(name)
    doc = os.path.join(home, ".config", "com.velloran.app", "settings.json")

    def stored():
        with open(doc) as f:
            return json.load(f)["values"].get("power.confirmBeforeDelete")

    with j.AppSession(home) as first, j.AppSession(home) as second:
        def follows_the_stored_setting():
            go_to(second, j, work)
            settings_section(j, first, "power")
            j.wait_for(lambda: first.execute("return !!document.querySelector(arguments[0])", FIELD), "the field")
            j.expect(first.execute("return document.querySelector(arguments[0]).checked", FIELD), False)
            # [the value switched to in the first window, the file deleted in the second]
            for on, name in ((True, "a.txt"), (False, "b.txt")):
                first.execute("document.querySelector(arguments[0]).click()", FIELD)
                j.wait_for(lambda: stored() is on, f"confirmBeforeDelete {on} on disk")
                pointer(second, item_css(name), 0)
                keys(second, DELETE)
                if on:
                    j.wait_for(lambda: second.execute(DIALOG) or not os.path.exists(os.path.join(work, name)),
                               "the question or the file gone", 10)
                    j.expect(os.path.exists(os.path.join(work, name)), True)
                    j.expect(second.text("#vlr-confirm-dialog .vlr-dialog__message"), [f"Move “{name}” to the Trash?"])
                    second.execute("[...document.querySelectorAll('#vlr-confirm-dialog button')]"
                                   ".find(b => b.textContent.trim() === 'Cancel').click()")
                    j.wait_for(lambda: not second.execute(DIALOG), "the question closed")
                    time.sleep(0.3)
                    j.expect(os.path.exists(os.path.join(work, name)), True)
                else:
                    j.wait_for(lambda: second.execute(DIALOG) or not os.path.exists(os.path.join(work, name)),
                               "the question or the file gone", 10)
                    j.expect(second.execute(DIALOG), False)
                    j.wait_for(lambda: not os.path.exists(os.path.join(work, name)), f"{name} in the Trash")
                    trashed = os.path.join(home, ".local", "share", "Trash", "files", name)
                    j.expect(os.path.exists(trashed), True)
        j.check("delete question: follows Confirm before delete as stored, changed in another window, both ways",
                follows_the_stored_setting)
