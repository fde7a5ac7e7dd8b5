"""The guide page in the real window on a fresh home whose user-dirs file names its own folders:
the user folders follow that file (Videos, a translated desktop), recent places and favorites
recorded through the app, the volumes of this machine with their free space; the start-up marks
of the navigator; looked at in every language, light and dark."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import replace_page  # noqa: E402

LANGS = ["en", "de", "fr", "ja", "zh-CN", "zh-TW"]


def run(j):
    home = j.make_home()
    for name in ("Schreibtisch", "Videos", "Documents", "Downloads", "projects/atlas", "notes"):
        os.makedirs(os.path.join(home, name))
    with open(os.path.join(home, ".config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_DESKTOP_DIR="$HOME/Schreibtisch"\nXDG_VIDEOS_DIR="$HOME/Videos"\nXDG_MUSIC_DIR="$HOME/"\n')
    atlas = os.path.join(home, "projects", "atlas")
    notes = os.path.join(home, "notes")
    with j.AppSession(home) as d:
        def marks():
            names = j.wait_for(lambda: d.execute(
                "const m = performance.getEntriesByType('mark').map(e => e.name);"
                "return m.includes('shell:after_paint_side_loads') && m"), "the side-load mark")
            for m in ("navigator:bootstrap_start", "navigator:open_state_ready"):
                j.expect(m in names, True)
            j.expect(names.index("navigator:bootstrap_start") < names.index("navigator:open_state_ready"), True)
        j.check("guide: the navigator's start-up marks are recorded", marks)

        def sections():
            for p in (atlas, atlas, notes):
                j.expect(d.invoke("visit_stats_record", {"path": p, "isDir": True})[0], "ok")
            j.expect(d.invoke("favorites_toggle", {"path": notes, "isDir": True})[0], "ok")
            d.click("[data-testid=tree-guide]")
            j.wait_for(lambda: d.execute("return document.querySelectorAll('[data-testid=guide-favorite]').length === 1"), "the favorite card")
            folders = d.execute("return [...document.querySelectorAll('[data-testid=guide-folder]')].map(e => e.dataset.path)")
            j.expect(folders, [home, os.path.join(home, "Schreibtisch"), os.path.join(home, "Documents"),
                               os.path.join(home, "Downloads"), os.path.join(home, "Videos")])
            recent = d.execute("return [...document.querySelectorAll('[data-testid=guide-recent]')].map(e => e.dataset.path)")
            j.expect(recent[:2], [atlas, notes])
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=guide-drive][data-path=\"/\"] [data-testid=guide-drive-space]')"), "the start-up volume's free space")
            line = d.execute("return document.querySelector('[data-testid=guide-drive][data-path=\"/\"] [data-testid=guide-drive-space]').textContent")
            j.expect(" free of " in line, True)
        j.check("guide: user folders from the user-dirs file, recent places, favorites, the volume's free space", sections)

        def opens():
            d.execute("document.querySelector('[data-testid=guide-folder][data-path$=\"/Videos\"]').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))")
            j.wait_for(lambda: d.execute("return window.location.pathname === '/navigator' && document.querySelector('[data-testid=status-left]')?.textContent.includes('0 folders')"), "the Videos folder listed")
            d.click("[data-testid=tree-guide]")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=guide-folder]')"), "the guide again")
        j.check("guide: a folder card opens its folder", opens)

        def looks():
            for lang in LANGS:
                for theme in ("light", "dark"):
                    j.expect(d.invoke("settings_set", {"patch": {"core.language": lang, "core.theme": theme}})[0], "ok")
                    replace_page(j, d, "/navigator", "[data-testid=tree-guide]", "the navigator")
                    d.click("[data-testid=tree-guide]")
                    j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=guide-drive-space]') && !!document.querySelector('[data-testid=guide-favorite]')"), "the guide's sections")
                    raw = d.execute("return [...document.querySelectorAll('[data-testid=guide] *')].filter(e => !e.children.length && /^[a-z]+(\\.[a-zA-Z]+)+$/.test(e.textContent.trim())).map(e => e.textContent)")
                    j.expect(raw, [])
                    time.sleep(0.3)
                    j.shot(d, f"guide-{lang}-{theme}")
                    d.execute("const g = document.querySelector('[data-testid=guide]'); g.scrollTop = g.scrollHeight")
                    time.sleep(0.3)
                    j.shot(d, f"guide-{lang}-{theme}-volumes")
        j.check("guide: every language and theme without raw keys", looks)
