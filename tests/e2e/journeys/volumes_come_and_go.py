"""A volume mounted while the window is open appears in the folder tree and on the guide page
with its free space, and leaves both when it is unmounted, without a reload; its mount point
has a blank and a byte that is not UTF-8 in its name (the mount table escapes the one and
keeps the other), and the row opens that very folder."""
import os
import shutil
import subprocess


def run(j):
    base = j.temp_dir("vlr-e2e-")
    image = os.path.join(base, "stick.img")
    point = os.path.join(base.encode(), b"stick caf\xe9")
    os.makedirs(point)
    with open(image, "wb") as f:
        f.truncate(16 << 20)
    made = subprocess.run(["mkfs.ext4", "-q", "-F", image], capture_output=True)
    loop = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
    if made.returncode != 0 or loop.returncode != 0:
        print("SKIP volumes come and go: no loop device here", flush=True)
        return
    dev = loop.stdout.strip()
    label = "Local volume (stick caf\ufffd)"
    try:
        home = j.make_home()
        with j.AppSession(home) as d:
            tree = lambda: d.execute("return document.querySelector('[data-testid=folder-tree-view]').innerText")  # noqa: E731
            j.wait_for(lambda: "Local volume (/)" in tree(), "the volumes in the tree")
            d.click("[data-testid=tree-guide]")

            def appears():
                j.expect(label in tree(), False)
                j.expect(subprocess.run(["mount", dev, point]).returncode, 0)
                j.wait_for(lambda: label in tree(), "the mounted volume in the tree")
                address = "file://" + "".join(chr(b) if chr(b).isascii() and (chr(b).isalnum() or chr(b) in "/-._~") else "%%%02X" % b
                                              for b in point)
                card = f"[data-testid=guide-drive][data-path='{address}']"
                j.wait_for(lambda: d.execute(f"return document.querySelector(\"{card} [data-testid=guide-drive-space]\")?.textContent"),
                           "the volume's free space on the guide")
                j.expect(d.execute(f"return document.querySelector(\"{card} [data-testid=guide-drive-name]\").textContent"), label)
                d.execute(f"document.querySelector(\"{card}\").dispatchEvent(new MouseEvent('dblclick', {{bubbles: true}}))")
                j.wait_for(lambda: "lost+found" in d.execute("return document.querySelector('[data-testid=nav-list]')?.innerText ?? ''"),
                           "the volume's own folder listed")
            j.check("volumes: one mounted while the window is open appears, named and with its free space", appears)

            def leaves():
                d.click("[data-testid=tree-guide]")
                j.expect(subprocess.run(["umount", point]).returncode, 0)
                j.wait_for(lambda: label not in tree(), "the unmounted volume gone from the tree")
                j.wait_for(lambda: d.execute("return document.querySelectorAll('[data-testid=guide-drive]').length > 0 && "
                                             "![...document.querySelectorAll('[data-testid=guide-drive-name]')].some(e => e.textContent.includes('stick'))"),
                           "the unmounted volume gone from the guide")
            j.check("volumes: one unmounted while the window is open leaves the tree and the guide", leaves)
    finally:
        subprocess.run(["umount", point], capture_output=True)
        subprocess.run(["losetup", "-d", dev], capture_output=True)
        if not os.path.ismount(point):  # never a removal reaching into the volume
            shutil.rmtree(base, ignore_errors=True)
