"""The status-bar menu in the real app on the session bus: its items in order with the title
line greyed out, "Open window" bringing a hidden window back, and "Check for updates" showing
the window as well as telling the page."""
import re


def menu(j, owner):
    return j.gdbus("call", "--session", "--dest", owner, "--object-path", j.TRAY + "/Menu",
                   "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "['label','type','enabled']")


def click(j, owner, item_id):
    j.gdbus("call", "--session", "--dest", owner, "--object-path", j.TRAY + "/Menu",
            "--method", "com.canonical.dbusmenu.Event", "--", str(item_id), "clicked", "<0>", "0")


def run(j):
    home = j.make_home()
    with j.AppSession(home) as d:
        owner = j.wait_for(j.tray_owner, "the tray menu on the session bus")
        layout = menu(j, owner)
        # one entry per item: its id and its properties
        items = re.findall(r"\((\d+), \{([^}]*)\}", layout)
        rows = []
        for item_id, props in items:
            if item_id == "0":  # the menu's root, not an item
                continue
            label = re.search(r"'label': <'([^']*)'>", props)
            kind = re.search(r"'type': <'([^']*)'>", props)
            enabled = re.search(r"'enabled': <(true|false)>", props)
            if kind and kind.group(1) == "separator":
                rows.append(("separator", None, True))
            elif label:
                rows.append((label.group(1), int(item_id), not enabled or enabled.group(1) == "true"))
        ids = {label: i for label, i, _ in rows if i is not None}

        def order_and_title():
            j.expect([(label, on) for label, _, on in rows],
                     [("Velloran \u2013 v0.5.0", False), ("separator", True), ("Open window", True),
                      ("Check for updates", True), ("separator", True), ("Quit", True)])
        j.check("tray: the menu lists the title line (greyed out), Open window, Check for updates and Quit", order_and_title)

        def visible():
            return d.invoke("plugin:window|is_visible")

        def open_window_reveals():
            j.expect(d.invoke("plugin:window|hide")[0], "ok")
            j.wait_for(lambda: visible() == ("ok", False), "the window to hide")
            click(j, owner, ids["Open window"])
            j.wait_for(lambda: visible() == ("ok", True), "the window to come back")
        j.check("tray: Open window brings a hidden window back", open_window_reveals)

        def check_update_reveals():
            d.execute("window.__trayEvents = [];"
                      "window.__VLR__.listen('app-update:tray-check', p => window.__trayEvents.push(p));")
            j.expect(d.invoke("plugin:window|hide")[0], "ok")
            j.wait_for(lambda: visible() == ("ok", False), "the window to hide")
            click(j, owner, ids["Check for updates"])
            j.wait_for(lambda: visible() == ("ok", True), "the window to come back for the update check")
            j.expect(j.wait_for(lambda: d.execute("return window.__trayEvents"), "the tray event in the page"), ["null"])
        j.check("tray: Check for updates shows the window and tells the page", check_update_reveals)

        def title_does_nothing():
            # the greyed-out title line is no action: the window stays as it is
            click(j, owner, ids["Velloran \u2013 v0.5.0"])
            j.expect(visible(), ("ok", True))
        j.check("tray: the title line is no action", title_does_nothing)
