"""What a transfer and an archive say when they do not finish, in the real window: a paste of
three large files stopped with the task list's Cancel reads "Cancelled" (never "Failed" nor
"Completed"), stops the item under way and copies none after it; extracting a password-protected
archive says it is encrypted in the page's language and makes no folder. In English and
German, light and dark."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import look  # noqa: E402
from file_actions import CTRL, go_to, item_css, keys, names, open_menu, pointer, relist, tasks  # noqa: E402

BIG = ["big1.bin", "big2.bin", "big3.bin"]
CANCELLED = {"en": "Cancelled", "de": "Abgebrochen"}
ENCRYPTED = {"en": "The archive is encrypted; password-protected archives cannot be extracted.",
             "de": "Das Archiv ist verschlüsselt; passwortgeschützte Archive können nicht entpackt werden."}


def make_fixture(home):
    work = os.path.join(home, "work")
    os.makedirs(os.path.join(work, "into"))
    with open(os.path.join(work, "report.txt"), "w") as f:
        f.write("quarterly numbers\n")
    # written, not sparse: the copy moves every byte, long enough to be stopped on the way
    block = b"\1" * (64 << 20)
    for name in BIG:
        with open(os.path.join(work, name), "wb") as f:
            for _ in range(8):
                f.write(block)
    src = os.path.join(home, "zipsrc")
    os.makedirs(src)
    for name in ("plain.txt", "secret.txt"):
        with open(os.path.join(src, name), "w") as f:
            f.write(name)
    subprocess.run(["zip", "-q", "-P", "secret", os.path.join(work, "locked.zip"), "plain.txt", "secret.txt"],
                   cwd=src, check=True)
    return work


def shots(j, d, name):
    """The display as it is, in the theme the session started with (the driver's own screenshot
    stalls on this machine)."""
    time.sleep(0.5)
    look(j, name)


def journey(j, lang, theme):
    home = j.make_home('{"version": 21, "values": {"core.language": "%s", "core.theme": "%s"}}' % (lang, theme))
    work = make_fixture(home)
    into = os.path.join(work, "into")
    try:
        session(j, lang, theme, work, into)
    finally:
        # the homes stay for a look afterwards; 1.5 GB of them each need not
        subprocess.run(["rm", "-rf"] + [os.path.join(work, n) for n in BIG] + [into])


def session(j, lang, theme, work, into):
    home = os.path.dirname(work)
    with j.AppSession(home) as d:
        d.execute("if (!document.querySelector('[data-testid=address-area]')) document.querySelector('[data-nav-id=navigator]')?.click()")
        j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=address-area]')"), "the navigator")
        go_to(d, j, work)

        def cancel_copy():
            j.expect(d.invoke("file_ops_clipboard_set", {"paths": [os.path.join(work, n) for n in BIG], "mode": "copy"})[0], "ok")
            relist(d, j, item_css("into"))
            # the row's own Cancel, pressed as soon as the copy reports bytes moved
            d.execute("""
                window.__cancelPressed = false
                // every toast as it appears, with its kind: a short one may be gone before it is looked for
                window.__toastsSeen = []
                new MutationObserver((changes) => {
                  for (const c of changes) for (const n of c.addedNodes)
                    if (n.classList?.contains('vlr-toast')) window.__toastsSeen.push({ kind: n.dataset.kind, text: n.textContent })
                }).observe(document.body, { childList: true, subtree: true })
                const t = setInterval(() => {
                  const row = document.querySelector('.vlr-task[data-status=running]')
                  const shown = row?.querySelector('[data-testid=task-progress]')?.textContent ?? ''
                  const button = row?.querySelector('[data-testid=task-cancel]')
                  if (button && /^[1-9]/.test(shown)) { clearInterval(t); button.click(); window.__cancelPressed = true }
                }, 5)""")
            # Ctrl+V on the selected folder pastes into it
            pointer(d, item_css("into"), 0)
            keys(d, CTRL, "v")
            j.wait_for(lambda: d.execute("return window.__cancelPressed"), "Cancel pressed on the running copy", 30)
            task = j.wait_for(lambda: [t for t in tasks(d) if t["kind"] == "copy" and t["destDir"] == into and t["status"] != "running"],
                              "the stopped copy's record", 30)[0]
            # the item under way when Cancel came stops part way and leaves nothing; no later one is
            # started, and no staging item is left beside it
            j.expect((task["status"], task["error"]), ("cancelled", None))
            j.expect(sorted(os.listdir(into)), BIG[:task["resultCount"]])
            j.expect(task["resultCount"] < len(BIG), True)
            # the stop the person asked for is told as a notice, never as an error
            kinds = j.wait_for(lambda: d.execute(
                "return window.__toastsSeen.filter(t => t.text.includes(arguments[0])).map(t => t.kind)", CANCELLED[lang]),
                "the stopped copy's toast", 10)
            j.expect(kinds, ["info"])
            # the panel that opened for the new task closes on its timer; the pill opens it again
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=task-pill]')"), "the task pill", 10)
            d.click('[data-testid="task-pill"]')
            chip = j.wait_for(lambda: d.text(f'.vlr-task[data-task-id="{task["id"]}"] .vlr-chip'), "the stopped copy's row", 10)
            j.expect(chip, [CANCELLED[lang]])
            shots(j, d, f"transfer-cancelled-{lang}-{theme}")
            d.execute("[...document.querySelectorAll('.vlr-tasks__head button')].pop()?.click()")  # Collapse
        j.check(f"transfers: a paste stopped with Cancel reads as cancelled and copies nothing after the item under way ({lang}, {theme})", cancel_copy)

        def encrypted_archive():
            d.execute("document.querySelectorAll('.vlr-toast__dismiss').forEach(b => b.click())")
            relist(d, j, item_css("locked.zip"))
            open_menu(d, j, item_css("locked.zip"))
            d.click('[data-menu-id="extract"]')
            shown = j.wait_for(lambda: [x for x in d.text(".vlr-toast") if ENCRYPTED[lang] in x], "the encrypted archive's toast", 15)
            j.expect([x for x in d.text(".vlr-toast") if "fileActions." in x or "Encrypted zip" in x], [])
            # held as a pointer resting on it holds it, to be looked at
            d.execute("document.querySelectorAll('.vlr-toast').forEach(e => e.dispatchEvent(new MouseEvent('mouseenter')))")
            shots(j, d, f"archive-encrypted-{lang}-{theme}")
            j.expect(sorted(n for n in os.listdir(work) if n.startswith("locked")), ["locked.zip"])
            j.expect("locked" in names(d), False)
        j.check(f"archives: an encrypted archive is refused in the page's words and makes no folder ({lang}, {theme})", encrypted_archive)


def run(j):
    for lang, theme in (("en", "light"), ("en", "dark"), ("de", "light"), ("de", "dark")):
        journey(j, lang, theme)
