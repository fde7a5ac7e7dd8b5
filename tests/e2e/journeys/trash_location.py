"""The Trash as a location in the real window, on the freedesktop Trash of a fresh home: files
moved there from the navigator are listed with their original places, Restore puts one back on
disk, Delete permanently removes the other and its Trash record; two names that differ only in
bytes that are not UTF-8 look alike in the list yet are restored and deleted each alone, under
their exact bytes; an item whose record is gone is listed with no known origin and can be deleted
for good; looked at in light and dark."""
import os
import urllib.parse


def run(j):
    home = j.make_home()
    work = os.path.join(home, "work")
    os.makedirs(work)
    for name, text in (("keep.txt", "kept\n"), ("drop.txt", "dropped\n")):
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
    # Same text on screen, different bytes on disk.
    odd = {b: os.path.join(os.fsencode(work), b"caf" + bytes([b])) for b in (0xE9, 0xE8)}
    for b, path in odd.items():
        with open(path, "wb") as f:
            f.write(bytes([b]))
    trash = os.path.join(home, ".local/share/Trash")
    with j.AppSession(home) as d:
        def trash_both():
            for name in ("keep.txt", "drop.txt"):
                ok, r = d.invoke("file_ops_delete", {"paths": [os.path.join(work, name)]})
                j.expect((ok, r.get("ok")), ("ok", True))
            for path in odd.values():
                address = "file://" + urllib.parse.quote(path, safe="/")
                ok, r = d.invoke("file_ops_delete", {"paths": [address]})
                j.expect((ok, r.get("ok")), ("ok", True))
            j.expect(sorted(os.listdir(work)), [])
        j.check("trash: four files go to the Trash of this home", trash_both)

        def listed():
            d.click('[data-testid="places-button"]')
            d.click('[data-testid="places-trash"]')
            j.wait_for(lambda: len(d.text('[data-testid="trash-item"]')) == 4, "the four Trash items")
            origins = sorted(d.text('[data-testid="trash-origin"]'))
            lookalike = os.path.join(work, "caf\ufffd")
            j.expect(origins, sorted([os.path.join(work, "drop.txt"), os.path.join(work, "keep.txt"), lookalike, lookalike]))
            j.shot(d, "trash-light")
            d.execute("document.documentElement.dataset.theme = 'dark'")
            j.shot(d, "trash-lookalikes-dark")
            d.execute("document.documentElement.dataset.theme = 'light'")
        j.check("trash: the Trash opens in a tab and lists each item with its original place", listed)

        def item_css(name):
            return f'[data-testid="trash-item"][data-path$="/{name}" i]'

        def restore():
            d.click(item_css("keep.txt"))
            d.click('[data-testid="trash-restore"]')
            j.wait_for(lambda: os.path.exists(os.path.join(work, "keep.txt")), "keep.txt back on disk")
            with open(os.path.join(work, "keep.txt")) as f:
                j.expect(f.read(), "kept\n")
            j.wait_for(lambda: len(d.text('[data-testid="trash-item"]')) == 3, "three items left")
        j.check("trash: Restore puts the file back where it was", restore)

        def restore_lookalike():
            d.click(item_css("caf%E9"))
            d.click('[data-testid="trash-restore"]')
            j.wait_for(lambda: os.path.exists(odd[0xE9]), "caf\\xe9 back under its exact bytes")
            with open(odd[0xE9], "rb") as f:
                j.expect(f.read(), b"\xe9")
            j.wait_for(lambda: len(d.text('[data-testid="trash-item"]')) == 2, "two items left")
            j.expect(os.path.exists(odd[0xE8]), False)
            j.expect(os.path.exists(os.path.join(os.fsencode(trash), b"files/caf\xe8")), True)
        j.check("trash: of two names alike on screen, Restore puts back only the one chosen", restore_lookalike)

        def purge_lookalike():
            d.click(item_css("caf%E8"))
            d.click('[data-testid="trash-purge"]')
            j.wait_for(lambda: d.execute("return !!document.querySelector('.vlr-dialog')"), "the confirmation")
            d.execute("[...document.querySelectorAll('.vlr-dialog button')].find(b => b.textContent.trim() === 'Delete permanently').click()")
            j.wait_for(lambda: len(d.text('[data-testid="trash-item"]')) == 1, "one item left")
            j.expect(os.path.exists(os.path.join(os.fsencode(trash), b"files/caf\xe8")), False)
            j.expect(os.path.exists(os.path.join(os.fsencode(trash), b"info/caf\xe8.trashinfo")), False)
            with open(odd[0xE9], "rb") as f:
                j.expect(f.read(), b"\xe9")
        j.check("trash: Delete permanently of one of two names alike removes only that one", purge_lookalike)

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

        def unrecorded():
            # an item whose record is gone still takes room: it is listed, to be deleted for good
            with open(os.path.join(trash, "files", "orphan.bin"), "wb") as f:
                f.write(b"no record\n")
            d.click('[data-testid="places-button"]')
            d.click('[data-testid="places-trash"]')
            j.wait_for(lambda: d.text('[data-testid="trash-name"]') == ["orphan.bin"], "the item without a record")
            j.expect(d.text('[data-testid="trash-origin"]'), ["Not known"])
            j.expect(d.text('[data-testid="trash-count"]'), ["1 item"])
            j.shot(d, "trash-unrecorded-light")
            d.execute("document.documentElement.dataset.theme = 'dark'")
            j.shot(d, "trash-unrecorded-dark")
            d.execute("document.documentElement.dataset.theme = 'light'")
            d.click(item_css("orphan.bin"))
            d.click('[data-testid="trash-restore"]')
            j.wait_for(lambda: "Where this item came from is not known" in " ".join(d.text(".vlr-toast")), "the refusal")
            j.expect(os.path.exists(os.path.join(trash, "files", "orphan.bin")), True)
            d.click('[data-testid="trash-purge"]')
            j.wait_for(lambda: d.execute("return !!document.querySelector('.vlr-dialog')"), "the confirmation")
            d.execute("[...document.querySelectorAll('.vlr-dialog button')].find(b => b.textContent.trim() === 'Delete permanently').click()")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=trash-empty]')"), "the empty Trash")
            j.expect(os.listdir(os.path.join(trash, "files")), [])
        j.check("trash: an item without its record is listed with no known origin, refused a restore and deleted for good", unrecorded)

        def dark():
            j.expect(d.invoke("settings_set", {"patch": {"core.theme": "dark"}})[0], "ok")
            d.execute("document.documentElement.dataset.theme = 'dark'")
            j.shot(d, "trash-dark")
        j.check("trash: the view in the dark theme", dark)
