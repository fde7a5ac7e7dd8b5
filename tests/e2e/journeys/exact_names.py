"""Names that look alike on screen and differ in their bytes, in the real window on real files:
"é" written as one code point and as "e" with its accent are two files, and a rename, a
compression, a delete to the Trash and its undo, and a move of one of them touch that one and
leave the other; a file opened, previewed and given its read-only attribute from its properties
is the file named, for a name that is not UTF-8, one that ends in a blank and one that starts
with "-" (a stand-in opener records the bytes it is handed)."""
import os
import sys
import time
import zipfile
from urllib.parse import quote_from_bytes

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import double_click  # noqa: E402
from file_actions import CTRL, item_css, keys, open_menu, pointer  # noqa: E402

NFC = "\u00e9.txt"
NFD = "e\u0301.txt"
ENTER = "\ue007"
F2 = "\ue032"
ALT = "\ue00a"


def css_for(raw):
    """The row of a name given as bytes: by its path, or its address when it is not UTF-8."""
    try:
        return item_css(raw.decode("utf-8"))
    except UnicodeDecodeError:
        return item_css(quote_from_bytes(raw, safe="/-._~"))


def listed(d):
    return d.execute("return [...document.querySelectorAll('[data-testid=nav-item]')].map(e => e.dataset.path)")


def show(d, j, folder, name, gone=None):
    """Opens the folder from the address row and waits for `name` to be there (and the row
    `gone`, of the folder left, not to be)."""
    j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=address-area]')"), "the address row")
    d.click('[data-testid=address-area]')
    j.wait_for(lambda: d.execute("return !!document.querySelector('#address-input')"), "the address field")
    # Set, not typed: a "_" of the temp folder's name may reach the field as "-" when typed.
    d.execute("const i = document.querySelector('#address-input'); i.value = arguments[0];"
              "i.dispatchEvent(new Event('input', {bubbles: true}))", folder)
    d.type("#address-input", ENTER)
    j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0]) && !(arguments[1] && document.querySelector(arguments[1]))",
                                 name, gone), f"{name} listed in {folder}")


def choose(d, j, css, shown, what):
    """Clicks the row until it is the one chosen and `shown(d)` holds of the preview: the listing
    may be drawing itself again after a change made from the properties."""
    last = [0.0]

    def attempt():
        # never two clicks within the double-click time: they would open the row
        if time.monotonic() - last[0] > 1.0 and \
                not d.execute("return document.querySelector(arguments[0])?.getAttribute('aria-selected') === 'true'", css):
            pointer(d, css, 0)
            last[0] = time.monotonic()
        return shown(d)
    try:
        j.wait_for(attempt, what, 20)
    except AssertionError as e:
        pane = d.execute("return document.querySelector('[data-testid=preview-pane]')?.innerText")
        chosen = d.execute("return [...document.querySelectorAll('[aria-selected=true]')].map(e => e.dataset.path)")
        raise AssertionError(f"{e}: the preview shows {pane!r} with {chosen} chosen") from None


def preview_text(d):
    return d.execute("return document.querySelector('[data-testid=preview-pane] pre')?.textContent ?? null")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(j):
    home = j.make_home()
    pair = os.path.join(home, "pair")
    into = os.path.join(pair, "into")
    os.makedirs(into)
    for name, text in ((NFC, b"one code point\n"), (NFD, b"e and its accent\n")):
        with open(os.path.join(pair, name), "wb") as f:
            f.write(text)
    odd = os.path.join(os.fsencode(home), b"odd")
    os.makedirs(odd)
    names = [b"bad\xffname.txt", b"notes ", b"-dash.txt"]
    for raw in names + [b"notes"]:
        with open(os.path.join(odd, raw), "wb") as f:
            f.write(b"the file " + raw + b"\n")
    # A folder "a" and a file "a\b" beside it; a link to a folder whose name is not UTF-8.
    slash = os.path.join(home, "slash")
    os.makedirs(os.path.join(slash, "a"))
    os.makedirs(os.path.join(slash, "dest"))
    with open(os.path.join(slash, "a", "in-a"), "w") as f:
        f.write("in a\n")
    with open(os.path.join(slash, "a\\b"), "w") as f:
        f.write("a backslash b\n")
    os.makedirs(os.path.join(odd, b"caf\xe9"))
    with open(os.path.join(odd, b"caf\xe9", b"inside-latin1"), "w") as f:
        f.write("inside\n")
    links = os.path.join(home, "links")
    os.makedirs(links)
    os.symlink(b"../odd/caf\xe9", os.path.join(os.fsencode(links), b"to-cafe"))
    os.symlink(b"../odd/bad\xffname.txt", os.path.join(os.fsencode(links), b"to-bad"))
    # The opener the window finds on PATH records each argument's bytes, one file per run.
    stub = os.path.join(home, "stub")
    record = os.path.join(home, "opened")
    os.makedirs(stub)
    os.makedirs(record)
    with open(os.path.join(stub, "gio"), "w") as f:
        f.write('#!/bin/sh\nprintf "%s\\0" "$@" > "' + record + '/$(date +%s%N)"\n')
    os.chmod(os.path.join(stub, "gio"), 0o755)

    def opened():
        runs = sorted(os.listdir(record))
        return [read(os.path.join(record, r)).split(b"\0")[:-1] for r in runs]

    with j.AppSession(home, {"PATH": stub + ":" + os.environ["PATH"]}) as d:
        d.execute("if (!document.querySelector('[data-testid=address-area]')) document.querySelector('[data-nav-id=navigator]')?.click()")

        def two_files():
            show(d, j, pair, item_css(NFD))
            paths = listed(d)
            j.expect(sorted(p for p in paths if p.endswith(".txt")), sorted([os.path.join(pair, NFC), os.path.join(pair, NFD)]))
        j.check("exact names: the two spellings of \"é.txt\" are two items", two_files)

        def rename_one():
            pointer(d, item_css(NFD), 0)
            keys(d, F2)
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=rename-input]')"), "the name field", 10)
            d.execute("const i = document.querySelector('[data-testid=rename-input]'); i.value = 'accent.txt';"
                      "i.dispatchEvent(new Event('input', {bubbles: true}))")
            keys(d, ENTER)
            j.wait_for(lambda: os.path.exists(os.path.join(pair, "accent.txt")), "accent.txt on disk")
            j.expect(sorted(n for n in os.listdir(pair) if n.endswith(".txt")), sorted(["accent.txt", NFC]))
            j.expect(read(os.path.join(pair, "accent.txt")), b"e and its accent\n")
            j.expect(read(os.path.join(pair, NFC)), b"one code point\n")
            # and back, from the undo
            j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", item_css("accent.txt")), "accent.txt listed")
            d.click('[data-testid="nav-list"]')
            keys(d, CTRL, "z")
            j.wait_for(lambda: os.path.exists(os.path.join(pair, NFD)), "the NFD name back")
            j.expect(read(os.path.join(pair, NFC)), b"one code point\n")
        j.check("exact names: a rename of one spelling and its undo leave the other", rename_one)

        def compress_one():
            j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", item_css(NFD)), "the NFD name listed")
            open_menu(d, j, item_css(NFD))
            d.click('[data-menu-id="compress"]')
            zpath = os.path.join(pair, "e\u0301.zip")
            j.wait_for(lambda: os.path.exists(zpath) and zipfile.is_zipfile(zpath), "e\u0301.zip")
            with zipfile.ZipFile(zpath) as z:
                j.expect(z.namelist(), [NFD])
                j.expect(z.read(NFD), b"e and its accent\n")
            j.expect(os.path.exists(os.path.join(pair, "\u00e9.zip")), False)
        j.check("exact names: compressing one spelling archives that one alone", compress_one)

        def trash_and_undo():
            open_menu(d, j, item_css(NFC))
            d.click('[data-menu-id="delete"]')
            j.wait_for(lambda: d.execute("return !!document.querySelector('#vlr-confirm-dialog')"), "the delete question", 10)
            d.execute("[...document.querySelectorAll('#vlr-confirm-dialog button')].find(b => b.textContent.trim() === 'Delete').click()")
            j.wait_for(lambda: not os.path.exists(os.path.join(pair, NFC)), "the NFC file gone")
            j.expect(read(os.path.join(pair, NFD)), b"e and its accent\n")
            j.wait_for(lambda: os.path.join(pair, NFC) not in listed(d), "the NFC file gone from the listing")
            j.expect(os.path.join(pair, NFD) in listed(d), True)
            d.click('[data-testid="nav-list"]')
            keys(d, CTRL, "z")
            j.wait_for(lambda: os.path.exists(os.path.join(pair, NFC)), "the NFC file restored")
            j.expect(read(os.path.join(pair, NFC)), b"one code point\n")
            j.expect(read(os.path.join(pair, NFD)), b"e and its accent\n")
        j.check("exact names: a delete to the Trash of one spelling and its undo leave the other", trash_and_undo)

        def move_one():
            j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", item_css(NFC)), "the NFC name listed")
            open_menu(d, j, item_css(NFC))
            d.click('[data-menu-id="cut"]')
            show(d, j, into, '[data-testid="nav-list"]', item_css(NFD))
            open_menu(d, j, '[data-testid="nav-list"]', 200, 150)
            d.click('[data-menu-id="paste"]')
            j.wait_for(lambda: os.path.exists(os.path.join(into, NFC)), "the NFC file moved")
            j.expect(os.listdir(into), [NFC])
            j.expect(read(os.path.join(pair, NFD)), b"e and its accent\n")
            j.expect(os.path.exists(os.path.join(pair, NFC)), False)
        j.check("exact names: a move of one spelling leaves the other", move_one)

        def open_preview_properties():
            show(d, j, os.fsdecode(odd), css_for(b"-dash.txt"))
            pointer(d, css_for(names[0]), 0)
            keys(d, ALT, "p")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=preview-pane]')"), "the preview pane", 10)
            for raw in names:
                css = css_for(raw)
                path = os.path.join(odd, raw)
                # previewed: the pane shows this file's text
                want = "the file " + raw.decode("utf-8", "replace") + "\n"
                choose(d, j, css, lambda d: preview_text(d) == want, f"the preview of {raw!r}")
                # opened with a double click: the opener is handed the file's own bytes
                before = len(opened())
                double_click(d, css)
                j.wait_for(lambda: len(opened()) > before, f"the opener run for {raw!r}")
                j.expect(opened()[-1], [b"open", b"--", path])
                # properties: read-only is set on this file and no other
                open_menu(d, j, css)
                d.click('[data-menu-id="properties"]')
                j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=properties-panel]')"), "the properties", 10)
                d.execute("document.querySelector('#vlr-properties-panel input[type=checkbox]').click()")
                d.execute("document.querySelector('#vlr-properties-panel .vlr-btn--accent').click()")
                j.wait_for(lambda: os.stat(path).st_mode & 0o222 == 0, f"{raw!r} read-only")
                d.click('[data-testid=properties-close]')
                j.wait_for(lambda: not d.execute("return !!document.querySelector('#vlr-properties-panel')"), "the properties closed", 10)
            j.expect(os.stat(os.path.join(odd, b"notes")).st_mode & 0o200 != 0, True)
        j.check("exact names: open and properties reach the file named, not a like-named one", open_preview_properties)

        def link_to_odd_file():
            show(d, j, links, css_for(b"to-bad"), css_for(b"-dash.txt"))
            choose(d, j, css_for(b"to-bad"), lambda d: preview_text(d) == "the file bad\ufffdname.txt\n", "the preview of the file the link leads to")
            j.screenshot(d, "exact-names-link-preview-light")
            d.execute("document.documentElement.dataset.theme = 'dark'")
            j.screenshot(d, "exact-names-link-preview-dark")
            d.execute("document.documentElement.dataset.theme = 'light'")
            before = len(opened())
            double_click(d, css_for(b"to-bad"))
            j.wait_for(lambda: len(opened()) > before, "the opener run for the link")
            j.expect(opened()[-1], [b"open", b"--", os.path.join(os.fsencode(links), b"to-bad")])
        j.check("exact names: a link to a file whose name is not UTF-8 opens that file", link_to_odd_file)

        def link_to_odd_folder():
            # chosen first, as the files were: the preview shows what the link leads to
            choose(d, j, css_for(b"to-cafe"), lambda d: "1 files" in (d.execute("return document.querySelector('[data-testid=preview-pane]')?.innerText") or ""), "the preview of the folder the link leads to")
            double_click(d, css_for(b"to-cafe"))
            j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", item_css("inside-latin1")),
                       f"the listing of the link's target (the window shows {listed(d)})")
            j.expect([p.rsplit("/", 1)[-1] for p in listed(d)], ["inside-latin1"])
        j.check("exact names: a link to a folder whose name is not UTF-8 opens that folder", link_to_odd_folder)

        def backslash_beside_folder():
            show(d, j, slash, item_css("a"))
            pointer(d, item_css("a"), 0)
            # Ctrl held while the second item is clicked
            r = d.execute("const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]",
                          item_css("a\\\\b"))
            d.s("POST", "/actions", {"actions": [
                {"type": "key", "id": "kbd", "actions": [{"type": "keyDown", "value": CTRL}, {"type": "pause", "duration": 0},
                                                         {"type": "pause", "duration": 0}, {"type": "keyUp", "value": CTRL}]},
                {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                 "actions": [{"type": "pointerMove", "origin": "viewport", "x": int(r[0]), "y": int(r[1])},
                             {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}, {"type": "pause", "duration": 0}]}]})
            d.s("DELETE", "/actions")
            j.wait_for(lambda: d.execute("return document.querySelectorAll('[data-testid=nav-item][aria-selected=true]').length") == 2,
                       "two items selected")
            keys(d, CTRL, "c")
            show(d, j, os.path.join(slash, "dest"), '[data-testid="nav-list"]', item_css("a"))
            open_menu(d, j, '[data-testid="nav-list"]', 200, 150)
            d.click('[data-menu-id="paste"]')
            j.wait_for(lambda: sorted(os.listdir(os.path.join(slash, "dest"))) == ["a", "a\\b"], "both copied")
            j.expect(read(os.path.join(slash, "dest", "a\\b")), b"a backslash b\n")
            j.expect(os.listdir(os.path.join(slash, "dest", "a")), ["in-a"])
        j.check("exact names: a file \"a\\b\" copied with the folder \"a\" beside it arrives too", backslash_beside_folder)
