"""Work-group members in the real window: folders "src" and "src " (a blank at the end of
its name) are two folders, so each open tab becomes its own member, each member opens
its own folder, and removing one leaves the other. Read back from the document on disk."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import click_when_ready, double_click, look  # noqa: E402
from file_actions import item_css  # noqa: E402

ENTER = "\ue007"


def members(home):
    with open(os.path.join(home, ".config", "com.velloran.app", "work-groups.json")) as f:
        doc = json.load(f)
    return next(g for g in doc["workGroups"] if g["id"] == doc["activeWorkGroupId"])["memberPaths"]


def run(j):
    home = j.make_home()
    src = os.path.join(home, "wgm", "src")
    blank = src + " "
    for p in (src, blank):
        os.makedirs(p)
    open(os.path.join(blank, "in-blank.txt"), "w").close()

    def current(d):
        return d.execute("const t = document.querySelector('[data-testid=nav-tab][aria-selected=true]'); return t && t.title")

    def open_path(d, path):
        """A new tab on the folder: typed when its name has no blank at the end (the field trims
        what is typed), else opened from its parent's listing."""
        click_when_ready(j, d, "[data-testid=nav-new-tab]")
        j.wait_for(lambda: d.execute("return !!document.getElementById('address-input')"), "the path field")
        typed = path if path == path.rstrip() else os.path.dirname(path)
        d.execute("const i = document.querySelector('#address-input'); i.value = arguments[0];"
                  "i.dispatchEvent(new Event('input', {bubbles: true}))", typed)
        d.type("#address-input", ENTER)
        j.wait_for(lambda: current(d) == typed, f"the tab on {typed!r}")
        if typed != path:
            css = item_css(os.path.basename(path))
            j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", css), f"{path!r} listed")
            double_click(d, css)
            j.wait_for(lambda: current(d) == path, f"the tab on {path!r} (tab: {current(d)!r})")

    # the "add to members" button of the open tab whose path is exactly the one given
    TAB_BUTTON = ("const li = Array.from(document.querySelectorAll('[data-testid=wg-open-tab]'))"
                  ".find(li => (li.querySelector('small') || {}).textContent === arguments[0]);"
                  "const b = li && li.querySelector('[data-testid=wg-tab-to-member]');")

    def add_tab(d, path):
        j.wait_for(lambda: d.execute(TAB_BUTTON + "return !!b && !b.disabled", path),
                   f"an enabled add button on the open tab {path!r}")
        d.execute(TAB_BUTTON + "b.scrollIntoView({block: 'center'}); b.click()", path)
        j.wait_for(lambda: path in members(home), f"{path!r} among the members on disk (members: {members(home)!r})")

    with j.AppSession(home) as d:
        def both_members():
            open_path(d, src)
            open_path(d, blank)
            d.click("[data-nav-id=work-groups]")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=wg-detail]')"), "the work-group detail")
            add_tab(d, blank)
            j.expect(members(home).count(src), 0)
            add_tab(d, src)
            j.expect([m for m in members(home) if m in (src, blank)], [blank, src])
            look(j, "work-group-members-blank")
        j.check('work groups: tabs on "src" and "src " become two members', both_members)

        def open_and_remove():
            row = ("return Array.from(document.querySelectorAll('[data-testid=wg-member]'))"
                   ".find(li => li.querySelector('small').textContent === arguments[0])")
            d.execute(row + ".querySelector('[data-testid=wg-member-open]').click()", blank)
            j.wait_for(lambda: current(d) == blank, f'the member "src " opens its own folder (tab: {current(d)!r})')
            j.wait_for(lambda: d.execute("return document.body.innerText.includes('in-blank.txt')"), 'the file inside "src "')
            d.click("[data-nav-id=work-groups]")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=wg-detail]')"), "the work-group detail")
            d.execute(row + ".querySelector('[data-testid=wg-remove-member]').click()", src)
            j.wait_for(lambda: src not in members(home), f"{src!r} gone from the members (members: {members(home)!r})")
            j.expect(blank in members(home), True)
        j.check('work groups: the member "src " opens itself, and removing "src" leaves it', open_and_remove)
