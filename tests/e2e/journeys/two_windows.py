"""Two windows of the app open at once on one home, as when it is started twice: each
records a shortcut in its settings view, the second from the table it loaded before the
first one's change. Both chords end up in the document on disk, and each window shows
its own chord; the window that saved last shows the other one's too.
Both windows in one work group, the first switches to another and closes: the second still
shows its own group as active, and its next switch keeps its tabs on that group while the
group the first one left active keeps its own tabs. Looked at in light and dark."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import both_themes, click_in_view, click_when_ready, settings_section  # noqa: E402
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


    work_groups(j)


def work_groups(j):
    home = j.make_home()
    store = os.path.join(home, ".config", "com.velloran.app", "work-groups.json")
    alpha, beta = os.path.join(home, "alpha"), os.path.join(home, "beta")
    for p in (alpha, beta):
        os.makedirs(p)

    def group(gid, name, folder):
        tab = {"id": "t-" + gid, "name": os.path.basename(folder), "path": folder, "type": "directory"}
        return {"id": gid, "name": name, "isDefault": False, "memberPaths": [folder],
                "openState": {"tabGroups": [[tab]], "currentTabGroupIndex": 0, "currentTabIndex": 0}}
    with open(store, "w") as f:
        json.dump({"workGroups": [
            {"id": "default-work-group", "name": "Default", "isDefault": True, "memberPaths": [], "openState": None},
            group("A", "Alpha", alpha), group("B", "Beta", beta)], "activeWorkGroupId": "A", "pinnedTab": None}, f)

    def disk():
        with open(store) as f:
            return json.load(f)

    def tabs_of(gid):
        state = next(g for g in disk()["workGroups"] if g["id"] == gid)["openState"] or {"tabGroups": []}
        return [t["path"] for tabs in state["tabGroups"] for t in tabs]

    def current(d):
        return d.execute("const t = document.querySelector('[data-testid=nav-tab][aria-selected=true]'); return t && t.title")

    def shown_active(d):
        return d.execute("const c = document.querySelector('[data-testid=wg-card].is-active'); return c && c.dataset.groupId")

    with j.AppSession(home) as second:
        j.wait_for(lambda: current(second) == alpha, "the second window on Alpha's tab")
        with j.AppSession(home) as first:
            j.wait_for(lambda: current(first) == alpha, "the first window on Alpha's tab")
            first.click("[data-nav-id=work-groups]")
            click_when_ready(j, first, "[data-group-id=B] [data-testid=wg-card-name]")
            j.wait_for(lambda: disk()["activeWorkGroupId"] == "B", "Beta active on disk")
            j.wait_for(lambda: tabs_of("B") == [beta], f"Beta's tab kept (tabs: {tabs_of('B')!r})")

        def each_keeps_its_tabs():
            second.click("[data-nav-id=work-groups]")
            j.wait_for(lambda: shown_active(second) == "A",
                       f"Alpha shown active in the window on its tabs (shown: {shown_active(second)!r})")
            both_themes(j, second, "two-windows-work-group")
            click_when_ready(j, second, "[data-group-id=default-work-group] [data-testid=wg-card-name]")
            j.wait_for(lambda: disk()["activeWorkGroupId"] == "default-work-group", "Default active on disk")
            j.expect(("Beta", tabs_of("B")), ("Beta", [beta]))
            j.expect(("Alpha", tabs_of("A")), ("Alpha", [alpha]))
        j.check("two windows: a switch in the window left on a group stores its tabs there, the other group keeps its own",
                each_keeps_its_tabs)
