"""What a newcomer meets first, in the real window on this machine (no sushi, no locate database):
Space on a file no application handles opens the built-in preview pane with the file's text; a
folder that does not exist shows its error over an empty list; Ctrl+W closes the tab; the health
report names the previewer and the search engine that really serve here. Looked at in the light
and the dark theme."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import click_when_ready as click, look, settings_section  # noqa: E402

ENTER, SPACE, CONTROL, ESCAPE = "\ue007", "\ue00d", "\ue009", "\ue00c"
TEXT = "first line of the notes\n"


def run(j):
    for theme in ("light", "dark"):
        home = j.make_home('{"version": 21, "values": {"core.language": "en", "core.theme": "%s"}}' % theme)
        root = os.path.join(home, "fixture")
        os.makedirs(root)
        with open(os.path.join(root, "notes.txt"), "w") as f:
            f.write(TEXT)
        with open(os.path.join(root, "other.md"), "w") as f:
            f.write("x")
        with j.AppSession(home) as d:
            journey(j, d, home, root, theme)
        shutil.rmtree(home, ignore_errors=True)


def journey(j, d, home, root, theme):
    def keys(*seq, hold=None):
        acts = []
        if hold:
            acts.append({"type": "keyDown", "value": hold})
        for ch in seq:
            acts += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
        if hold:
            acts.append({"type": "keyUp", "value": hold})
        d.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": acts}]})
        d.s("DELETE", "/actions")

    def type_path(path):
        click(j, d, "[data-testid=address-area]", "the address row taking a click")
        j.wait_for(lambda: d.execute("return !!document.getElementById('address-input')"), "the path field")
        d.type("#address-input", path + ENTER)

    def names():
        return d.execute("return Array.from(document.querySelectorAll('[data-testid=item-name]')).map(e => e.textContent.trim())")

    def current():
        return d.execute("const t = document.querySelector('[data-testid=nav-tab][aria-selected=true]'); return t && t.title")

    def tabs():
        return d.execute("return document.querySelectorAll('[data-testid=nav-tab]').length")

    def space_previews_in_the_pane():
        type_path(root)
        j.wait_for(lambda: current() == root and sorted(names()) == ["notes.txt", "other.md"], "the fixture listed")
        d.execute("Array.from(document.querySelectorAll('[data-testid=nav-item]'))"
                  ".find(e => e.textContent.includes('notes.txt')).click()")
        d.execute("document.querySelector('[data-testid=nav-list]').focus()")
        keys(SPACE)
        # gio finds no application for the file and exits 2: the page opens its own pane
        try:
            j.wait_for(lambda: d.execute("const p = document.querySelector('[data-testid=preview-pane] .vlr-pane__text');"
                                         "return !!p && p.textContent === arguments[0]", TEXT),
                       "the built-in preview pane with the file's text", 20)
        except AssertionError as e:
            raise AssertionError(f"{e}; the pane reads {d.text('[data-testid=preview-pane]')!r}") from None
        look(j, f"newcomer-preview-{theme}")
    j.check(f"newcomer ({theme}): Space without sushi opens the built-in preview pane", space_previews_in_the_pane)

    def missing_folder_lists_nothing():
        type_path("/nonexistent/folder")
        j.wait_for(lambda: current() == "/nonexistent/folder" and
                   "/nonexistent/folder" in " ".join(d.text("[data-testid=nav-error]")), "the error of the missing folder")
        j.expect(names(), [])
        look(j, f"newcomer-missing-folder-{theme}")
    j.check(f"newcomer ({theme}): a folder that does not exist shows its error over an empty list", missing_folder_lists_nothing)

    def ctrl_w_closes_the_tab():
        click(j, d, "[data-testid=nav-new-tab]", "the new-tab button")
        j.wait_for(lambda: tabs() == 2, "a second tab")
        keys(ESCAPE)  # the new tab's address field gives the keys back
        d.execute("document.querySelector('[data-testid=nav-list]')?.focus()")
        keys("w", hold=CONTROL)
        j.wait_for(lambda: tabs() == 1, "Ctrl+W closing the tab")
    j.check(f"newcomer ({theme}): Ctrl+W closes the current tab", ctrl_w_closes_the_tab)

    def health_says_what_serves():
        settings_section(j, d, "health")
        card = "[data-item=previewer]"
        j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", card), "the previewer card", 30)
        text = " ".join(d.text(card))
        assert "sushi is not installed" in text, text
        search = " ".join(d.text("[data-item=global_search]"))
        assert "Global search" in search, search
        page = " ".join(d.text("[data-view=SettingsView]"))
        assert "macOS" not in page and "Quick Look" not in page, page
        look(j, f"newcomer-health-{theme}")
    j.check(f"newcomer ({theme}): the health report names the previewer and the search engine of this system",
            health_says_what_serves)
