"""File actions in the real window on a real folder: the item menu, copy and paste into the
folder holding the same name ("Keep both") with the task list, delete to the Trash and undo (also in a linked folder),
compress to ZIP and extract it, a rename left as it was on names with blanks at the end and
bytes that are not UTF-8, the favorite star on folders that differ by a trailing blank or letter
case, a paste onto a full disk, Delete after Select All and a type filter and in
the second pane, keys while the delete question is open; then the menu and dialogs looked at in
German, Japanese, French and Simplified and Traditional Chinese."""
import json
import os
import subprocess
import time
import zipfile

def make_fixture(home):
    work = os.path.join(home, "work")
    os.makedirs(os.path.join(work, "inbox"))
    with open(os.path.join(work, "report.txt"), "w") as f:
        f.write("quarterly numbers\n")
    with open(os.path.join(work, "inbox", "note.md"), "w") as f:
        f.write("# note\n")
    return work


def names(d):
    return d.text('[data-testid="item-name"]')


def item_css(name):
    return f'[data-testid="nav-item"][data-path$="/{name}"]'


def pointer(d, css, button, x=None, y=None):
    """A real pointer click at the element's middle, or at x, y inside it. The listing may be
    drawing its rows again (a relist, a live update) when asked: the element is waited for."""
    deadline = time.monotonic() + 10
    while True:
        r = d.execute("const e = document.querySelector(arguments[0]); if (!e) return null;"
                      "const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]", css)
        if r is not None:
            break
        if time.monotonic() > deadline:
            where = d.execute("return [location.pathname, window.__VLR_DEBUG__?.navigatorStore?.currentPath,"
                              " document.querySelectorAll('[data-testid=nav-item]').length,"
                              " [...document.querySelectorAll('[data-testid=nav-item]')].slice(0, 8).map(e => e.dataset.path).join('|'),"
                              " document.querySelector('main, .vlr-shell')?.innerText?.slice(0, 600)]")
            raise RuntimeError(f"{css} is not there to be clicked (the window shows {where})")
        time.sleep(0.1)
    px = int(r[0] + (x if x is not None else r[2] / 2))
    py = int(r[1] + (y if y is not None else r[3] / 2))
    d.s("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "origin": "viewport", "x": px, "y": py},
                    {"type": "pointerDown", "button": button},
                    {"type": "pointerUp", "button": button}]}]})
    d.s("DELETE", "/actions")


def keys(d, *seq):
    """Presses a chord: modifiers down, the key, all up again (WebDriver key codes)."""
    down = [{"type": "keyDown", "value": k} for k in seq]
    up = [{"type": "keyUp", "value": k} for k in reversed(seq)]
    d.s("POST", "/actions", {"actions": [{"type": "key", "id": "kbd", "actions": down + up}]})
    d.s("DELETE", "/actions")


CTRL = "\ue009"


def open_menu(d, j, css, x=None, y=None):
    """A right click on the element; the item menu must appear."""
    pointer(d, css, 2, x, y)
    j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=context-menu]')"), "the item menu", 10)


def open_address(d, j):
    """Turns the address row into its field with a real click, once the row takes one."""
    def attempt():
        try:
            d.click('[data-testid=address-area]')
            return True
        except RuntimeError as e:  # still being laid out
            if "not interactable" in str(e) or "no such element" in str(e):
                return False
            raise
    j.wait_for(attempt, "the address row taking a click")
    j.wait_for(lambda: d.execute("return !!document.querySelector('#address-input')"), "the address field")


def go_to(d, j, path):
    open_address(d, j)
    d.type("#address-input", path + "\ue007")
    j.wait_for(lambda: any(n == "report.txt" for n in names(d)), f"the listing of {path}")


def relist(d, j, css):
    """F5 on the listing, as a person does after files were made behind the window's back,
    until the item is listed."""
    pointer(d, item_css("report.txt"), 0)
    keys(d, "\ue035")
    j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", css), f"{css} listed")


def tasks(d):
    return json.loads(d.execute("return localStorage.getItem('vlr.taskCenter.tasks.v1') || '[]'"))


# What a full disk and a read-only volume are called in each language looked at.
FULL = {"de": "Am Ziel ist nicht genug freier Speicherplatz.", "ja": "コピー先の空き容量が足りません。",
        "fr": "L’espace libre est insuffisant à la destination.", "zh-CN": "目标位置的可用空间不足。",
        "zh-TW": "目的地的可用空間不足。"}
READ_ONLY = {"de": "Der Datenträger ist schreibgeschützt.", "ja": "ボリュームは読み取り専用です。",
             "fr": "Le volume est en lecture seule.", "zh-CN": "该卷为只读。", "zh-TW": "此磁碟區為唯讀。"}


def run(j):
    home = j.make_home()
    work = make_fixture(home)
    trash = os.path.join(home, ".local", "share", "Trash", "files")
    with j.AppSession(home) as d:
        d.execute("if (!document.querySelector('[data-testid=address-area]')) document.querySelector('[data-nav-id=navigator]')?.click()")
        j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=address-area]')"), "the navigator")

        def copy_keep_both():
            go_to(d, j, work)
            open_menu(d, j, item_css("report.txt"))
            j.screenshot(d, "actions-menu-en")
            d.click('[data-menu-id="copy"]')
            # paste on the pane's background: the folder already holds "report.txt"
            open_menu(d, j, '[data-testid="nav-list"]', 200, 150)
            d.click('[data-menu-id="paste"]')
            j.wait_for(lambda: d.execute("return !!document.querySelector('#vlr-conflict-dialog')"), "the conflict question", 10)
            j.screenshot(d, "actions-conflict-en")
            j.expect(d.text("#vlr-conflict-dialog .vlr-dialog__message"), ['"report.txt" already exists in this folder.'])
            d.execute("[...document.querySelectorAll('#vlr-conflict-dialog button')].find(b => b.textContent.trim() === 'Keep both').click()")
            j.wait_for(lambda: len([n for n in os.listdir(work) if n.startswith("report")]) == 2, "the copy on disk")
            copy = [n for n in os.listdir(work) if n.startswith("report") and n != "report.txt"][0]
            j.wait_for(lambda: copy in names(d), "the copy in the listing")
            with open(os.path.join(work, copy)) as f:
                j.expect(f.read(), "quarterly numbers\n")
            done = j.wait_for(lambda: [t for t in tasks(d) if t["kind"] == "copy" and t["status"] == "completed"], "the completed copy task")
            j.expect(done[0]["resultPaths"], [os.path.join(work, copy)])
            j.expect(d.execute("return window.getSelection().toString()"), "")
        j.check("actions: copy a file into its own folder, Keep both, task completed and the copy listed", copy_keep_both)

        def delete_and_undo():
            copy = [n for n in os.listdir(work) if n.startswith("report") and n != "report.txt"][0]
            open_menu(d, j, item_css(copy))
            d.click('[data-menu-id="delete"]')
            j.wait_for(lambda: d.execute("return !!document.querySelector('#vlr-confirm-dialog')"), "the delete question", 10)
            j.screenshot(d, "actions-delete-en")
            d.execute("[...document.querySelectorAll('#vlr-confirm-dialog button')].find(b => b.textContent.trim() === 'Delete').click()")
            j.wait_for(lambda: not os.path.exists(os.path.join(work, copy)), "the file gone from its folder")
            j.wait_for(lambda: os.path.isdir(trash) and copy in os.listdir(trash), "the file in the Trash")
            j.wait_for(lambda: copy not in names(d), "the file gone from the listing")
            d.click('[data-testid="nav-list"]')
            keys(d, CTRL, "z")
            j.wait_for(lambda: os.path.exists(os.path.join(work, copy)), "the file restored by undo")
            j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", item_css(copy)), "the restored file listed")
            j.wait_for(lambda: "Undone" in " ".join(d.text(".vlr-toast")), "the undo toast")
        j.check("actions: delete to the Trash and undo", delete_and_undo)

        def zip_and_open():
            open_menu(d, j, item_css("inbox"))
            d.click('[data-menu-id="compress"]')
            zpath = os.path.join(work, "inbox.zip")
            j.wait_for(lambda: os.path.exists(zpath) and zipfile.is_zipfile(zpath), "inbox.zip")
            with zipfile.ZipFile(zpath) as z:
                j.expect(any(n.endswith("note.md") for n in z.namelist()), True)
            j.wait_for(lambda: "inbox.zip" in names(d), "the zip listed")
            os.rename(os.path.join(work, "inbox"), os.path.join(work, "inbox-original"))
            open_menu(d, j, item_css("inbox.zip"))
            d.click('[data-menu-id="extract"]')
            # the folder is made first and filled as the entries are read: wait for the file itself,
            # whole
            def extracted():
                outs = [n for n in os.listdir(work) if n.startswith("inbox") and os.path.isdir(os.path.join(work, n)) and n != "inbox-original"]
                notes = [os.path.join(r, f) for o in outs for r, _, fs in os.walk(os.path.join(work, o)) for f in fs if f == "note.md"]
                return [p for p in notes if open(p).read() == "# note\n"]
            j.wait_for(extracted, "note.md extracted with its text")
        j.check("actions: compress a folder to ZIP and extract it again", zip_and_open)

        def rename_left_as_it_was():
            # the field opens on the listed name; Enter on it as it stands changes nothing on disk
            odd = [b"notes ", b"bad\xffname.txt"]
            for raw in odd:
                with open(os.path.join(os.fsencode(work), raw), "w") as f:
                    f.write("odd\n")
            before = sorted(os.listdir(os.fsencode(work)))
            relist(d, j, item_css("bad%FFname.txt"))
            for css in (item_css("notes "), item_css("bad%FFname.txt")):
                pointer(d, css, 0)
                keys(d, "\ue032")  # F2
                j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=rename-input]')"), "the name field", 10)
                keys(d, "\ue007")
                j.wait_for(lambda: not d.execute("return !!document.querySelector('[data-testid=rename-input]')"), "the field closed", 10)
            time.sleep(0.5)
            j.expect(sorted(os.listdir(os.fsencode(work))), before)
            for raw in odd:
                os.remove(os.path.join(os.fsencode(work), raw))
        j.check("actions: a rename left as it was keeps a trailing blank and bytes that are not UTF-8", rename_left_as_it_was)

        def favorite_is_its_folder():
            # "box " and "box", "Docs" and "docs" are four folders: the menu stars only the one starred
            fav_file = os.path.join(home, ".config", "com.velloran.app", "favorites.json")
            pairs = [("box ", "box"), ("Docs", "docs")]
            for pair in pairs:
                for name in pair:
                    os.makedirs(os.path.join(work, name))
            relist(d, j, item_css("docs"))

            def label(name):
                open_menu(d, j, item_css(name))
                return d.text('[data-menu-id="favorite"]')

            for mine, other in pairs:
                open_menu(d, j, item_css(mine))
                j.expect(d.text('[data-menu-id="favorite"]'), ["Add to favorites"])
                # clicks come at a machine's pace here: one that follows the last within the
                # double-click time is taken as its second, and opens the row under the menu
                time.sleep(0.8)
                d.click('[data-menu-id="favorite"]')
                j.wait_for(lambda: os.path.exists(fav_file) and os.path.join(work, mine) in
                           [f["path"] for f in json.load(open(fav_file))["favorites"]], f"{mine!r} stored")
                keys(d, "\ue00c")  # Escape: no menu left open
                j.expect(label(mine), ["Remove from favorites"])
                keys(d, "\ue00c")
                j.expect(label(other), ["Add to favorites"])
                keys(d, "\ue00c")
            j.expect([f["path"] for f in json.load(open(fav_file))["favorites"]],
                     [os.path.join(work, "box "), os.path.join(work, "Docs")])
            for name in ("box ", "box", "Docs", "docs"):
                os.rmdir(os.path.join(work, name))
        j.check("actions: a folder named with a trailing blank or other letter case is starred alone", favorite_is_its_folder)

        def full_disk():
            full = os.path.join(work, "full")
            os.makedirs(full)
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "none", full]).returncode != 0:
                print("SKIP actions: a paste onto a full disk (cannot mount a tmpfs here)")
                return
            try:
                big = os.path.join(home, "big.bin")
                with open(big, "wb") as f:
                    f.write(b"\1" * (2 << 20))
                j.expect(d.invoke("file_ops_clipboard_set", {"paths": [big], "mode": "copy"})[0], "ok")
                d.execute("document.querySelectorAll('.vlr-toast__dismiss').forEach(b => b.click())")
                relist(d, j, item_css("full"))
                pointer(d, item_css("full"), 0)
                keys(d, CTRL, "v")
                j.wait_for(lambda: d.execute("return !!document.querySelector('#vlr-transfer-error-dialog')"), "the error question", 15)
                j.expect(d.text('[data-testid="transfer-error-reason"]'), ["There is not enough free space at the destination."])
                j.screenshot(d, "actions-disk-full-light")
                d.execute("document.documentElement.dataset.theme = 'dark'")
                j.screenshot(d, "actions-disk-full-dark")
                d.execute("document.documentElement.dataset.theme = 'light'")
                d.execute("[...document.querySelectorAll('#vlr-transfer-error-dialog button')].find(b => b.textContent.trim() === 'Skip').click()")
                task = j.wait_for(lambda: [t for t in tasks(d) if t["kind"] == "copy" and t["destDir"] == full and t["status"] != "running"], "the finished task")[0]
                j.expect((task["status"], task["resultCount"]), ("failed", 0))
                shown = j.wait_for(lambda: d.text(".vlr-toast"), "the toast")
                j.expect([x for x in shown if "Pasted" in x], [])
                j.expect(any("could not be copied or moved" in x for x in shown), True)
                j.expect(os.listdir(full), [])
                j.screenshot(d, "actions-disk-full-skipped")
            finally:
                subprocess.run(["umount", full])
        j.check("actions: a paste onto a full disk says why, and skipping it is not shown as done", full_disk)

        def acts_on_rows_shown_chosen():
            # Select All, then a type filter: Delete trashes the row still shown, never the hidden
            # ones; with two panes the keys act in the pane pressed last; while the question is
            # open, Ctrl+Z undoes nothing under it
            pick = os.path.join(work, "pick")
            os.makedirs(pick)
            for n in ("a.png", "b.txt", "c.txt"):
                with open(os.path.join(pick, n), "w") as f:
                    f.write(n)
            open_address(d, j)
            d.type("#address-input", pick + "\ue007")
            j.wait_for(lambda: sorted(names(d)) == ["a.png", "b.txt", "c.txt"], "the listing of pick")

            def confirm_delete():
                j.wait_for(lambda: d.execute("return !!document.querySelector('#vlr-confirm-dialog')"), "the delete question", 10)
                d.execute("[...document.querySelectorAll('#vlr-confirm-dialog button')].find(b => b.textContent.trim() === 'Delete').click()")

            pointer(d, item_css("b.txt"), 0)
            keys(d, CTRL, "a")
            d.click('[data-testid="menu-type"]')
            d.click('[data-testid="type-menu"] [data-ext="png"]')
            keys(d, "\ue00c")
            j.wait_for(lambda: names(d) == ["a.png"], "only a.png shown")
            d.execute("document.querySelector('[data-testid=nav-list]').focus()")
            keys(d, "\ue017")  # Delete
            confirm_delete()
            j.wait_for(lambda: not os.path.exists(os.path.join(pick, "a.png")), "a.png in the Trash")
            time.sleep(0.3)
            j.expect(sorted(os.listdir(pick)), ["b.txt", "c.txt"])
            d.click('[data-testid="menu-type"]')
            d.click('[data-testid="type-all"]')
            keys(d, "\ue00c")
            j.wait_for(lambda: sorted(names(d)) == ["b.txt", "c.txt"], "both files shown again")

            d.click('[data-testid="nav-dual-pane"]')
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=secondary-item][data-path$=\"/c.txt\"]')"), "the second pane")
            # the task list opened by the delete folds away by itself; nothing lies over the rows
            d.execute("document.querySelectorAll('.vlr-toast__dismiss').forEach(b => b.click())")
            j.wait_for(lambda: not d.execute("return !!document.querySelector('[data-testid=task-panel]')"), "the task list folded", 10)
            pointer(d, item_css("b.txt"), 0)
            pointer(d, '[data-testid="secondary-item"][data-path$="/c.txt"]', 0)
            j.screenshot(d, "actions-second-pane-active-light")
            d.execute("document.documentElement.dataset.theme = 'dark'")
            j.screenshot(d, "actions-second-pane-active-dark")
            d.execute("document.documentElement.dataset.theme = 'light'")
            keys(d, "\ue017")
            j.wait_for(lambda: d.execute("return !!document.querySelector('#vlr-confirm-dialog')"), "the delete question", 10)
            j.expect(d.text("#vlr-confirm-dialog .vlr-dialog__message"), ["Move “c.txt” to the Trash?"])
            keys(d, CTRL, "z")
            time.sleep(0.5)
            j.expect(os.path.exists(os.path.join(pick, "a.png")), False)
            confirm_delete()
            j.wait_for(lambda: not os.path.exists(os.path.join(pick, "c.txt")), "c.txt in the Trash")
            time.sleep(0.3)
            j.expect(sorted(os.listdir(pick)), ["b.txt"])
            d.click('[data-testid="secondary-close"]')
        j.check("actions: Delete acts on the rows shown chosen, in the pane pressed last, and no key acts under its question", acts_on_rows_shown_chosen)

        def palette():
            keys(d, CTRL, "\ue008", "p")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=palette]')"), "the search palette", 10)
            d.type('[data-testid="palette-input"]', "gup")
            j.wait_for(lambda: "Go up one folder" in d.text('[data-testid="palette-row"] .vlr-palette__title'), "the ranked command")
            j.screenshot(d, "actions-palette-en")
            keys(d, "\ue00c")
            j.wait_for(lambda: not d.execute("return !!document.querySelector('[data-testid=palette]')"), "the palette closed", 10)
        j.check("actions: the search palette finds Go up one folder from gup", palette)

        def delete_and_undo_through_a_link():
            # the Trash records the folder with its links resolved: the undo still finds the item
            linked = os.path.join(home, "linked-work")
            os.symlink(work, linked)
            with open(os.path.join(work, "draft.txt"), "w") as f:
                f.write("draft\n")
            go_to(d, j, linked)
            j.wait_for(lambda: "draft.txt" in names(d), "draft.txt listed in the linked folder")

            def menu_open():
                # a click while the new folder's rows are drawn again is lost: it is given again
                pointer(d, item_css("draft.txt"), 2)
                time.sleep(0.5)
                return d.execute("return !!document.querySelector('[data-testid=context-menu]')")
            j.wait_for(menu_open, "the item menu of draft.txt", 20)
            d.click('[data-menu-id="delete"]')
            j.wait_for(lambda: d.execute("return !!document.querySelector('#vlr-confirm-dialog')"), "the delete question", 10)
            d.execute("[...document.querySelectorAll('#vlr-confirm-dialog button')].find(b => b.textContent.trim() === 'Delete').click()")
            j.wait_for(lambda: not os.path.exists(os.path.join(work, "draft.txt")), "draft.txt gone from its folder")
            j.wait_for(lambda: "draft.txt" not in names(d), "draft.txt gone from the listing")
            # the pane takes the keys; the toast of the delete may lie over its middle
            pointer(d, '[data-testid="nav-list"]', 0, 200, 150)
            keys(d, CTRL, "z")
            j.wait_for(lambda: os.path.exists(os.path.join(work, "draft.txt")), "draft.txt restored by undo")
            j.wait_for(lambda: "draft.txt" in names(d), "the restored file listed")
            j.wait_for(lambda: "Undone" in " ".join(d.text(".vlr-toast")), "the undo toast")
            with open(os.path.join(work, "draft.txt")) as f:
                j.expect(f.read(), "draft\n")
        j.check("actions: delete to the Trash in a linked folder and undo", delete_and_undo_through_a_link)

    # the same menu and dialogs in other languages: nothing truncated, no raw keys
    for lang in ("de", "ja", "fr", "zh-CN", "zh-TW"):
        home = j.make_home('{"version": 21, "values": {"core.language": "%s", "core.theme": "light"}}' % lang)
        work = make_fixture(home)
        with j.AppSession(home) as d:
            def look():
                j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=address-area]')"), "the navigator")
                go_to(d, j, work)
                open_menu(d, j, item_css("inbox"))
                d.execute("document.querySelector('[data-menu-id=workGroup]').dispatchEvent(new MouseEvent('mouseenter'))")
                time.sleep(0.3)
                j.screenshot(d, f"actions-menu-{lang}")
                text = " ".join(d.text('[data-testid="context-menu"], [data-testid="context-submenu"]'))
                j.expect([w for w in ("fileActions.", "menu.") if w in text], [])
                d.click('[data-menu-id="copy"]')
                open_menu(d, j, '[data-testid="nav-list"]', 200, 150)
                d.click('[data-menu-id="paste"]')
                j.wait_for(lambda: d.execute("return !!document.querySelector('#vlr-conflict-dialog')"), "the conflict question", 10)
                j.screenshot(d, f"actions-conflict-{lang}")
                d.execute("document.querySelector('#vlr-conflict-dialog button').click()")
                keys(d, CTRL, "\ue008", "p")
                j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=palette]')"), "the search palette", 10)
                time.sleep(0.5)
                j.screenshot(d, f"actions-palette-{lang}")
                keys(d, "\ue00c")  # Escape
                j.wait_for(lambda: not d.execute("return !!document.querySelector('[data-testid=palette]')"), "the palette closed", 10)
                # the error question of a paste onto a full disk, and the toast of skipping it
                full = os.path.join(work, "full")
                os.makedirs(full)
                if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "none", full]).returncode != 0:
                    return
                try:
                    big = os.path.join(home, "big.bin")
                    with open(big, "wb") as f:
                        f.write(b"\1" * (2 << 20))
                    j.expect(d.invoke("file_ops_clipboard_set", {"paths": [big], "mode": "copy"})[0], "ok")
                    d.execute("document.querySelectorAll('.vlr-toast__dismiss').forEach(b => b.click())")
                    relist(d, j, item_css("full"))
                    pointer(d, item_css("full"), 0)
                    keys(d, CTRL, "v")
                    j.wait_for(lambda: d.execute("return !!document.querySelector('#vlr-transfer-error-dialog')"), "the error question", 15)
                    j.screenshot(d, f"actions-disk-full-{lang}-light")
                    d.execute("document.documentElement.dataset.theme = 'dark'")
                    j.screenshot(d, f"actions-disk-full-{lang}-dark")
                    text = " ".join(d.text('#vlr-transfer-error-dialog'))
                    j.expect([w for w in ("transferError.", "fileActions.") if w in text], [])
                    # the running task's row says the same as the question, in the page's language
                    d.execute("document.querySelector('[data-testid=task-pill]')?.click()")
                    row = j.wait_for(lambda: d.text(".vlr-task__detail"), "the running task's row", 10)
                    j.expect(row[:1], [FULL[lang]])
                    j.screenshot(d, f"actions-disk-full-row-{lang}-dark")
                    d.execute("document.documentElement.dataset.theme = 'light'")
                    j.screenshot(d, f"actions-disk-full-row-{lang}-light")
                    d.execute("document.documentElement.dataset.theme = 'dark'")
                    d.execute("document.querySelectorAll('#vlr-transfer-error-dialog button')[1].click()")  # Skip
                    shown = j.wait_for(lambda: d.text(".vlr-toast"), "the toast")
                    j.screenshot(d, f"actions-disk-full-skipped-{lang}-dark")
                    j.expect([x for x in shown if "fileActions." in x], [])
                    d.execute("document.documentElement.dataset.theme = 'light'")
                finally:
                    subprocess.run(["umount", full])
                # a paste onto a read-only volume says so, in the page's language
                ro = os.path.join(work, "ro")
                os.makedirs(ro)
                if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,ro", "none", ro]).returncode != 0:
                    return
                try:
                    small = os.path.join(home, "small.txt")
                    with open(small, "w") as f:
                        f.write("small")
                    j.expect(d.invoke("file_ops_clipboard_set", {"paths": [small], "mode": "copy"})[0], "ok")
                    d.execute("document.querySelectorAll('.vlr-toast__dismiss').forEach(b => b.click())")
                    relist(d, j, item_css("ro"))
                    pointer(d, item_css("ro"), 0)
                    keys(d, CTRL, "v")
                    shown = j.wait_for(lambda: [x for x in d.text(".vlr-toast") if READ_ONLY[lang] in x], "the read-only toast", 15)
                    j.expect([x for x in d.text(".vlr-toast") if "os error" in x or "fileActions." in x], [])
                    j.screenshot(d, f"actions-read-only-{lang}-light")
                    d.execute("document.documentElement.dataset.theme = 'dark'")
                    j.screenshot(d, f"actions-read-only-{lang}-dark")
                    d.execute("document.documentElement.dataset.theme = 'light'")
                    j.expect(os.listdir(ro), [])
                finally:
                    subprocess.run(["umount", ro])
            j.check(f"actions: the item menu, conflict question, palette and a full disk's question in {lang}", look)
