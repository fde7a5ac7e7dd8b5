"""The Trash as a location in the real window, on the freedesktop Trash of a fresh home: files
moved there from the navigator are listed with their original places, Restore puts one back on
disk, Delete permanently removes the other and its Trash record; looked at in light and dark."""
import os


def run(j):
    home = j.make_home()
    work = os.path.join(home, "work")
    os.makedirs(work)
    for name, text in (("keep.txt", "kept\n"), ("drop.txt", "dropped\n")):
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
    trash = os.path.join(home, ".local/share/Trash")
    with j.AppSession(home) as d:
        def trash_both():
            for name in ("keep.txt", "drop.txt"):
                ok, r = d.invoke("file_ops_delete", {"paths": [os.path.join(work, name)]})
                j.expect((ok, r.get("ok")), ("ok", True))
            j.expect(sorted(os.listdir(work)), [])
        j.check("trash: two files go to the Trash of this home", trash_both)

        def listed():
            d.click('[data-testid="places-button"]')
            d.click('[data-testid="places-trash"]')
            j.wait_for(lambda: len(d.text('[data-testid="trash-item"]')) == 2, "the two Trash items")
            origins = sorted(d.text('[data-testid="trash-origin"]'))
            j.expect(origins, sorted([os.path.join(work, "drop.txt"), os.path.join(work, "keep.txt")]))
            j.shot(d, "trash-light")
        j.check("trash: the Trash opens in a tab and lists each item with its original place", listed)

        def item_css(name):
            return f'[data-testid="trash-item"][data-path$="/{name}"]'

        def restore():
            d.click(item_css("keep.txt"))
            d.click('[data-testid="trash-restore"]')
            j.wait_for(lambda: os.path.exists(os.path.join(work, "keep.txt")), "keep.txt back on disk")
            with open(os.path.join(work, "keep.txt")) as f:
                j.expect(f.read(), "kept\n")
            j.wait_for(lambda: len(d.text('[data-testid="trash-item"]')) == 1, "one item left")
        j.check("trash: Restore puts the file back where it was", restore)

        def purge():
            d.click(item_css("drop.txt"))
            d.click('[data-testid="trash-purge"]')
            j.wait_for(lambda: d.execute("return !!document.querySelector('.vlr-dialog')"), "the confirmation")
            d.execute("[...document.querySelectorAll('.vlr-dialog button')].find(b => b.textContent.trim() === 'Delete permanently').click()")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=trash-empty]')"), "the empty Trash")
            j.expect(os.listdir(os.path.join(trash, "files")), [])
            j.expect(os.listdir(os.path.join(trash, "info")), [])
            j.expect(os.path.exists(os.path.join(work, "drop.txt")), False)
        j.check("trash: Delete permanently removes the item and its record", purge)

        def dark():
            j.expect(d.invoke("settings_set", {"patch": {"core.theme": "dark"}})[0], "ok")
            d.execute("document.documentElement.dataset.theme = 'dark'")
            j.shot(d, "trash-dark")
        j.check("trash: the view in the dark theme", dark)
