"""Space without a previewer of our own, in the real window: the desktop's opener (a recording
stand-in for `gio open`) gets the file once, and that application is the user's. A change of
selection opens nothing more, and Space on the next file opens that one."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from exact_names import show  # noqa: E402
from file_actions import item_css, keys, pointer  # noqa: E402
from providers import opened, recording_opener  # noqa: E402

ARROW_DOWN = "\ue015"


def run(j):
    home = j.make_home()
    work = os.path.join(home, "work")
    os.makedirs(work)
    for name in ("a.txt", "b.txt"):
        with open(os.path.join(work, name), "w") as f:
            f.write(name)
    bin_dir, record = recording_opener(home)
    a, b = os.path.join(work, "a.txt"), os.path.join(work, "b.txt")
    with j.AppSession(home, {"PATH": bin_dir + os.pathsep + os.environ["PATH"]}) as d:
        def handed_over_once():
            show(d, j, work, item_css("a.txt"))
            pointer(d, item_css("a.txt"), 0)
            keys(d, " ")
            j.wait_for(lambda: opened(record) == f"open {a}\n", "a.txt handed to the desktop")
            # the selection moving on is not followed: nothing is there to follow it
            got = d.invoke("preview_bridge_switch", {"paths": [b]})
            j.expect(got, ("ok", {"success": False, "backend": "none", "error": "No active Quick Look session",
                                  "fallbackBuiltin": False, "sessionActive": False}))
            keys(d, ARROW_DOWN)
            j.wait_for(lambda: d.execute("return document.querySelector(arguments[0])?.getAttribute('aria-selected') === 'true'",
                                         item_css("b.txt")), "b.txt chosen")
            keys(d, " ")
            j.wait_for(lambda: f"open {b}\n" in opened(record), "b.txt handed to the desktop")
            j.expect(opened(record), f"open {a}\nopen {b}\n")
        j.check("preview: Space without a previewer hands each file to the desktop once and follows no selection",
                handed_over_once)
