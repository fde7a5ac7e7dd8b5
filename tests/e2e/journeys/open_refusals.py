"""Opening a folder in the file manager where the system's opener finds no application for
it, in the real window and in German: from a work group's member and from a project's "Open
elsewhere" menu the error line says so in the page's words, naming the folder, with none of
the opener's own command line or English. Looked at in light and dark."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import both_themes, click_when_ready  # noqa: E402

# the opener the window finds on PATH: it finds no application, as gio says it
GIO = '#!/bin/sh\necho "gio: file://$3: No application is registered as handling this file" >&2\nexit 2\n'
RAW = ("Launcher", "exit status", "No application is registered", "Failed to open", "fileActions.", "workGroups.", "projects.")


def run(j):
    home = j.make_home('{"version": 21, "values": {"core.language": "de", "core.theme": "light"}}')
    cfg = os.path.join(home, ".config", "com.velloran.app")
    folder = os.path.join(home, "Berichte")
    os.makedirs(folder)
    with open(os.path.join(cfg, "work-groups.json"), "w") as f:
        json.dump({"workGroups": [
            {"id": "default-work-group", "name": "Default", "isDefault": True, "memberPaths": [], "openState": None},
            {"id": "wg-reports", "name": "Reports", "isDefault": False, "memberPaths": [folder], "openState": None},
        ], "activeWorkGroupId": "default-work-group", "pinnedTab": None}, f)
    stub = os.path.join(home, "stub")
    os.makedirs(stub)
    with open(os.path.join(stub, "gio"), "w") as f:
        f.write(GIO)
    os.chmod(os.path.join(stub, "gio"), 0o755)
    no_app = "„{}“ konnte nicht geöffnet werden: Für diese Art von Datei ist keine Anwendung festgelegt"

    def error_line(d, css):
        j.wait_for(lambda: d.execute("const e = document.querySelector(arguments[0]); return !!e && !!e.innerText.trim()", css),
                   f"the error line {css}", 10)
        return d.execute("return document.querySelector(arguments[0]).innerText", css)

    def no_raw_words(d, where):
        body = d.execute("return document.body.innerText")
        for w in RAW:
            j.expect((where, w in body), (where, False))

    with j.AppSession(home, {"PATH": stub + ":" + os.environ["PATH"]}) as d:
        def work_group_member():
            click_when_ready(j, d, "[data-nav-id=work-groups]")
            click_when_ready(j, d, '[data-group-id="wg-reports"] [data-testid="wg-card-name"]')
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=wg-member]')"), "the member", 10)
            d.execute("const e = document.querySelector('[data-testid=wg-member]'); const r = e.getBoundingClientRect();"
                      "e.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: r.x + 5, clientY: r.y + 5}))")
            click_when_ready(j, d, '[data-testid="wg-path-menu"] [data-action="filemanager"]')
            shown = error_line(d, "[data-testid=wg-error]")
            j.expect(no_app.format("Berichte") in shown, True)
            no_raw_words(d, "work group")
            both_themes(j, d, "open-refusal-work-group")
        j.check("open refusals: a work group's member the opener cannot open says so in German", work_group_member)

        def project_elsewhere():
            click_when_ready(j, d, "[data-nav-id=projects]")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=pj-new-name]')"), "the projects view", 10)
            d.execute("const i = document.querySelector('[data-testid=pj-new-name]'); i.value = 'Atlas';"
                      "i.dispatchEvent(new Event('input', {bubbles: true}))")
            click_when_ready(j, d, "[data-testid=pj-create]")
            click_when_ready(j, d, '[data-testid="pj-card"][data-slug="Atlas"]')
            click_when_ready(j, d, "[data-testid=pj-elsewhere]")
            click_when_ready(j, d, "[data-testid=pj-open-filemanager]")
            shown = error_line(d, "[data-testid=pj-error]")
            j.expect(no_app.format("Atlas") in shown, True)
            no_raw_words(d, "project")
            both_themes(j, d, "open-refusal-project")
        j.check("open refusals: a project's folder the opener cannot open says so in German", project_elsewhere)
