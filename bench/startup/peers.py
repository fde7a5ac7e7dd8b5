#!/usr/bin/env python3
"""Start-up against the file managers a user would pick instead, on the same
folders and with one detector for all: the app, the bare window, GNOME Files
(nautilus), Thunar and PCManFM open a folder of 1,000 entries and one of
100,000 entries, alternating runs. The detector reads the screen itself
(XGetImage of the root window, every 20 ms from exec) and times:
  rows      the first frame whose list area (the window's right part, past the
            side bars) is drawn on over at least a quarter of its height, in
            three or more bands: rows of a list or of an icon grid (for the bare
            window, whose page is one line: its first text)
  complete  the last change of the list area before it stays still for
            STILL_S seconds
A run that shows no rows within its cap is reported as "none in N s". Then
each program is started once more per folder and, 8 s after its start, the
PSS of its process tree is read from /proc/<pid>/smaps_rollup, split by
process. Prints medians, the ratios to the app and the memory.

    peers.py BUILD_DIR [RUNS]          (run through peers.sh: under Xvfb)
Environment: VLR_PEERS_CAP_1K / VLR_PEERS_CAP_100K (caps in seconds, 30 / 120),
VLR_PEERS_ONLY (comma-separated names to run, e.g. "app,bare,nautilus"),
VLR_PEERS_SIZES (comma-separated folder sizes, "1000,100000").
"""
import ctypes
import ctypes.util
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import make_home  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
CAP_1K = float(os.environ.get("VLR_PEERS_CAP_1K", 30))
CAP_100K = float(os.environ.get("VLR_PEERS_CAP_100K", 120))
POLL_S = 0.02
STILL_S = 2.0
ROW_BANDS = 3
ROW_INK = 0.25
IDLE_S = 8.0


def programs(folder):
    return {
        "app": [os.path.join(build, "velloran")],
        "bare": ["env", "VLR_BENCH_BARE_NO_PROBE=1", os.path.join(build, "vlr-bench-bare")],
        "nautilus": ["nautilus", "--new-window", folder],
        "thunar": ["thunar", folder],
        "pcmanfm": ["pcmanfm", folder],
    }


# ---- the screen, read through Xlib ----
class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    def __init__(self):
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XDisplayWidth.argtypes = x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x = x
        self.dpy = x.XOpenDisplay(None)
        if not self.dpy:
            sys.exit("peers.py: no display")
        self.root = x.XDefaultRootWindow(self.dpy)
        self.w, self.h = x.XDisplayWidth(self.dpy, 0), x.XDisplayHeight(self.dpy, 0)
        # The pointer rests in the corner, off every window: no hover and no tooltip changes a frame.
        x.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                   ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XWarpPointer(self.dpy, 0, self.root, 0, 0, 0, 0, self.w - 1, self.h - 1)
        x.XFlush(self.dpy)

    def grab(self):
        img = self.x.XGetImage(self.dpy, self.root, 0, 0, self.w, self.h, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return None
        i = img.contents
        data = ctypes.string_at(i.data, i.bytes_per_line * i.height)
        stride = i.bytes_per_line
        self.x.XFree(i.data)
        self.x.XFree(img)
        return Frame(data, stride, self.w, self.h)


class Frame:
    """One screenshot (32 bits a pixel, black root): the window is what is not black."""

    def __init__(self, data, stride, w, h):
        self.data, self.stride, self.w, self.h = data, stride, w, h

    def window_box(self):
        black = b"\0" * (self.w * 4)
        rows = [y for y in range(0, self.h, 4) if self.data[y * self.stride:y * self.stride + self.w * 4] != black]
        if not rows:
            return None
        y0, y1 = rows[0], rows[-1]
        mid = self.data[((y0 + y1) // 2) * self.stride:((y0 + y1) // 2) * self.stride + self.w * 4]
        xs = [x for x in range(0, self.w, 4) if mid[x * 4:x * 4 + 3] != b"\0\0\0"]
        if not xs:
            return None
        return xs[0], y0, xs[-1] + 4, y1 + 4

    def list_area(self, box):
        """The window's right part (past the side bars), below its tool bars."""
        x0, y0, x1, y1 = box
        w, h = x1 - x0, y1 - y0
        return x0 + int(w * 0.38), y0 + int(h * 0.12), x1 - int(w * 0.03), y1 - int(h * 0.04)

    def area_bytes(self, area):
        x0, y0, x1, y1 = area
        return b"".join(self.data[y * self.stride + x0 * 4:y * self.stride + x1 * 4] for y in range(y0, y1))

    def ink(self, area):
        """(bands, share): runs of scan lines holding more than one colour (lines of text, icons,
        anything drawn), and the share of the area's lines that do."""
        x0, y0, x1, y1 = area
        bands, inked, lines = 0, False, 0
        for y in range(y0, y1):
            line = self.data[y * self.stride + x0 * 4:y * self.stride + x1 * 4]
            ink = line != line[:4] * (x1 - x0)
            if ink and not inked:
                bands += 1
            lines += ink
            inked = ink
        return bands, lines / max(1, y1 - y0)

    def shows_rows(self, area, one_line):
        bands, share = self.ink(area)
        return bands >= 1 if one_line else bands >= ROW_BANDS and share >= ROW_INK


def tree(pid):
    """The process and its descendants, from /proc."""
    children = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open(f"/proc/{d}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(d))
            except (OSError, IndexError, ValueError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def start(argv, env):
    return subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def stop(p):
    """Ends the whole tree (its session, and any descendant that left it) and waits for it."""
    pids = tree(p.pid)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(p.pid, sig)
        except ProcessLookupError:
            pass
        for q in pids:
            try:
                os.kill(q, sig)
            except ProcessLookupError:
                pass
        try:
            p.wait(timeout=3)
            break
        except subprocess.TimeoutExpired:
            continue
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(os.path.exists(f"/proc/{q}") and comm(q) != "?" for q in pids[1:]):
        time.sleep(0.05)


def measure(screen, argv, env, cap, one_line):
    """(rows_ms or None, complete_ms or None) for one start."""
    t0 = time.monotonic()
    p = start(argv, env)
    rows = complete = None
    last_area, last_change = None, None
    try:
        while True:
            now = time.monotonic()
            if now - t0 > cap:
                break
            f = screen.grab()
            at = time.monotonic() - t0
            box = f.window_box() if f else None
            if box and box[2] - box[0] > 40 and box[3] - box[1] > 40:
                area = box if one_line else f.list_area(box)
                if rows is None and f.shows_rows(area, one_line):
                    rows = at
                if rows is not None:
                    pixels = f.area_bytes(area)
                    if pixels != last_area:
                        last_area, last_change = pixels, at
                    elif at - last_change >= STILL_S:
                        complete = last_change
                        break
            if p.poll() is not None and rows is None:
                break
            time.sleep(max(0.0, POLL_S - (time.monotonic() - now)))
    finally:
        stop(p)
    ms = lambda s: None if s is None else s * 1000  # noqa: E731
    return ms(rows), ms(complete)


def idle_pss(argv, env):
    p = start(argv, env)
    try:
        time.sleep(IDLE_S)
        parts = []
        for q in tree(p.pid):
            kb = pss_kb(q)
            if kb:
                parts.append((comm(q), kb))
    finally:
        stop(p)
    return parts


def make_big(n):
    home = tempfile.mkdtemp(prefix="vlr-bench-peers-")
    for i in range(n):
        if i % 10 == 0:
            os.mkdir(os.path.join(home, f"folder-{i:06d}"))
        else:
            with open(os.path.join(home, f"file-{i:06d}.txt"), "w") as f:
                f.write("x" * (i % 97))
    return home


def fmt(v):
    return "-" if v is None else f"{v:8.0f} ms"


def main():
    only = [s for s in os.environ.get("VLR_PEERS_ONLY", "").split(",") if s]
    missing = [n for n in ("nautilus", "thunar", "pcmanfm") if not shutil.which(n)]
    if missing:
        print("peers.py: missing " + ", ".join(missing) + " (peers.sh installs them)")
    work = tempfile.mkdtemp(prefix="vlr-bench-peers-work-")
    sizes = [int(x) for x in os.environ.get("VLR_PEERS_SIZES", "1000,100000").split(",") if x]
    folders = {n: (make_home() if n == 1000 else make_big(n)) for n in sizes}
    try:
        for n, home in folders.items():
            cap = CAP_1K if n <= 1000 else CAP_100K
            config = os.path.join(work, f"config-{n}")
            os.makedirs(os.path.join(config, "gtk-3.0"))
            with open(os.path.join(config, "gtk-3.0", "settings.ini"), "w") as f:
                f.write("[Settings]\ngtk-cursor-blink = false\n")  # a blinking caret is no change of the list
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config, NO_AT_BRIDGE="1", GTK_A11Y="none")
            progs = {k: v for k, v in programs(home).items()
                     if (not only or k in only) and shutil.which(v[-1] if v[0] == "env" else v[0])}
            for k, v in programs(home).items():
                if (not only or k in only) and k not in progs and n == sizes[0]:
                    print(f"{k}: {v[-1] if v[0] == 'env' else v[0]} is missing" + (" (ninja -C BUILD_DIR vlr-bench-bare)" if k == "bare" else ""))
            times = {k: {"rows": [], "complete": [], "none": 0, "moving": 0} for k in progs}
            for k, argv in progs.items():  # warm the caches once
                measure(SCREEN, argv, env, min(cap, 30), k == "bare")
            for _ in range(runs):
                for k, argv in progs.items():
                    rows, complete = measure(SCREEN, argv, env, cap, k == "bare")
                    if rows is None:
                        times[k]["none"] += 1
                    else:
                        times[k]["rows"].append(rows)
                        if complete is not None:
                            times[k]["complete"].append(complete)
                        else:
                            times[k]["moving"] += 1
            print(f"\nfolder of {n:,} entries ({runs} runs each, alternating; cap {cap:.0f} s; medians)")
            med = {k: (statistics.median(t["rows"]) if t["rows"] else None,
                       statistics.median(t["complete"]) if t["complete"] else None) for k, t in times.items()}
            app_rows = med.get("app", (None, None))[0]
            for k, t in times.items():
                r, c = med[k]
                what = "first text" if k == "bare" else "rows"
                line = f"  {k:9s} {what:10s} " + (f"none in {cap:.0f} s" if r is None else fmt(r))
                line += f"   complete {fmt(c)}"
                if t["moving"]:
                    line += f"   (still changing at {cap:.0f} s in {t['moving']} of {runs} runs)"
                if t["none"] and r is not None:
                    line += f"   (none in {cap:.0f} s in {t['none']} of {runs} runs)"
                if r is not None and app_rows is not None and k != "app":
                    line += f"   app/{k} {app_rows / r:.2f}x"
                print(line, flush=True)
            print(f"  idle PSS {IDLE_S:.0f} s after start, by process (MB):")
            pss = {}
            for k, argv in progs.items():
                parts = idle_pss(argv, env)
                total = sum(kb for _, kb in parts) / 1024
                pss[k] = total
                split = ", ".join(f"{name} {kb / 1024:.0f}" for name, kb in sorted(parts, key=lambda x: -x[1]) if kb >= 1024)
                print(f"  {k:9s} {total:6.0f} MB   {split}", flush=True)
            if "app" in pss:
                for k, v in pss.items():
                    if k != "app" and v:
                        print(f"  idle PSS app/{k}: {pss['app'] / v:.2f}x")
    finally:
        for home in folders.values():
            shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    SCREEN = Screen()
    sys.exit(main())
