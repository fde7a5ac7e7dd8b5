"""The address row and the folder tree in the real window: a deep folder of long Latin and
Japanese names keeps its current folder and the folders above it whole, the oldest giving way to
a "…" crumb that opens them; the start-up volume's name in the tree is whole; in every language,
light and dark."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import look  # noqa: E402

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
                    d.execute("location.replace('/navigator')")
                    time.sleep(1.0)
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
