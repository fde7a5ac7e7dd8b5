"""The system clipboard in the real window. When its owner is this very window (the page put a
file's address there, as a copy in the page does), the file clipboard reads it back: the
clipboard program asks the window for the contents, so the window must be free to answer. And
on a desktop without a clipboard program, what is copied in the window is pasted in it."""
import os
import subprocess
import sys
from urllib.parse import quote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from file_actions import CTRL, go_to, item_css, keys, pointer  # noqa: E402

CLIPBOARD_PROGRAMS = ("xclip", "xsel", "wl-copy", "wl-paste")


def owned_by_the_window(j):
    home = j.make_home()
    note = os.path.join(home, "note.txt")
    with open(note, "w") as f:
        f.write("note\n")
    with j.AppSession(home) as d:
        def read_back():
            # a clipboard write needs a person's gesture: made on the next click
            d.execute("window.__written = null; document.addEventListener('click', () => navigator.clipboard.write("
                      "[new ClipboardItem({'text/uri-list': new Blob([arguments[0]], {type: 'text/uri-list'})})])"
                      ".then(() => window.__written = 'ok', e => window.__written = e.message), {once: true, capture: true})",
                      "file://" + note)
            d.click("[data-nav-id=settings]")
            j.expect(j.wait_for(lambda: d.execute("return window.__written"), "the page's clipboard write"), "ok")
            j.expect(d.invoke("file_ops_clipboard_get"), ("ok", {"paths": [note], "mode": "copy"}))
        j.check("clipboard: files the window itself put there are read back from it", read_back)


def xclip_out(target):
    out = subprocess.run(["xclip", "-selection", "clipboard", "-out", "-target", target], capture_output=True, timeout=10)
    return out.stdout if out.returncode == 0 else None


def for_every_program(j):
    home = j.make_home()
    work = os.path.join(home, "work")
    into = os.path.join(work, "into")
    os.makedirs(into)
    name = "caf\u00e9 #1 100%.txt"
    path = os.path.join(work, name)
    for each in (path, os.path.join(work, "report.txt")):
        with open(each, "w") as f:
            f.write("menu\n")
    with j.AppSession(home) as d:
        def copied_then_cut():
            go_to(d, j, work)
            pointer(d, item_css(name), 0)
            keys(d, CTRL, "c")
            # a file manager, a program taking a URI list and one taking text each find theirs
            uri = b"file://" + quote(os.fsencode(path), safe="/").encode()
            j.wait_for(lambda: xclip_out("text/uri-list") == uri + b"\r\n", "the copy as a URI list")
            targets = xclip_out("TARGETS").decode().split("\n")
            for target in ("x-special/gnome-copied-files", "UTF8_STRING", "text/plain;charset=utf-8", "STRING"):
                j.expect((target, target in targets), (target, True))
            j.expect(xclip_out("x-special/gnome-copied-files"), b"copy\n" + uri)
            j.expect(xclip_out("UTF8_STRING"), os.fsencode(path))
            keys(d, CTRL, "x")
            j.wait_for(lambda: xclip_out("x-special/gnome-copied-files") == b"cut\n" + uri, "the cut for file managers")
            j.expect(xclip_out("application/x-kde-cutselection"), b"1")
            pointer(d, item_css("into"), 0)
            keys(d, CTRL, "v")
            j.wait_for(lambda: os.listdir(into) == [name] and not os.path.exists(path), "the cut file moved")
        j.check("clipboard: files copied or cut in the window reach programs that take a URI list or text", copied_then_cut)


def without_a_clipboard_program(j):
    home = j.make_home()
    work = os.path.join(home, "work")
    into = os.path.join(work, "into")
    os.makedirs(into)
    for name in ("report.txt", "a.txt"):
        with open(os.path.join(work, name), "w") as f:
            f.write(name)
    # every program of the system but the clipboard's
    bin_dir = os.path.join(home, "bin")
    os.makedirs(bin_dir)
    for name in os.listdir("/usr/bin"):
        if name not in CLIPBOARD_PROGRAMS:
            os.symlink(os.path.join("/usr/bin", name), os.path.join(bin_dir, name))
    with j.AppSession(home, {"PATH": bin_dir + ":/usr/local/bin:/usr/sbin"}) as d:
        def copied_and_pasted():
            j.expect(d.invoke("platform_capabilities")[1]["shellClipboard"], False)
            go_to(d, j, work)
            pointer(d, item_css("a.txt"), 0)
            keys(d, CTRL, "c")
            j.wait_for(lambda: "Copied" in " ".join(d.text(".vlr-toast")), "the copy said")
            pointer(d, item_css("into"), 0)
            keys(d, CTRL, "v")
            j.wait_for(lambda: os.listdir(into) == ["a.txt"], "a.txt pasted into the folder")
            j.wait_for(lambda: f"Pasted 1 item(s) into {into}" in " ".join(d.text(".vlr-toast")), "the paste said")
        j.check("clipboard: without a clipboard program, files copied in the window are pasted in it", copied_and_pasted)


def run(j):
    owned_by_the_window(j)
    for_every_program(j)
    without_a_clipboard_program(j)
