"""The item panes in the real window: a folder's Properties with its View section (save,
forget and clear all, each seen in the memory document on disk), a file's attributes (Read-only
set on disk, Hidden ruled by the name here), the details pane of a folder, a file and a provider
entry; the preview pane on files it shows and files it cannot (a dangling link, an empty file,
a text with old Mac line ends, an image the web view cannot draw, a file changed behind the
window), opened by Space with the built-in provider; then the same panes looked at in German and Chinese."""
import json
import os
import struct
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from _views import both_themes  # noqa: E402


def helpers():
    """The pointer, key and address helpers of the file-actions journey."""
    import importlib.util
    spec = importlib.util.spec_from_file_location("journey_file_actions_helpers", os.path.join(HERE, "file_actions.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


SHIFT, ALT = "\ue008", "\ue00a"


def memory(home):
    p = os.path.join(home, ".config", "com.velloran.app", "folder-view-memory.json")
    if not os.path.exists(p):
        return {}
    with open(p) as f:
        return json.load(f).get("entries", {})


def field(d, key):
    return d.execute("return document.querySelector(arguments[0])?.textContent.trim() ?? null",
                     f'#vlr-properties-panel [data-view-field="{key}"]')


def present(d, css):
    return d.execute("return !!document.querySelector(arguments[0])", css)


def toasted(d, text):
    return text in " ".join(d.text(".vlr-toast"))


def open_properties(d, j, h, name):
    h.open_menu(d, j, h.item_css(name))
    d.click('[data-menu-id="properties"]')
    j.wait_for(lambda: present(d, '[data-testid="properties-view"] dl'), "the View section", 10)


def close_properties(d, j, h):
    d.click('[data-testid="properties-close"]')
    j.wait_for(lambda: not present(d, "#vlr-properties-panel"), "the properties closed", 10)


def details_of(d, j, h, css, what):
    h.pointer(d, css, 0)
    j.wait_for(lambda: present(d, '[data-testid="details-pane"] dl'), f"the details of {what}", 10)


def show_details_pane(d, j, h):
    if not present(d, '[data-testid="details-pane"]'):
        h.pointer(d, '[data-testid="nav-list"]', 0, 200, 250)
        h.keys(d, SHIFT, ALT, "P")
    j.wait_for(lambda: present(d, '[data-testid="details-pane"]'), "the details pane", 10)


def provider_entry(d, j, h, lang):
    """The list of all backends; answers the CSS of its first entry, or None without any."""
    h.open_address(d, j)
    # typed keys lose the shift of ":" under this X server: the text goes in as the page's input
    d.execute("const i = document.querySelector('#address-input'); i.focus(); i.value = 'dorq://root';"
              "i.dispatchEvent(new Event('input', {bubbles: true}))")
    h.keys(d, "\ue007")
    css = '[data-testid="nav-item"][data-path^="dorq://"]'
    try:
        j.wait_for(lambda: present(d, css), "a backend listed", 15)
    except AssertionError:
        j.screenshot(d, f"panes-no-backend-{lang}")
        return None  # no backend on this machine: nothing to show
    return css


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    head = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def preview_fixture(work):
    files = {
        "old-mac.txt": b"line one\rline two\rline three",
        "empty.txt": b"",
        "red.png": png(64, 48, b"".join(b"\x00" + b"\xc8\x28\x28" * 64 for _ in range(48))),
        # a header that claims 60000 x 60000 pixels over a few bytes of them: no picture to draw
        "claims-huge.png": png(60000, 60000, b"\x00" * 4096),
    }
    for name, data in files.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    os.symlink("moved-away.txt", os.path.join(work, "dangling.txt"))


def pane_text(d):
    return d.execute("return document.querySelector('[data-testid=preview-pane]')?.innerText ?? ''")


def preview_pane(j, h):
    """The built-in provider: Space shows the pane, which then tells what each file holds."""
    home = j.make_home('{"version": 21, "values": {"core.language": "en", "core.theme": "light",'
                       ' "preview.externalProvider": "builtin"}}')
    work = h.make_fixture(home)
    preview_fixture(work)
    with j.AppSession(home) as d:
        d.execute("if (!document.querySelector('[data-testid=address-area]')) document.querySelector('[data-nav-id=navigator]')?.click()")
        j.wait_for(lambda: present(d, "[data-testid=address-area]"), "the navigator")
        h.go_to(d, j, work)

        def space_shows_pane():
            j.expect(present(d, '[data-testid="preview-pane"]'), False)
            h.pointer(d, h.item_css("report.txt"), 0)
            h.keys(d, "\ue00d")
            j.wait_for(lambda: "quarterly numbers" in pane_text(d), "the pane with the file's text", 10)
        j.check("preview: Space with the built-in provider shows the pane with the selected file", space_shows_pane)

        def shown(name, css, what):
            d.execute("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})", h.item_css(name))
            h.pointer(d, h.item_css(name), 0)
            j.wait_for(lambda: present(d, f'[data-testid="preview-pane"] {css}'), what, 10)
            both_themes(j, d, "preview-" + name.replace(".", "-"))

        def dangling():
            shown("dangling.txt", '[data-testid="preview-target-missing"]', "the missing target told")
            j.expect("Target does not exist — it may have been moved or deleted" in pane_text(d), True)
            j.expect(os.path.join(work, "moved-away.txt") in pane_text(d), True)

        def empty():
            shown("empty.txt", '[data-testid="preview-empty"]', "the empty file told")
            j.expect("This file is empty" in pane_text(d), True)

        def old_mac():
            shown("old-mac.txt", "pre", "the text")
            j.expect(d.execute("return document.querySelector('[data-testid=preview-pane] pre').textContent"),
                     "line one\nline two\nline three")

        def pictures():
            shown("red.png", "img", "the picture")
            j.wait_for(lambda: d.execute("return document.querySelector('[data-testid=preview-pane] img')?.naturalWidth") == 64,
                       "the picture drawn", 10)
            shown("claims-huge.png", '[data-testid="preview-image-failed"]', "the picture that cannot be drawn told")
            j.expect("This image cannot be shown" in pane_text(d), True)

        def changed_behind():
            shown("report.txt", "pre", "the text")
            j.wait_for(lambda: "quarterly numbers" in pane_text(d), "the file's text", 10)
            with open(os.path.join(work, "report.txt"), "w") as f:
                f.write("numbers of the fourth quarter\n")
            h.keys(d, "\ue035")  # F5: the listing reads the folder again
            j.wait_for(lambda: "numbers of the fourth quarter" in pane_text(d), "the new text after F5", 10)

        def what_files_hold():
            if not present(d, '[data-testid="preview-pane"]'):
                h.keys(d, ALT, "p")
                j.wait_for(lambda: present(d, '[data-testid="preview-pane"]'), "the preview pane", 10)
            missed = []
            for case in (dangling, empty, old_mac, pictures, changed_behind):
                try:
                    case()
                except AssertionError as e:
                    missed.append(f"{case.__name__}: {e}")
            j.expect(missed, [])
        j.check("preview: a dangling link, an empty file, old Mac line ends and a picture that cannot be drawn are told;"
                " a file changed behind the window is shown anew after F5",
                what_files_hold)


def run(j):
    h = helpers()
    home = j.make_home()
    work = h.make_fixture(home)
    folder = os.path.join(work, "inbox")
    with j.AppSession(home) as d:
        d.execute("if (!document.querySelector('[data-testid=address-area]')) document.querySelector('[data-nav-id=navigator]')?.click()")
        j.wait_for(lambda: present(d, "[data-testid=address-area]"), "the navigator")

        def view_section():
            h.go_to(d, j, work)
            open_properties(d, j, h, "inbox")
            j.expect(field(d, "viewMode"), "Details")
            j.expect(field(d, "iconSize"), "Follow view mode")
            j.expect(present(d, '[data-testid="folder-view-forget"]'), False)
            j.screenshot(d, "panes-properties-en")
            # save: the folder gets a record of its own, on disk
            d.click('[data-testid="folder-view-save"]')
            j.wait_for(lambda: folder in memory(home), "the folder's record on disk")
            j.expect(memory(home)[folder].get("viewMode"), "details")
            j.wait_for(lambda: toasted(d, "Folder view saved"), "the saved toast")
            j.wait_for(lambda: present(d, '[data-testid="folder-view-forget"]'), "Forget this folder")
            # forget: the record leaves the document
            d.click('[data-testid="folder-view-forget"]')
            j.wait_for(lambda: folder not in memory(home), "the record gone from disk")
            j.wait_for(lambda: toasted(d, "Folder view memory removed"), "the forgotten toast")
            # clear all, after a danger confirmation
            d.click('[data-testid="folder-view-save"]')
            j.wait_for(lambda: folder in memory(home), "the record back on disk")
            j.wait_for(lambda: "(1)" in d.text('[data-testid="folder-view-clear-all"]')[0], "Clear all (1)")
            d.click('[data-testid="folder-view-clear-all"]')
            j.wait_for(lambda: present(d, "#vlr-confirm-dialog"), "the clear-all question", 10)
            j.expect("1 folder has a saved view." in " ".join(d.text("#vlr-confirm-dialog")), True)
            j.screenshot(d, "panes-clear-all-en")
            d.execute("[...document.querySelectorAll('#vlr-confirm-dialog button')].find(b => b.textContent.trim() === 'Clear all').click()")
            j.wait_for(lambda: memory(home) == {}, "every record gone from disk")
            j.wait_for(lambda: toasted(d, "All folder view memory cleared"), "the cleared toast")
            close_properties(d, j, h)
        j.check("panes: a folder's View section saves, forgets and clears the remembered view", view_section)

        def reset_current():
            # group the folder on screen by size (descending groups), then Reset it from its Properties
            d.click('[data-testid="menu-group"]')
            j.wait_for(lambda: present(d, '[data-testid="group-menu"]'), "the group menu", 10)
            d.click('[data-testid="group-menu"] [data-group="size"]')
            j.wait_for(lambda: present(d, '[data-testid="group-header"]'), "the group headers", 10)
            h.pointer(d, '[data-testid="nav-list"]', 0, 200, 250)
            h.keys(d, ALT, "\ue007")
            j.wait_for(lambda: present(d, '[data-testid="properties-view"] dl'), "the View section of the folder on screen", 10)
            j.expect(field(d, "groupDirection"), "Descending")
            d.click('[data-testid="folder-view-reset"]')
            j.wait_for(lambda: work in memory(home), "the reset record on disk")
            j.expect(memory(home)[work].get("groupBy"), "none")
            j.wait_for(lambda: field(d, "groupDirection") == "Ascending", "ascending groups")
            j.wait_for(lambda: toasted(d, "Folder view reset to defaults"), "the reset toast")
            close_properties(d, j, h)
            j.wait_for(lambda: not present(d, '[data-testid="group-header"]'), "the listing without groups", 10)
        j.check("panes: Reset in the View section of the folder on screen", reset_current)

        def attributes_on_disk():
            report = os.path.join(work, "report.txt")
            h.go_to(d, j, work)
            h.open_menu(d, j, h.item_css("report.txt"))
            d.click('[data-menu-id="properties"]')
            j.wait_for(lambda: present(d, '[data-testid="properties-hidden"]'), "the attributes", 10)
            # a name beginning with a dot hides an item here: the box says so rather than promise it
            j.expect(d.execute("return document.querySelector('[data-testid=properties-hidden]').disabled"), True)
            j.expect(d.execute("return document.querySelector('[data-testid=properties-hidden-label]').title"),
                     "An item is hidden here when its name begins with a dot; rename it to hide or show it.")
            both_themes(j, d, "panes-attributes")
            d.execute("[...document.querySelectorAll('#vlr-properties-panel label')].find(l => l.textContent.includes('Read-only'))"
                      ".querySelector('input').click()")
            d.click('[data-testid="properties-apply"]')
            j.wait_for(lambda: toasted(d, "Attributes updated"), "the updated toast")
            j.expect(os.stat(report).st_mode & 0o222, 0)
            j.expect(os.path.basename(report) in os.listdir(work), True)
            os.chmod(report, 0o644)
            close_properties(d, j, h)
        j.check("panes: Read-only is set on disk from Properties; Hidden, which the name rules here, is offered as such",
                attributes_on_disk)

        def details_panes():
            show_details_pane(d, j, h)
            details_of(d, j, h, h.item_css("inbox"), "a folder")
            j.expect(" ".join(d.text('[data-testid="details-pane"] dd')).count(folder) > 0, True)
            j.screenshot(d, "panes-details-folder-en")
            details_of(d, j, h, h.item_css("report.txt"), "a file")
            j.screenshot(d, "panes-details-file-en")
            entry = provider_entry(d, j, h, "en")
            if entry:
                h.pointer(d, entry, 0)
                j.wait_for(lambda: present(d, '[data-testid="details-pane"] [data-testid="virtual-details"]'), "the rows of a provider entry", 10)
                j.expect(d.text('[data-testid="details-pane"] [data-virtual-field="kind"]'), ["Remote connection"])
                j.screenshot(d, "panes-details-provider-en")
        j.check("panes: the details pane of a folder, a file and a provider entry", details_panes)

    preview_pane(j, h)

    for lang in ("de", "zh-CN"):
        home = j.make_home('{"version": 21, "values": {"core.language": "%s", "core.theme": "light"}}' % lang)
        work = h.make_fixture(home)
        with j.AppSession(home) as d:
            def look():
                d.execute("if (!document.querySelector('[data-testid=address-area]')) document.querySelector('[data-nav-id=navigator]')?.click()")
                j.wait_for(lambda: present(d, "[data-testid=address-area]"), "the navigator")
                h.go_to(d, j, work)
                open_properties(d, j, h, "inbox")
                j.screenshot(d, f"panes-properties-{lang}")
                text = " ".join(d.text("#vlr-properties-panel"))
                j.expect([w for w in ("itemPanes.", "panes.", "navigator.") if w in text], [])
                close_properties(d, j, h)
                show_details_pane(d, j, h)
                details_of(d, j, h, h.item_css("inbox"), "a folder")
                j.screenshot(d, f"panes-details-folder-{lang}")
                details_of(d, j, h, h.item_css("report.txt"), "a file")
                j.screenshot(d, f"panes-details-file-{lang}")
                entry = provider_entry(d, j, h, lang)
                if entry:
                    h.pointer(d, entry, 0)
                    j.wait_for(lambda: present(d, '[data-testid="details-pane"] [data-testid="virtual-details"]'), "the rows of a provider entry", 10)
                    j.screenshot(d, f"panes-details-provider-{lang}")
                text = " ".join(d.text('[data-testid="details-pane"]'))
                j.expect([w for w in ("itemPanes.", "panes.") if w in text], [])
            j.check(f"panes: properties and details in {lang}", look)
