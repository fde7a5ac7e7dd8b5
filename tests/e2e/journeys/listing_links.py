"""Links and paths that cannot be reached in the real window, on real files: the listing names
each link by what it leads to (a folder, a file with the file's size, nothing that can be
reached) in its type column and tooltip, sorts and totals a link to a file with that size (once when its target is chosen too), and Properties says the same with the target's size
labelled as the target's, and its Apply follows no link; a path through a link loop or through a file says its cause in the
page's words, with its path. A named pipe, a socket and a device read as what they are, with no size, never as empty files,
and a time of 0 reads as the listing's date. Inside a link to a small volume the status line's free space is that
volume's, as df tells it, in the language's decimals. Looked at in light and dark, in English and French."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from _views import both_themes, painted_look  # noqa: E402


def helpers():
    """The pointer, key and address helpers of the file-actions journey."""
    import importlib.util
    spec = importlib.util.spec_from_file_location("journey_listing_links_helpers", os.path.join(HERE, "file_actions.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def make_links(home):
    work = os.path.join(home, "links")
    os.makedirs(os.path.join(work, "real"))
    with open(os.path.join(work, "report.txt"), "w") as f:
        f.write("0123456789")  # 10 bytes
    with open(os.path.join(work, "real", "inside.txt"), "w") as f:
        f.write("12345")
    os.symlink("real", os.path.join(work, "to-folder"))
    os.symlink("report.txt", os.path.join(work, "to-file"))
    os.symlink("gone", os.path.join(work, "dangling"))
    os.symlink("loop-b", os.path.join(work, "loop-a"))
    os.symlink("loop-a", os.path.join(work, "loop-b"))
    return work


def make_special(home):
    """A folder of items that hold no bytes of their own beside an empty file and a file dated 0."""
    import socket
    work = os.path.join(home, "special")
    os.makedirs(work)
    os.mkfifo(os.path.join(work, "feed.txt"))
    s = socket.socket(socket.AF_UNIX)
    s.bind(os.path.join(work, "agent.sock"))
    s.close()
    devices = True
    try:
        os.mknod(os.path.join(work, "null.dev"), 0o666 | __import__("stat").S_IFCHR, os.makedev(1, 3))
    except OSError:
        devices = False
    open(os.path.join(work, "empty.txt"), "w").close()
    with open(os.path.join(work, "epoch.txt"), "w") as f:
        f.write("built")
    os.utime(os.path.join(work, "epoch.txt"), (0, 0))
    return work, devices


WORDS = {
    "en": {"dir": "Link to folder", "file": "Link to file", "broken": "Broken link", "target_size": "Size of target",
           "symlink": "Symbolic link", "loop": "The path cannot be reached. Too many levels of symbolic links.",
           "through_file": "The path cannot be reached. A part of the path is not a folder.",
           "updated": "Attributes updated",
           "link_mode": "The attributes were not changed. A link has no permissions of its own to change, and it is not followed.",
           "pipe": "Named pipe", "socket": "Socket", "char": "Character device", "empty": "TXT File", "plain": "File",
           "free": "{size} free", "point": "."},
    "fr": {"dir": "Lien vers un dossier", "file": "Lien vers un fichier", "broken": "Lien rompu", "target_size": "Taille de la cible",
           "symlink": "Lien symbolique", "loop": "Le chemin est inaccessible. Trop de niveaux de liens symboliques.",
           "through_file": "Le chemin est inaccessible. Une partie du chemin n’est pas un dossier.",
           "updated": "Attributs mis à jour",
           "link_mode": "Les attributs n’ont pas été modifiés. Un lien n’a pas de permissions propres à modifier, et il n’est pas suivi.",
           "pipe": "Tube nommé", "socket": "Socket", "char": "Périphérique caractère", "empty": "Fichier TXT", "plain": "Fichier",
           "free": "{size} libres", "point": ","},
}
RAW = ("navigator.", "panes.", "fileActions.", "os error", "Path does not exist", "Cannot access path", "symlink")


def present(d, css):
    return d.execute("return !!document.querySelector(arguments[0])", css)


def cell(d, h, name, column):
    return d.execute("return document.querySelector(arguments[0])?.textContent ?? null",
                     f"{h.item_css(name)} .vlr-nav-cell--{column}")


def properties_of(d, j, h, name):
    h.open_menu(d, j, h.item_css(name))
    d.click('[data-menu-id="properties"]')
    j.wait_for(lambda: present(d, '[data-testid="properties-type"]'), f"the properties of {name}", 10)
    return lambda key: d.execute("return document.querySelector(arguments[0])?.textContent.trim() ?? null",
                                 f'[data-testid="properties-{key}"]')


def close_properties(d, j):
    d.click('[data-testid="properties-close"]')
    j.wait_for(lambda: not present(d, "#vlr-properties-panel"), "the properties closed", 10)


def run(j):
    h = helpers()
    for lang in ("en", "fr"):
        w = WORDS[lang]
        home = j.make_home('{"version": 21, "values": {"core.language": "%s", "core.theme": "light"}}' % lang)
        work = make_links(home)
        with j.AppSession(home) as d:
            d.execute("if (!document.querySelector('[data-testid=address-area]')) document.querySelector('[data-nav-id=navigator]')?.click()")
            j.wait_for(lambda: present(d, "[data-testid=address-area]"), "the navigator")

            def listing():
                h.go_to(d, j, work)
                cases = [("to-folder", w["dir"], "—"), ("to-file", w["file"], "10 B"), ("dangling", w["broken"], "—"),
                         ("loop-a", w["broken"], "—")]
                for name, kind, size in cases:
                    j.wait_for(lambda: cell(d, h, name, "type") == kind, f"{name} named {kind!r} (shows {cell(d, h, name, 'type')!r})", 10)
                    j.expect((name, cell(d, h, name, "size")), (name, size))
                # the tooltip names the kind too, and the size as the target's
                h.pointer(d, h.item_css("to-file"), 0)
                j.wait_for(lambda: d.execute("return document.querySelector(arguments[0])?.title ?? ''", h.item_css("to-file"))
                           .split("\n")[1:3] == [w["file"], f"{w['target_size']}: 10 B"], "the link's tooltip", 10)
                both_themes(j, d, f"links-listing-{lang}")
            j.check(f"links: the listing names each link by what it leads to, in {lang}", listing)

            if lang == "en":
                def sized_as_shown():
                    # a link to a file sorts and totals with its target's 10 bytes, as its row shows, and chosen with
                    # its target it counts that file once, as du -L and the folder's total do; the folders chosen with
                    # them are not in that total, which says it counts the files
                    d.click("[data-testid=list-header] [data-col=size]")
                    j.wait_for(lambda: h.names(d) == ["real", "dangling", "loop-a", "loop-b", "to-folder", "report.txt", "to-file"],
                               f"the listing by size (shows {h.names(d)!r})", 10)
                    d.click('[data-testid="nav-list"]')
                    h.keys(d, h.CTRL, "a")
                    status = lambda: d.execute("return document.querySelector('[data-testid=status-left]')?.textContent ?? ''")
                    j.wait_for(lambda: "7 selected (files: 10 B)" in status(), f"the selected total (shows {status()!r})", 10)
                    both_themes(j, d, "links-by-size")
                    d.click("[data-testid=list-header] [data-col=name]")
                j.check("links: sorting by size and the selected total count a link to a file with its target's size, once beside it", sized_as_shown)

            def properties():
                field = properties_of(d, j, h, "to-folder")
                j.expect([field("type"), field("size-label"), field("link-kind"), field("link-target")],
                         [w["dir"], w["target_size"], w["symlink"], os.path.join(work, "real")])
                j.expect(field("size").startswith("5 B"), True)
                j.expect([r for r in RAW if r in " ".join(d.text("#vlr-properties-panel"))], [])
                both_themes(j, d, f"links-properties-folder-{lang}")
                close_properties(d, j)
                field = properties_of(d, j, h, "to-file")
                j.expect([field("type"), field("size-label"), field("size")], [w["file"], w["target_size"], "10 B"])
                close_properties(d, j)
                field = properties_of(d, j, h, "dangling")
                j.expect([field("type"), field("size"), field("link-target")], [w["broken"], "—", os.path.join(work, "gone")])
                painted_look(j, d, f"links-properties-broken-{lang}")
                close_properties(d, j)
            j.check(f"links: Properties names the link and the target's size as the target's, in {lang}", properties)

            def unreachable():
                for path, words in ((os.path.join(work, "loop-a"), w["loop"]), (os.path.join(work, "report.txt", "x"), w["through_file"])):
                    h.open_address(d, j)
                    d.type("#address-input", path + "\ue007")
                    want = f"{words} ({path})"
                    j.wait_for(lambda: want in " ".join(d.text('[data-testid="nav-error"]')),
                               f"{want!r} (shows {d.text('[data-testid=nav-error]')!r})", 10)
                    j.expect([r for r in RAW if r in " ".join(d.text('[data-testid="nav-error"]'))], [])
                both_themes(j, d, f"links-unreachable-{lang}")
            j.check(f"links: a path through a loop or a file says why it cannot be reached, in {lang}", unreachable)

            def special_items():
                special, devices = make_special(home)
                h.open_address(d, j)
                d.type("#address-input", special + "\ue007")
                j.wait_for(lambda: "feed.txt" in h.names(d), f"the listing of {special}", 10)
                cases = [("feed.txt", w["pipe"], "—"), ("agent.sock", w["socket"], "—"), ("empty.txt", w["empty"], "0 B")]
                if devices:
                    cases.append(("null.dev", w["char"], "—"))
                for name, kind, size in cases:
                    j.wait_for(lambda: cell(d, h, name, "type") == kind, f"{name} named {kind!r} (shows {cell(d, h, name, 'type')!r})", 10)
                    j.expect((name, cell(d, h, name, "size")), (name, size))
                field = properties_of(d, j, h, "feed.txt")
                j.expect([field("type"), field("size")], [w["pipe"], "—"])
                both_themes(j, d, f"special-properties-pipe-{lang}")
                close_properties(d, j)
                # a file dated 0 reads the date its row shows, not "Unknown"
                field = properties_of(d, j, h, "epoch.txt")
                j.expect([field("type"), field("modified")], [w["plain"], cell(d, h, "epoch.txt", "modified")])
                j.expect(cell(d, h, "epoch.txt", "modified") not in ("—", None), True)
                close_properties(d, j)
            j.check(f"links: a pipe, a socket and a device read as what they are, with no size, in {lang}", special_items)

            def free_space_through_a_link():
                small = os.path.join(home, "small")
                os.makedirs(small)
                if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "none", small]).returncode != 0:
                    print("SKIP links: free space through a link: cannot mount here", flush=True)
                    return
                try:
                    with open(os.path.join(small, "on-small.txt"), "w") as f:
                        f.write("x")
                    os.symlink(small, os.path.join(work, "to-small"))
                    df = subprocess.run(["df", "-B1", "--output=avail", os.path.join(work, "to-small") + "/"],
                                        capture_output=True, text=True).stdout.split()[-1]
                    # the figure df gives, written as the page writes sizes: MB of 1024 KB, one decimal
                    want = w["free"].format(size=f"{int(df) / 1048576:.1f}".replace(".", w["point"]) + " MB")
                    h.open_address(d, j)
                    d.type("#address-input", os.path.join(work, "to-small") + "\ue007")
                    j.wait_for(lambda: "on-small.txt" in h.names(d), "the listing through the link", 10)
                    status = lambda: d.execute("return document.querySelector('[data-testid=status-left]')?.textContent ?? ''")
                    j.wait_for(lambda: want in status(), f"the small volume's free space {want!r} (shows {status()!r})", 10)
                    both_themes(j, d, f"links-free-space-{lang}")
                    h.go_to(d, j, work)
                finally:
                    subprocess.run(["umount", "-l", small])
            j.check(f"links: inside a link to a small volume the free space is that volume's, in {lang}", free_space_through_a_link)

            def apply_on_links():
                # Apply on a link keeps the flag it shows and follows nothing; a change of it is
                # refused in the page's words, and what a link leads to keeps its mode
                os.chmod(os.path.join(work, "report.txt"), 0o644)
                h.go_to(d, j, work)
                toasts = lambda: " ".join(d.text(".vlr-toast"))
                for name in ("dangling", "to-file"):
                    properties_of(d, j, h, name)
                    d.execute("document.querySelectorAll('.vlr-toast__dismiss').forEach(b => b.click())")
                    d.click('[data-testid="properties-apply"]')
                    j.wait_for(lambda: w["updated"] in toasts(), f"{name}: the unchanged flag kept (toasts {toasts()!r})", 10)
                    d.execute("document.querySelectorAll('.vlr-toast__dismiss').forEach(b => b.click())")
                    d.click("#vlr-properties-panel input[type=checkbox]")
                    d.click('[data-testid="properties-apply"]')
                    want = f"{w['link_mode']} ({os.path.join(work, name)})"
                    j.wait_for(lambda: want in toasts(), f"{name}: {want!r} (toasts {toasts()!r})", 10)
                    j.expect([r for r in RAW + ("permissions of a link",) if r in toasts()], [])
                    if name == "dangling":
                        painted_look(j, d, f"links-apply-refused-{lang}-light")
                        d.execute("document.documentElement.dataset.theme = 'dark'")
                        painted_look(j, d, f"links-apply-refused-{lang}-dark")
                        d.execute("document.documentElement.dataset.theme = 'light'")
                    close_properties(d, j)
                j.expect((oct(os.stat(os.path.join(work, "report.txt")).st_mode & 0o777), os.path.lexists(os.path.join(work, "gone"))),
                         (oct(0o644), False))
            j.check(f"links: Apply on a link keeps its flag, refuses a change and follows nothing, in {lang}", apply_on_links)
