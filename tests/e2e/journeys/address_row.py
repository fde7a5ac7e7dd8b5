"""The address row and the folder tree in the real window: a deep folder of long Latin and
Japanese names keeps its current folder and the folders above it whole, the oldest giving way to
a "…" crumb that opens them; the start-up volume's name in the tree is whole; in every language,
light and dark. A folder whose name is not UTF-8 opens from its typed address, from its parent,
back, up and at the next start, its name shown as the listing shows it."""
import json
import os
import re
import sys
import time
from urllib.parse import quote_from_bytes

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import double_click, look, replace_page  # noqa: E402

LANGS = ["en", "de", "fr", "ja", "zh-CN", "zh-TW"]
ENTER = "\ue007"
SEGMENTS = ["projets-de-recherche", "共有資料フォルダー", "documents partagés",
            "rapports annuels consolidés du second semestre", "dossier final de synthèse"]

# each crumb: its text, and whether its text is cut
CRUMBS = ("return [...document.querySelectorAll('.vlr-nav-address [data-testid=crumb]')]"
          ".map(e => [e.textContent, e.scrollWidth > e.clientWidth + 0.5])")
# the tree's row of the start-up volume: its label, and whether it is cut
ROOT_VOLUME = ("const r = document.querySelector('[data-testid=tree-branch][data-path=\"/\"] .vlr-tree__label');"
               "return r && [r.textContent, r.scrollWidth > r.clientWidth + 0.5]")


def run(j):
    home = j.make_home()
    deep = os.path.join(home, *SEGMENTS)
    os.makedirs(deep)
    with j.AppSession(home) as d:
        def open_deep():
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=address-area]')"), "the address row")
            d.click("[data-testid=address-area]")
            j.wait_for(lambda: d.execute("return !!document.getElementById('address-input')"), "the path field")
            d.type("#address-input", deep + ENTER)
            j.wait_for(lambda: (d.execute(CRUMBS) or [["", 0]])[-1][0] == SEGMENTS[-1], "the deep folder's crumbs")
            time.sleep(0.3)

        def every_language():
            for lang in LANGS:
                for theme in ("light", "dark"):
                    j.expect(d.invoke("settings_set", {"patch": {"core.language": lang, "core.theme": theme}})[0], "ok")
                    replace_page(j, d, "/navigator", "[data-testid=address-area]")
                    open_deep()
                    crumbs = d.execute(CRUMBS)
                    shown = [t for t, _ in crumbs[1:]]
                    # the newest folders of the path, whole; the rest behind "…"
                    j.expect(shown, SEGMENTS[len(SEGMENTS) - len(shown):])
                    j.expect([(t, cut) for t, cut in crumbs if cut], [])
                    more = d.execute("return !!document.querySelector('[data-testid=crumb-more]')")
                    j.expect(more, len(shown) < len(deep.strip("/").split("/")))
                    j.wait_for(lambda: d.execute(ROOT_VOLUME), "the start-up volume in the tree")
                    label, cut = d.execute(ROOT_VOLUME)
                    # a device label of this machine may be any length; the localized default fits
                    if label.endswith("(/)") and len(label) <= 24:
                        j.expect((label, cut), (label, False))
                    look(j, f"address-{lang}-{theme}")
        j.check("address row: whole crumbs of a deep folder and the volume's name in every language and theme", every_language)

        def reach_hidden():
            d.click("[data-testid=crumb-more]")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=crumb-more-menu] button')"), "the menu of the folders left out")
            look(j, "address-more-menu")
            items = d.execute("return [...document.querySelectorAll('[data-testid=crumb-more-menu] button')].map(e => e.textContent)")
            j.expect(items[-3:], SEGMENTS[1:4])
            d.execute("[...document.querySelectorAll('[data-testid=crumb-more-menu] button')].find(e => e.textContent === arguments[0]).click()", SEGMENTS[2])
            j.wait_for(lambda: (d.execute(CRUMBS) or [["", 0]])[-1][0] == SEGMENTS[2], f"{SEGMENTS[2]} opened from the menu")
            time.sleep(0.3)
            j.expect([(t, cut) for t, cut in d.execute(CRUMBS) if cut], [])
            look(j, "address-after-menu")
        j.check("address row: a folder left out opens from the \"…\" menu", reach_hidden)

    # a folder whose name is not UTF-8: the page knows it by its address, and shows the name as
    # the listing does, its invalid byte as U+FFFD
    odd = os.path.join(home, "x").encode() + b"/caf\xe9 dir"
    os.makedirs(odd)
    with open(odd + b"/f.txt", "w") as f:
        f.write("hi")
    address = "file://" + quote_from_bytes(odd, safe="/")
    shown = "caf\ufffd dir"
    items = "return [...document.querySelectorAll('[data-testid=nav-item]')].map(e => e.dataset.path)"

    def showing(d, where, crumb, item):
        j.wait_for(lambda: (d.execute(CRUMBS) or [["", 0]])[-1][0] == crumb and d.execute(items) == [item], where)

    with j.AppSession(home) as d:
        def odd_folder():
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=address-area]')"), "the address row")
            d.click("[data-testid=address-area]")
            j.wait_for(lambda: d.execute("return !!document.getElementById('address-input')"), "the path field")
            d.type("#address-input", address + ENTER)
            showing(d, "the typed folder's name and its file", shown, address + "/f.txt")
            j.expect(d.execute("return [...document.querySelectorAll('.vlr-nav-tab__label')].map(e => e.textContent)"), [shown])
            look(j, "address-not-utf8")
            d.click("[data-testid=nav-up]")
            showing(d, "its parent listing it by its address", "x", address)
            double_click(d, '[data-testid="nav-item"]')
            showing(d, "the folder opened from its parent", shown, address + "/f.txt")
            d.click("[data-testid=nav-back]")
            showing(d, "back in the parent", "x", address)
            d.click("[data-testid=nav-forward]")
            showing(d, "forward in the folder again", shown, address + "/f.txt")
            # typed again as another program spells it (host "localhost", escapes in lower case):
            # the same folder under the same address, so Back still leads to the parent
            d.click("[data-testid=address-area]")
            j.wait_for(lambda: d.execute("return !!document.getElementById('address-input')"), "the path field again")
            typed = "file://localhost" + re.sub(r"%[0-9A-F]{2}", lambda m: m.group(0).lower(), address[len("file://"):])
            d.type("#address-input", typed + ENTER)
            showing(d, "the folder typed in another spelling", shown, address + "/f.txt")
            d.click("[data-testid=nav-back]")
            showing(d, "back in the parent, the other spelling no second visit", "x", address)
            d.click("[data-testid=nav-forward]")
            showing(d, "forward in the folder once more", shown, address + "/f.txt")
            # the root crumb's menu names the recent visit as the listing does
            d.click(".vlr-nav-address .vlr-crumb-menu__btn")
            menu = "return [...document.querySelectorAll('[data-testid=crumb-menu] button')].map(e => e.textContent)"
            j.wait_for(lambda: any(shown in t for t in d.execute(menu)), "the recent visit in the root crumb's menu")
            j.expect([t for t in d.execute(menu) if "%E9" in t], [])
            d.click(".vlr-nav-address .vlr-crumb-menu__btn")
            # the field shows what can be typed again to come back
            d.click("[data-testid=address-area]")
            j.wait_for(lambda: d.execute("return document.getElementById('address-input')?.value") == address, "the address in the field")
            d.execute("document.getElementById('address-input').blur()")
            # the tab is saved a moment after the last step, under the folder's address
            j.wait_for(lambda: address in json.dumps(d.invoke("work_groups_get")), "the tab saved with the address")
        j.check("address row: a folder whose name is not UTF-8 opens by its address, from its parent, back and forward", odd_folder)

    with j.AppSession(home) as d:
        def odd_folder_at_start():
            showing(d, "the saved tab's folder at the next start", shown, address + "/f.txt")
            for theme in ("light", "dark"):
                j.expect(d.invoke("settings_set", {"patch": {"core.language": "en", "core.theme": theme}})[0], "ok")
                replace_page(j, d, "/navigator", "[data-testid=address-area]")
                showing(d, f"the folder after a reload in the {theme} theme", shown, address + "/f.txt")
                look(j, f"address-not-utf8-{theme}")
        j.check("address row: a saved tab on a folder whose name is not UTF-8 opens at the next start", odd_folder_at_start)
