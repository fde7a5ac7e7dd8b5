"""Refusals of the system said in the page's language in the real window: on a read-only
volume, a change of a folder's attributes in its properties and a restore from the volume's
own Trash are refused, and of two files deleted for good the one the system keeps (immutable)
is named beside why; each toast says so in French, Simplified and Traditional Chinese, German
and Japanese, with no system words and no raw keys, looked at in light and dark."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import both_themes  # noqa: E402
from file_actions import CTRL, go_to, item_css, keys, make_fixture, open_menu, pointer  # noqa: E402

LANGS = ("fr", "zh-CN", "zh-TW", "de", "ja")
READ_ONLY = {
    "fr": "Le volume est en lecture seule.",
    "zh-CN": "该卷为只读。",
    "zh-TW": "此磁碟區為唯讀。",
    "de": "Der Datenträger ist schreibgeschützt.",
    "ja": "ボリュームは読み取り専用です。",
}
ATTRIBUTES = {
    "fr": "Les attributs n’ont pas été modifiés.",
    "zh-CN": "属性未更改。",
    "zh-TW": "屬性未變更。",
    "de": "Die Attribute wurden nicht geändert.",
    "ja": "属性は変更されませんでした。",
}
RESTORE = {
    "fr": "Restauration impossible :",
    "zh-CN": "无法还原：",
    "zh-TW": "無法還原：",
    "de": "Wiederherstellen nicht möglich:",
    "ja": "元に戻せませんでした:",
}
DENIED = {
    "fr": "L’accès a été refusé.",
    "zh-CN": "访问被拒绝。",
    "zh-TW": "存取遭拒。",
    "de": "Der Zugriff wurde verweigert.",
    "ja": "アクセスが拒否されました。",
}
AT_PATH = {"fr": "{message} ({path})", "de": "{message} ({path})", "ja": "{message}（{path}）",
           "zh-CN": "{message}（{path}）", "zh-TW": "{message}（{path}）"}
SHIFT, DELETE = "\ue008", "\ue017"
RAW = ("os error", "Operation not permitted", "Failed to permanently delete", "Read-only file system", "set_permissions", "Cannot restore", "fileActions.", "recycleBin.", "panes.")


def volume_with_trash(work):
    """A small volume holding a folder and its own Trash with one item, then made read-only;
    None when no volume can be mounted here."""
    vol = os.path.join(work, "vol")
    os.makedirs(vol)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "none", vol]).returncode != 0:
        return None
    trash = os.path.join(vol, f".Trash-{os.getuid()}")
    os.makedirs(os.path.join(trash, "files"))
    os.makedirs(os.path.join(trash, "info"))
    with open(os.path.join(trash, "files", "notes.txt"), "w") as f:
        f.write("notes\n")
    with open(os.path.join(trash, "info", "notes.txt.trashinfo"), "w") as f:
        f.write("[Trash Info]\nPath=notes.txt\nDeletionDate=2026-12-01T10:00:00\n")
    if subprocess.run(["mount", "-o", "remount,ro", vol]).returncode != 0:
        subprocess.run(["umount", vol])
        return None
    return vol


def volume_with_sealed_file(work):
    """A small volume holding a file that may be deleted and one that may not (immutable, so
    not even its owner may remove it); None when that cannot be made here."""
    vol = os.path.join(work, "sealed")
    os.makedirs(vol)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "none", vol]).returncode != 0:
        os.rmdir(vol)
        return None
    for name in ("report.txt", "sealed.txt"):
        with open(os.path.join(vol, name), "w") as f:
            f.write(name + "\n")
    if subprocess.run(["chattr", "+i", os.path.join(vol, "sealed.txt")]).returncode != 0:
        subprocess.run(["umount", vol])
        return None
    return vol


def toast_with(j, d, words, what):
    """Waits for the toast saying all of `words`; the pointer then rests on it, as on a toast
    being read, which keeps it up for the looks."""
    shown = j.wait_for(lambda: [x for x in d.text(".vlr-toast") if all(w in x for w in words)], what, 15)
    r = d.execute("const e = [...document.querySelectorAll('.vlr-toast')].pop(); const r = e.getBoundingClientRect();"
                  " return [r.left + r.width / 2, r.top + r.height / 2]")
    d.s("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "origin": "viewport", "x": int(r[0]), "y": int(r[1])}]}]})
    d.s("DELETE", "/actions")
    return shown


def run(j):
    for lang in LANGS:
        home = j.make_home('{"version": 21, "values": {"core.language": "%s", "core.theme": "light"}}' % lang)
        work = make_fixture(home)
        vol = volume_with_trash(work)
        if vol is None:
            print(f"SKIP errors in {lang}: cannot mount a read-only volume here")
            return
        try:
            with j.AppSession(home) as d:
                def attributes():
                    j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=address-area]')"), "the navigator")
                    go_to(d, j, work)
                    open_menu(d, j, item_css("vol"))
                    d.click('[data-menu-id="properties"]')
                    j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=properties-panel]')"), "the properties")
                    d.execute("document.querySelector('#vlr-properties-panel input[type=checkbox]').click()")
                    d.click('[data-testid="properties-apply"]')
                    toast_with(j, d, (ATTRIBUTES[lang], READ_ONLY[lang]), "the refusal's toast")
                    j.expect([w for w in RAW if w in " ".join(d.text("body"))], [])
                    both_themes(j, d, f"errors-attributes-{lang}")
                    j.expect(os.stat(vol).st_mode & 0o222 != 0, True)
                    d.click('[data-testid="properties-close"]')
                    d.execute("document.querySelectorAll('.vlr-toast__dismiss').forEach(b => b.click())")
                j.check(f"errors: a read-only volume's folder keeps its attributes and says why, in {lang}", attributes)

                def restore():
                    d.click('[data-testid="places-button"]')
                    d.click('[data-testid="places-trash"]')
                    row = '[data-testid="trash-item"][data-path$="/notes.txt"]'
                    j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", row), "the volume's Trash item")
                    d.click(row)
                    d.click('[data-testid="trash-restore"]')
                    toast_with(j, d, (RESTORE[lang], READ_ONLY[lang]), "the refused restore's toast")
                    j.expect([w for w in RAW if w in " ".join(d.text("body"))], [])
                    both_themes(j, d, f"errors-restore-{lang}")
                    j.expect(os.path.exists(os.path.join(vol, "notes.txt")), False)
                    j.expect(len(d.text('[data-testid="trash-item"]')) >= 1, True)
                j.check(f"errors: a restore onto a read-only volume stays in the Trash and says why, in {lang}", restore)

                sealed = volume_with_sealed_file(work)
                if sealed is None:
                    print(f"SKIP a refused delete in {lang}: no immutable file can be made here")
                    continue

                def refused_delete():
                    # both chosen and deleted for good: the one that would not go is named
                    try:
                        go_to(d, j, sealed)
                        pointer(d, item_css("report.txt"), 0)
                        keys(d, CTRL, "a")
                        keys(d, SHIFT, DELETE)
                        j.wait_for(lambda: d.execute("return !!document.querySelector('#vlr-confirm-dialog')"), "the delete question", 10)
                        d.execute("document.querySelector('#vlr-confirm-dialog button.vlr-btn--danger').click()")
                        at = AT_PATH[lang].format(message=DENIED[lang], path=os.path.join(sealed, "sealed.txt"))
                        toast_with(j, d, (at,), "the refused delete's toast")
                        j.expect([w for w in RAW if w in " ".join(d.text("body"))], [])
                        both_themes(j, d, f"errors-delete-{lang}")
                        j.expect(sorted(os.listdir(sealed)), ["sealed.txt"])
                    finally:
                        subprocess.run(["chattr", "-i", os.path.join(sealed, "sealed.txt")])
                j.check(f"errors: a delete the system refuses names the item it left, in {lang}", refused_delete)
        finally:
            subprocess.run(["umount", vol])
            if os.path.ismount(os.path.join(work, "sealed")):
                subprocess.run(["umount", os.path.join(work, "sealed")])
