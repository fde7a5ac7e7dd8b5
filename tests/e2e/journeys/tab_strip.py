"""Tab strip in the real window: two tabs reordered by dragging one with the pointer, then a
switch of work group from the strip's menu. Both are read back from the work-group document
on disk, and the order survives a restart."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import click_when_ready, look  # noqa: E402

ENTER = "\ue007"
EXAMPLE = "work-group-example-1"


def document(home):
    with open(os.path.join(home, ".config", "com.velloran.app", "work-groups.json")) as f:
        return json.load(f)


def tab_paths(group):
    state = group.get("openState") or {}
    return [t["path"] for g in state.get("tabGroups", []) for t in g]


def group_of(doc, gid):
    return next(g for g in doc["workGroups"] if g["id"] == gid)


def run(j):
    home = j.make_home()
    alpha = os.path.join(home, "alpha")
    beta = os.path.join(home, "beta")
    os.makedirs(alpha)
    os.makedirs(beta)

    def strip(d):
        return d.execute("return Array.from(document.querySelectorAll('[data-testid=nav-tab]')).map(t => t.title)")

    def current(d):
        return d.execute("const t = document.querySelector('[data-testid=nav-tab][aria-selected=true]'); return t && t.title")

    def open_path(d, path, new_tab):
        if new_tab:
            click_when_ready(j, d, "[data-testid=nav-new-tab]")
        else:
            click_when_ready(j, d, "[data-testid=address-area]")
        j.wait_for(lambda: d.execute("return !!document.getElementById('address-input')"), "the path field")
        d.type("#address-input", path + ENTER)
        j.wait_for(lambda: current(d) == path, f"the tab on {path}")

    def drag(d, from_path, to_path):
        """Presses on one tab, moves the pointer in steps past the middle of the other, lets go."""
        rects = d.execute(
            "const r = p => document.querySelector(`[data-testid=nav-tab][title=\"${p}\"]`).getBoundingClientRect();"
            "const a = r(arguments[0]), b = r(arguments[1]);"
            "return [a.left + a.width / 2, a.top + a.height / 2, b.left + b.width / 2 - 10]", from_path, to_path)
        x0, y, x1 = (int(v) for v in rects)
        steps = [{"type": "pointerMove", "origin": "viewport", "x": int(x0 + (x1 - x0) * k / 8), "y": int(y), "duration": 30}
                 for k in range(1, 9)]
        d.s("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "origin": "viewport", "x": x0, "y": int(y)},
                        {"type": "pointerDown", "button": 0}, *steps, {"type": "pointerUp", "button": 0}]}]})
        d.s("DELETE", "/actions")

    with j.AppSession(home) as d:
        def reorder():
            open_path(d, alpha, new_tab=False)
            open_path(d, beta, new_tab=True)
            j.expect(strip(d)[-2:], [alpha, beta])
            drag(d, beta, alpha)
            j.wait_for(lambda: strip(d)[-2:] == [beta, alpha], f"beta dragged before alpha (strip: {strip(d)!r})")
            j.expect(current(d), beta)
            active = document(home)["activeWorkGroupId"]
            j.wait_for(lambda: tab_paths(group_of(document(home), active))[-2:] == [beta, alpha],
                       "the new order in work-groups.json")
            look(j, "tab-strip-reordered")
        j.check("tab strip: a tab dragged with the pointer moves, and the work group stores the order", reorder)

        def switch():
            before = document(home)["activeWorkGroupId"]
            j.expect(before != EXAMPLE, True)
            click_when_ready(j, d, "[data-testid=wg-menu-button]")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=wg-menu]')"), "the work-group menu")
            look(j, "tab-strip-work-group-menu")
            click_when_ready(j, d, f"[data-testid=wg-menu] [data-group={EXAMPLE}]")
            j.wait_for(lambda: strip(d) == [home], f"the example group's tab on the home folder (strip: {strip(d)!r})")
            j.wait_for(lambda: document(home)["activeWorkGroupId"] == EXAMPLE, "the switch in work-groups.json")
            # the group that was left keeps its tabs in the dragged order
            j.expect(tab_paths(group_of(document(home), before))[-2:], [beta, alpha])
        j.check("tab strip: the work-group menu switches groups, and the document on disk follows", switch)

    with j.AppSession(home) as d:
        def after_restart():
            j.wait_for(lambda: strip(d) == [home], "the example group's tabs after a restart")
            click_when_ready(j, d, "[data-testid=wg-menu-button]")
            click_when_ready(j, d, "[data-testid=wg-menu] [data-group=default-work-group]")
            j.wait_for(lambda: strip(d)[-2:] == [beta, alpha], f"the dragged order back (strip: {strip(d)!r})")
        j.check("tab strip: after a restart, switching back shows the tabs in the dragged order", after_restart)
