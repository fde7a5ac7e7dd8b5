"""Navigator on real folders: open a fixture folder by its path, into a subfolder and back,
sort by size, switch to the icon view, rename a file inline; every listing is compared with
what is on disk."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import click_when_ready as click, look  # noqa: E402,F401  (the icons journey takes look from here too)

ENTER = "\ue007"
F2 = "\ue032"

# name -> size in bytes (None: a folder); "inner" holds its own files
FIXTURE = {"inner": None, "notes": None, "alpha.txt": 3000, "beta.md": 12, "gamma.bin": 700, "delta.log": 0}
INNER = {"deep": None, "one.txt": 5, "two.txt": 50}


def make_fixture(home):
    root = os.path.join(home, "fixture")
    os.makedirs(os.path.join(root, "inner", "deep"))
    os.makedirs(os.path.join(root, "notes"))
    for name, size in FIXTURE.items():
        if size is not None:
            with open(os.path.join(root, name), "wb") as f:
                f.write(b"x" * size)
    for name, size in INNER.items():
        if size is not None:
            with open(os.path.join(root, "inner", name), "wb") as f:
                f.write(b"y" * size)
    return root


def on_disk(folder, key="name"):
    """The folder's entries as the listing orders them: folders first, then by name or by size."""
    entries = [(e.name, e.is_dir(), 0 if e.is_dir() else e.stat().st_size) for e in os.scandir(folder)]
    if key == "size":
        entries.sort(key=lambda e: (not e[1], e[2], e[0].lower()))
    else:
        entries.sort(key=lambda e: (not e[1], e[0].lower()))
    return [e[0] for e in entries]


def size_text(n):
    return f"{n} B" if n < 1024 else f"{n / 1024:.1f} KB"


def type_path(j, d, path):
    """Types a folder's path into the address field and presses Enter."""
    j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=address-area]')"), "the address row")
    click(j, d, "[data-testid=address-area]", "the address row taking a click")
    j.wait_for(lambda: d.execute("return !!document.getElementById('address-input')"), "the path field")
    d.type("#address-input", path + ENTER)


def run(j):
    home = j.make_home()
    root = make_fixture(home)

    with j.AppSession(home) as d:
        def names():
            return d.execute("return Array.from(document.querySelectorAll('[data-testid=item-name]'))"
                             ".map(e => e.textContent.trim())")

        def shown(folder):
            return d.execute("const t = document.querySelector('[data-testid=nav-tab][aria-selected=true]');"
                             "return !!t && t.title === arguments[0]", folder)

        def listed(folder, key="name"):
            j.wait_for(lambda: shown(folder) and names() == on_disk(folder, key),
                       f"{folder} listed as on disk (shown: {names()!r})")

        def item(name):
            return d.execute("return Array.from(document.querySelectorAll('[data-testid=nav-item]'))"
                             ".findIndex(e => e.querySelector('[data-testid=item-name]').textContent.trim() === arguments[0])",
                             name)

        def element(name):
            i = item(name)
            if i < 0:
                raise AssertionError(f"{name} is not listed")
            found = d.s("POST", "/elements", {"using": "css selector", "value": "[data-testid=nav-item]"})
            return next(iter(found[i].values()))

        def pointer(el, clicks):
            ups_downs = [{"type": t, "button": 0} for _ in range(clicks) for t in ("pointerDown", "pointerUp")]
            d.s("POST", "/actions", {"actions": [{
                "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                "actions": [{"type": "pointerMove", "origin": {"element-6066-11e4-a52e-4f735466cecf": el},
                             "x": 0, "y": 0}, *ups_downs]}]})
            d.s("DELETE", "/actions")

        def keys(text):
            d.s("POST", "/actions", {"actions": [{
                "type": "key", "id": "keyboard",
                "actions": [a for ch in text for a in ({"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch})]}]})
            d.s("DELETE", "/actions")

        def open_fixture():
            type_path(j, d, root)
            listed(root)
            crumbs = d.text("[data-testid=crumb]")
            j.expect(crumbs[-2:], [os.path.basename(home), "fixture"])
            look(j, "navigator-en-details")
        j.check("navigator: a folder typed into the address field lists what is on disk", open_fixture)

        def into_and_back():
            pointer(element("inner"), 2)
            listed(os.path.join(root, "inner"))
            click(j, d, "[data-testid=nav-back]", "[data-testid=nav-back]")
            listed(root)
            j.expect(d.execute("return document.querySelector('[data-testid=nav-forward]').disabled"), False)
        j.check("navigator: into a subfolder with a double click and back again", into_and_back)

        def sort_by_size():
            click(j, d, "[data-testid=list-header] [data-col=size]", "[data-testid=list-header] [data-col=size]")
            listed(root, "size")
            # the sizes written in the rows are those of the files
            sizes = d.execute("return Array.from(document.querySelectorAll('.vlr-nav-cell--size'))"
                              ".slice(1).map(e => e.textContent.trim())")
            j.expect(sizes, ["—" if FIXTURE[n] is None else size_text(FIXTURE[n]) for n in on_disk(root, "size")])
        j.check("navigator: a click on the size header sorts folders first, then files by size", sort_by_size)

        def icon_view():
            click(j, d, "[data-testid=menu-view]", "[data-testid=menu-view]")
            click(j, d, "[data-testid=view-menu] [data-mode=iconsMedium]", "[data-testid=view-menu] [data-mode=iconsMedium]")
            j.wait_for(lambda: d.execute("return !!document.querySelector('.vlr-nav-list--iconsMedium')"),
                       "the icon view")
            listed(root, "size")
            # cells side by side: all six entries share the first row of the grid
            tops = d.execute("return Array.from(document.querySelectorAll('[data-testid=nav-item]'))"
                             ".map(e => Math.round(e.getBoundingClientRect().top))")
            j.expect(len(set(tops)), 1)
            settings = os.path.join(home, ".config", "com.velloran.app", "settings.json")

            def stored():
                with open(settings) as f:
                    return json.load(f)["values"].get("core.navigatorViewMode") == "iconsMedium"
            j.wait_for(stored, "the view mode written to the settings")
            look(j, "navigator-en-icons")
        j.check("navigator: the icon view lays the entries out in a grid and is remembered", icon_view)

        def rename_inline():
            pointer(element("beta.md"), 1)
            keys(F2)
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=rename-input]')"),
                       "the rename field")
            # the part before the extension is selected
            j.expect(d.execute("const i = document.querySelector('[data-testid=rename-input]');"
                               "return [i.value, i.selectionStart, i.selectionEnd]"), ["beta.md", 0, 4])
            keys("omega" + ENTER)
            j.wait_for(lambda: os.path.exists(os.path.join(root, "omega.md")), "omega.md on disk")
            j.expect(os.path.exists(os.path.join(root, "beta.md")), False)
            listed(root, "size")
            j.expect("omega.md" in names(), True)
        j.check("navigator: F2 renames the selected file inline and the new name is listed from disk", rename_inline)

        def second_pane_and_drops():
            outside = os.path.join(home, "outside")
            os.makedirs(outside)
            with open(os.path.join(outside, "a b+c.txt"), "w") as f:
                f.write("from another program")
            click(j, d, "[data-testid=nav-dual-pane]", "[data-testid=nav-dual-pane]")
            j.wait_for(lambda: d.execute("return (document.querySelector('[data-testid=secondary-path]') || {}).textContent")
                       == root, "the second pane on the same folder")
            j.wait_for(lambda: "notes" in d.text("[data-testid=secondary-name]"), "notes in the second pane")
            i = d.text("[data-testid=secondary-name]").index("notes")
            found = d.s("POST", "/elements", {"using": "css selector", "value": "[data-testid=secondary-item]"})
            pointer(next(iter(found[i].values())), 2)
            target = os.path.join(root, "notes")
            j.wait_for(lambda: d.execute("return document.querySelector('[data-testid=secondary-path]').textContent")
                       == target, "the second pane in notes")
            drop = ("const dt = new DataTransfer(); dt.setData(arguments[1], arguments[2]);"
                    "const init = {bubbles: true, cancelable: true, dataTransfer: dt, shiftKey: arguments[3]};"
                    "const el = document.querySelector(arguments[0]);"
                    "el.dispatchEvent(new DragEvent('dragover', init)); el.dispatchEvent(new DragEvent('drop', init));")
            # a file dragged in from another program arrives as a percent-encoded file URL
            url = "file://" + "/".join(__import__("urllib.parse").parse.quote(p) for p in os.path.join(outside, "a b+c.txt").split("/"))
            d.execute(drop, "[data-testid=secondary-list]", "text/uri-list", url + "\r\n", False)
            j.wait_for(lambda: os.path.exists(os.path.join(target, "a b+c.txt")), "the file copied into notes")
            j.expect(os.path.exists(os.path.join(outside, "a b+c.txt")), True)
            # items of the first pane moved with Shift into the second pane's folder
            d.execute(drop, "[data-testid=secondary-list]", "application/x-vlr-paths",
                      json.dumps([os.path.join(root, "gamma.bin")]), True)
            j.wait_for(lambda: os.path.exists(os.path.join(target, "gamma.bin")), "gamma.bin moved into notes")
            j.expect(os.path.exists(os.path.join(root, "gamma.bin")), False)
            j.wait_for(lambda: "gamma.bin" not in names(), "gamma.bin gone from the first pane")
            j.wait_for(lambda: sorted(d.text("[data-testid=secondary-name]")) == sorted(os.listdir(target)),
                       "the second pane listing notes as on disk")
            look(j, "navigator-en-dual")
        j.check("navigator: a second pane takes drops from outside and moves from the first pane, on disk", second_pane_and_drops)

        def large_answers():
            # answers of several MiB come through whole, one after another, and a small one after them
            big = os.path.join(home, "big")
            os.makedirs(big)
            stem = "long name of a file in a large folder " * 2 + "\u00e9t\u00e9"
            want = sorted(f"{i:05d}-{stem}.txt" for i in range(15000))
            for name in want:
                open(os.path.join(big, name), "wb").close()
            # each answer comes back as its length, its count of names and a hash of them (FNV-1a
            # over UTF-16 units): a list this long does not fit through the driver
            got = d.execute_async(
                "const done = arguments[arguments.length - 1];"
                "const list = (p) => window.__VLR__.invoke('navigator_list', JSON.stringify({path: p}));"
                "const hash = (names) => { let h = 0x811c9dc5;"
                "  for (const c of names.join('\\n')) for (let i = 0; i < c.length; i++)"
                "    h = Math.imul(h ^ c.charCodeAt(i), 0x01000193) >>> 0;"
                "  return h; };"
                "(async () => { const out = [];"
                "  for (const p of [arguments[0], arguments[0], arguments[1]]) {"
                "    const t = await list(p); const names = JSON.parse(t).entries.map(e => e.name).sort();"
                "    out.push([t.length, names.length, hash(names)]); }"
                "  return out; })().then(done, e => done(String(e)));", big, os.path.join(root, "inner"))

            def fnv(names):
                h = 0x811C9DC5
                for unit in memoryview("\n".join(names).encode("utf-16-le")).cast("H"):
                    h = ((h ^ unit) * 0x01000193) & 0xFFFFFFFF
                return h
            small = sorted(os.listdir(os.path.join(root, "inner")))
            j.expect([g[1:] for g in got], [[len(want), fnv(want)], [len(want), fnv(want)], [len(small), fnv(small)]])
            j.expect(got[0][0] > 2 << 20, True)
        j.check("navigator: a folder of 15,000 entries is answered whole, twice, and a small folder after it", large_answers)

        def drilled_selection_size():
            # drilled, the status line sums the selected entries of the flattened listing, each file
            # once however many names lead to it (as du -L and Properties count)
            tree = os.path.join(home, "drilled")
            os.makedirs(os.path.join(tree, "a"))
            os.makedirs(os.path.join(tree, "b"))
            with open(os.path.join(tree, "a", "data.bin"), "wb") as f:
                f.write(b"z" * 3000)
            os.link(os.path.join(tree, "a", "data.bin"), os.path.join(tree, "a", "hard"))
            os.symlink("../a/data.bin", os.path.join(tree, "b", "link"))
            type_path(j, d, tree)
            j.wait_for(lambda: sorted(names()) == ["a", "b"], "the drilled folder listed")
            click(j, d, "[data-testid=menu-drill]", "the drill-through menu")
            click(j, d, "[data-testid=drill-menu] [data-depth='2']", "two levels of drill-through")
            j.wait_for(lambda: len(names()) == 5, f"the flattened listing (shown: {names()!r})")
            for rel in ("a/data.bin", "a/hard", "b/link"):
                d.execute("const e = Array.from(document.querySelectorAll('[data-testid=nav-item]'))"
                          ".find(x => x.dataset.path.endsWith(arguments[0]));"
                          "e.querySelector('[data-testid=item-name]').dispatchEvent("
                          "new MouseEvent('click', {bubbles: true, ctrlKey: true}))", "/" + rel)

            def status():
                return d.execute("return document.querySelector('[data-testid=status-left]').textContent") or ""
            j.wait_for(lambda: "3 selected (2.9 KB)" in status(), f"one file's bytes for three names (status: {status()!r})")
        j.check("navigator: drilled, three names of one file selected count its bytes once", drilled_selection_size)

    # the status line in French and Japanese: counts with their plural forms
    for lang, want in (("fr", "2 dossiers · 1 fichier"), ("ja", "2 個のフォルダー · 1 個のファイル")):
        home2 = j.make_home('{"version": 21, "values": {"core.language": "%s", "core.theme": "light"}}' % lang)
        inner = os.path.join(home2, "inner")
        os.makedirs(os.path.join(inner, "a"))
        os.makedirs(os.path.join(inner, "b"))
        with open(os.path.join(inner, "only.txt"), "w") as f:
            f.write("x")
        with j.AppSession(home2) as d:
            def status_in_language():
                type_path(j, d, inner)
                j.wait_for(lambda: (d.execute("return document.querySelector('[data-testid=status-left]').textContent")
                                    or "").startswith(want), f"the status line starting {want!r}")
                click(j, d, "[data-testid=tree-guide]", "the tree's root taking a click")
                j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=guide]')"), "the guide")
                click(j, d, "[data-testid=nav-back]", "Back taking a click")
                j.wait_for(lambda: d.execute("return document.querySelectorAll('[data-testid=nav-item]').length") == 3,
                           "the folder again")
                look(j, f"navigator-{lang}")
            j.check(f"navigator: the status line counts in {lang} with plural forms", status_in_language)
