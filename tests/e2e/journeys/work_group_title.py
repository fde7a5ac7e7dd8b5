"""The active work group's title in the real window: its "···" menu holds what the card's
menu holds (only the copy for the default group), a double-click renames it in place, a
press outside the title row leaves the name as it was on disk, and Enter saves the new one.
The pinned tab is among the open tabs and becomes a member without a second tab on its folder.
Looked at in light and dark."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import both_themes, click_when_ready, double_click  # noqa: E402

ENTER = "\ue007"


def run(j):
    home = j.make_home()

    def groups():
        with open(os.path.join(home, ".config", "com.velloran.app", "work-groups.json")) as f:
            doc = json.load(f)
        return doc["activeWorkGroupId"], {g["id"]: g["name"] for g in doc["workGroups"]}

    with j.AppSession(home) as d:
        def shown(css):
            return d.execute("return Array.from(document.querySelectorAll(arguments[0])).map(e => e.textContent.trim())", css)

        def title_menu():
            d.click("[data-nav-id=work-groups]")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=wg-title-row]')"), "the title row")
            # the default group first, then a group of one's own
            click_when_ready(j, d, "[data-group-id=default-work-group] [data-testid=wg-card-name]")
            j.wait_for(lambda: groups()[0] == "default-work-group", "the default group active")
            click_when_ready(j, d, "[data-testid=wg-title-more]")
            j.expect(shown("[data-testid=wg-title-menu] button"), ["Copy Work Group"])
            d.click("[data-testid=wg-title-more]")
            d.type("[data-testid=wg-new-name]", "Reading")
            d.click("[data-testid=wg-create]")
            j.wait_for(lambda: "Reading" in groups()[1].values(), "the group Reading on disk")
            j.wait_for(lambda: shown("[data-testid=wg-detail] h2") == ["Reading"], "Reading in the title")
            click_when_ready(j, d, "[data-testid=wg-title-more]")
            j.expect(shown("[data-testid=wg-title-menu] button"), ["Copy Work Group", "Rename Work Group", "Delete Work Group"])
            both_themes(j, d, "work-group-title-menu")
            d.click("[data-testid=wg-detail] h3")
            j.wait_for(lambda: not shown("[data-testid=wg-title-menu] button"), "the menu closed by a press outside")
        j.check("work groups: the title's menu holds the card menu's items", title_menu)

        def title_rename():
            active, _ = groups()
            double_click(d, "[data-testid=wg-detail] h2")
            field = "[data-testid=wg-title-row] [data-testid=wg-rename-input]"
            j.wait_for(lambda: d.execute("return document.activeElement === document.querySelector(arguments[0])", field),
                       "the focused rename field in the title row")
            d.execute("const i = document.querySelector(arguments[0]); i.value = 'Not kept';"
                      "i.dispatchEvent(new Event('input', {bubbles: true}))", field)
            both_themes(j, d, "work-group-title-rename")
            d.click("[data-testid=wg-detail] h3")
            j.wait_for(lambda: shown("[data-testid=wg-detail] h2") == ["Reading"], "the name kept after a press outside")
            j.expect(groups()[1][active], "Reading")
            # a press that soon after the one outside would count as its second click
            time.sleep(1)
            double_click(d, "[data-testid=wg-detail] h2")
            j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", field), "the rename field again")
            d.execute("const i = document.querySelector(arguments[0]); i.value = 'Reading list';"
                      "i.dispatchEvent(new Event('input', {bubbles: true}))", field)
            d.type(field, ENTER)
            j.wait_for(lambda: groups()[1][active] == "Reading list", f"the new name on disk ({groups()[1]!r})")
            j.wait_for(lambda: shown("[data-testid=wg-detail] h2") == ["Reading list"], "the new name in the title")
        j.check("work groups: the title renames in place; a press outside keeps the name", title_rename)

        def pinned_member():
            folder = os.path.join(home, "pinme")
            os.makedirs(folder)
            d.click("[data-nav-id=navigator]")
            click_when_ready(j, d, "[data-testid=nav-new-tab]")
            j.wait_for(lambda: d.execute("return !!document.getElementById('address-input')"), "the path field")
            d.execute("const i = document.querySelector('#address-input'); i.value = arguments[0];"
                      "i.dispatchEvent(new Event('input', {bubbles: true}))", folder)
            d.type("#address-input", ENTER)
            current = "[data-testid=nav-tab][aria-selected=true]"
            j.wait_for(lambda: d.execute("const t = document.querySelector(arguments[0]); return t && t.title", current) == folder,
                       "the tab on the folder")
            time.sleep(1)
            double_click(d, current)
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=tab-pin]')"), "the pinned tab")
            tabs_before = shown("[data-testid=nav-tab]")
            d.click("[data-nav-id=work-groups]")
            j.wait_for(lambda: folder in shown("[data-testid=wg-open-tab] small"), "the pinned tab among the open tabs")
            both_themes(j, d, "work-group-pinned-tab")
            d.execute("const li = [...document.querySelectorAll('[data-testid=wg-open-tab]')]"
                      ".find(li => li.querySelector('small').textContent === arguments[0]);"
                      "li.querySelector('[data-testid=wg-tab-to-member]').click()", folder)

            def members():
                with open(os.path.join(home, ".config", "com.velloran.app", "work-groups.json")) as f:
                    doc = json.load(f)
                return next(g for g in doc["workGroups"] if g["id"] == doc["activeWorkGroupId"])["memberPaths"]
            j.wait_for(lambda: folder in members(), f"the folder among the members on disk ({members()!r})")
            j.expect(shown("[data-testid=wg-open-tab] small").count(folder), 1)
            d.click("[data-nav-id=navigator]")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=nav-tab]')"), "the tabs")
            j.expect(shown("[data-testid=nav-tab]"), tabs_before)
        j.check("work groups: the pinned tab becomes a member without a second tab on its folder", pinned_member)
