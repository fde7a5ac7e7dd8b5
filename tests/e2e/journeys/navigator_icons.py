"""Icons in the real window: a folder of pictures and other files opened in the large-icon view;
every entry ends up showing a PNG picture drawn by the native side, the pictures asking for
thumbnails and falling back to their file-type icon."""
import os
import base64
import shutil
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from navigator import look, type_path  # noqa: E402


# a 16 x 16 baseline JFIF picture
JPEG_16PX = (
    "/9j/4AAQSkZJRgABAQEAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDREN"
    "Dg8QEBEQCgwSExIQEw8QEBD/2wBDAQMDAwQDBAgEBAgQCwkLEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ"
    "EBAQEBAQEBAQEBAQEBD/wAARCAAQABADASIAAhEBAxEB/8QAFgABAQEAAAAAAAAAAAAAAAAABwQF/8QAJBAAAQQBBAICAwAA"
    "AAAAAAAAAQIDBAYFBwgSExEiABQJMTL/xAAVAQEBAAAAAAAAAAAAAAAAAAAABv/EACMRAAECBQMFAAAAAAAAAAAAAAECEQME"
    "BQYhABIxFRZhgeH/2gAMAwEAAhEDEQA/ABSm0mobc8HmExLUlRzzEWPkJWW+ulrsaUVAseUgslSlH9LKuPryIKuWPZdskzXm"
    "m3fX5m2nF4GlVxx/HOpx4ks51+MiU/Iaad7UcUo4tILoS4kqcWkezS0hO/HvuRp0rO6hWnWO1UisZVuFi4GFeyEpmGepa5S5"
    "SWVPuciFKRFLgSrwetnyPIB+Vb4N9mKhQMzo5po9XLdDs9d6ZVix2VEhiL9kuNPxw2gEKcDQ/rs8AuA8VAe0vdl7VOYn+27f"
    "lGAUgmITjbhSmCg3BYlyeWDkMolvw4KOp1KM6iCNvngZHwetf//Z"
)


def write_png(path, w, h, rgb):
    raw = b"".join(b"\0" + bytes(rgb) * w for _ in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def make_fixture(home):
    root = os.path.join(home, "pictures")
    os.makedirs(os.path.join(root, "Album"))
    write_png(os.path.join(root, "red.png"), 64, 48, (220, 30, 30))
    write_png(os.path.join(root, "sky.png"), 32, 32, (40, 120, 230))
    with open(os.path.join(root, "photo.jpg"), "wb") as f:
        f.write(base64.b64decode(JPEG_16PX))
    names = ["Album", "red.png", "sky.png", "photo.jpg", "notes.txt"]
    with open(os.path.join(root, "notes.txt"), "w") as f:
        f.write("notes\n")
    return root, names


def run(j):
    home = j.make_home('{"version": 21, "values": {"core.language": "en", "core.theme": "light",'
                       ' "core.navigatorViewMode": "iconsLarge"}}')
    root, names = make_fixture(home)
    with j.AppSession(home) as d:
        def thumbnail_answer():
            status, got = d.invoke("shell_icon_get_many", {"paths": [os.path.join(root, "red.png")], "size": 96,
                                                          "preferThumbnail": True})
            j.expect(status, "ok")
            j.expect(got[0]["kind"], "thumbnail")
            j.expect(got[0]["dataUrl"].startswith("data:image/png;base64,"), True)
        j.check("icons: a thumbnail request for a picture answers a PNG in the answer's order", thumbnail_answer)

        def entries():
            srcs = d.execute(
                "return Array.from(document.querySelectorAll('[data-testid=nav-item]')).map(e => {"
                " const i = e.querySelector('[data-testid=item-icon]');"
                " return [e.dataset.path, i && i.offsetParent !== null ? i.getAttribute('src') : ''] })")
            return {os.path.basename(p): s for p, s in srcs}

        def pictures_shown():
            type_path(j, d, root)
            j.wait_for(lambda: d.execute("return !!document.querySelector('.vlr-nav-list--iconsLarge')"), "the icon view")
            j.wait_for(lambda: sorted(entries()) == sorted(names), "the picture folder listed", 60)
            j.wait_for(lambda: all(s.startswith("data:image/png;base64,") for s in entries().values()),
                       "a picture on every entry", 60)
            look(j, "navigator-icons-large")
        j.check("icons: every entry of a picture folder shows the picture the native side drew", pictures_shown)

        def drawn_as_they_are():
            # Files without an extension are drawn as what they hold, and an item replaced under
            # its name is drawn again once the folder is read again.
            shutil.copy("/bin/true", os.path.join(root, "prog"))
            with open(os.path.join(root, "README"), "w") as f:
                f.write("read me\n")
            with open(os.path.join(root, "Later"), "w") as f:
                f.write("a file for now\n")
            more = names + ["prog", "README", "Later"]

            def all_drawn():
                e = entries()
                return sorted(e) == sorted(more) and all(s.startswith("data:image/png;base64,") for s in e.values())
            d.click("[data-testid=nav-refresh]")
            j.wait_for(all_drawn, "a picture on every entry again", 60)
            shown = entries()
            j.expect(shown["prog"] != shown["README"], True)
            j.expect(shown["Later"] != shown["Album"], True)
            os.remove(os.path.join(root, "Later"))
            os.mkdir(os.path.join(root, "Later"))
            d.click("[data-testid=nav-refresh]")
            j.wait_for(lambda: entries().get("Later") == entries()["Album"], "the new folder drawn as a folder", 60)
        j.check("icons: a program and a text without extensions look different, and a file that became a folder is drawn as a folder", drawn_as_they_are)
