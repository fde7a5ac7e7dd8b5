"""The clipboard when its owner is this very window: the page puts a file's address on the system
clipboard (as a copy in the page does), and the file clipboard reads it back. The clipboard
program asks the window for the contents, so the window must be free to answer while it does."""
import os


def run(j):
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
