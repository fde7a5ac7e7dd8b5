"""Files handed to the other programs of the desktop in the real window, named by their own
bytes: "Show in the file manager" for a file whose name is not UTF-8 (the page holds it as
its address) and one with "%" and blanks opens the folder that holds it with the folder
application the desktop's default applications name (a stand-in registered by a desktop
entry), which receives that folder's bytes."""
import os
import time


def run(j):
    home = j.make_home()
    apps = os.path.join(home, ".local", "share", "applications")
    os.makedirs(apps)
    log = os.path.join(home, "handed.log")
    standin = os.path.join(home, "standin.sh")
    with open(standin, "w") as f:
        f.write('#!/bin/sh\nfor a in "$@"; do printf "%s\\0" "$a" >> "' + log + '"; done\n')
    os.chmod(standin, 0o755)
    with open(os.path.join(apps, "vlr-standin-folders.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Stand-in\nExec=" + standin + " %f\n"
                "MimeType=inode/directory;\n")
    with open(os.path.join(home, ".config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ninode/directory=vlr-standin-folders.desktop\n")
    folders = [os.path.join(home, b"odd\xff dir".decode("utf-8", "surrogateescape")),
               os.path.join(home, " 100% sure ")]
    cases = []
    for folder in folders:
        os.makedirs(os.fsencode(folder))
        item = os.path.join(os.fsencode(folder), b"item\xfe.txt")
        open(item, "wb").close()
        # the page's text for the item: its address, every byte past the unreserved set encoded
        address = "file://" + "".join(chr(b) if chr(b).isalnum() and b < 128 or b in b"/-._~" else "%%%02X" % b
                                      for b in item)
        cases.append((address, os.fsencode(folder)))

    # no file manager answers on the session bus: the folder is opened instead
    with j.AppSession(home) as d:
        def reveal():
            for address, folder in cases:
                if os.path.exists(log):
                    os.remove(log)
                j.expect(d.invoke("plugin:opener|reveal_item_in_dir", {"paths": [address]}), ("ok", None))
                for _ in range(100):
                    if os.path.exists(log) and open(log, "rb").read().endswith(b"\0"):
                        break
                    time.sleep(0.05)
                got = open(log, "rb").read() if os.path.exists(log) else b""
                j.expect(got, folder + b"\0")
        j.check("show in the file manager opens the item's own folder by its bytes", reveal)
