#!/usr/bin/env python3
"""Idle memory: the proportional set size (PSS) of the app's process tree and
of the bare window's, 8 s after start, alternating in the same run, split by
process (UI, web, network, the sandbox's helpers; on a busy machine, at
least 7 s after the window showed) and, for the UI and web
processes, by what the kernel says the pages are: the executable's own file
pages, shared libraries, other file pages (fonts, caches), the heap and other
anonymous memory, shared memory. Prints medians and the ratio app/bare
(target: at most 1.2x).

The page's own share is printed from the engine's figures too: every web process runs
with JavaScriptCore's collection log on (JSC_logGC), and the bench reads from it the size
of the JavaScript heap after the last collection before the reading, summed over the
heaps still alive (the page's, and a worker's while it runs), beside the number of
collections so far. The bare page's heap is read the same way.

PSS divides every library page among all the processes on the machine that
map it, so it falls when other programs using WebKit run beside the
benchmark. The tree's own pages, each counted once however many of its
processes or other programs map it (physical pages read from
/proc/<pid>/pagemap, which shows them to root only), do not: printed as
"pages of the tree" with their own ratio and split, and with the app's
libraries listed where it keeps more of them than the bare window.

For the web process it also prints the engine's own figure of its footprint (the
anonymous private dirty pages, which WebKit's memory-pressure settings compare with their
limit), the JIT's code, the font files it maps and how many media (GStreamer) libraries.

With --release two more rows run in the same rounds: the app and the bare window with
VLR_BENCH_MEMORY_RELEASE set, under a memory limit their page always exceeds, so that the
engine gives back all it can every 2 s (caches, compiled code, a full collection), read 12 s
later than the others (after a big folder the first releases land after 8 s). That is the
floor the engine's own release reaches, not a setting to ship: under such a limit the release
repeats for as long as the app runs, and the idle CPU figures show what that costs. (WebKit
releases at every poll while the footprint is over a threshold, so a limit that released only
once after start would have to lie between the footprint before and after the release for every
folder size; those ranges do not overlap between a small folder and a big one.)

The app opens on its start folder, a home folder of 1,000 entries; with
--big also one of 100,000 entries, after which the tree's CPU time over 20 s
of idling is printed (it should be none): once from the moment the memory is
read, and once more after the tree has been quiet for 4 s (start-up work
still running on a busy machine is not idling), split by the threads that
woke.

    memory.py BUILD_DIR [RUNS] [--big] [--release]
"""
import os
import re
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import make_home  # noqa: E402

args = [a for a in sys.argv[1:] if not a.startswith("--")]
build = os.path.abspath(args[0] if args else "build")
runs = int(args[1]) if len(args) > 1 else 3
big = "--big" in sys.argv
settle = float(os.environ.get("VLR_BENCH_SETTLE", "8"))
TARGETS = {"app": os.path.join(build, "velloran"), "bare": os.path.join(build, "vlr-bench-bare")}
# A/B: VLR_BENCH_APP_B names another app binary measured in the same run; VLR_BENCH_COMPARE names
# more (paths, or file names in BUILD_DIR, separated by spaces), as bench/startup/run.py takes them.
if os.environ.get("VLR_BENCH_APP_B"):
    TARGETS["app B"] = os.path.abspath(os.environ["VLR_BENCH_APP_B"])
for _name in os.environ.get("VLR_BENCH_COMPARE", "").split():
    TARGETS[f"app build {_name}"] = os.path.join(build, _name)
TARGET_ENV = {}
if "--release" in sys.argv:
    for _key in ("app", "bare"):
        TARGETS[f"{_key}, engine releasing"] = TARGETS[_key]
        TARGET_ENV[f"{_key}, engine releasing"] = {"VLR_BENCH_MEMORY_RELEASE": "1"}
RELEASE_LATER_S = 12
TICK = os.sysconf("SC_CLK_TCK")


def children_of():
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(name))
    return kids


def tree(root):
    kids = children_of()
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(kids.get(pid, []))
    return out


def kind(pid, root):
    if pid == root:
        return "UI process"
    try:
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
    except OSError:
        return None
    if comm.startswith("WebKitWebProces"):
        return "web process"
    if comm.startswith("WebKitNetworkPr"):
        return "network process"
    return f"other ({comm})"


def rollup(pid):
    vals = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 3 and parts[1].isdigit():
                    vals[parts[0].rstrip(":")] = int(parts[1])
    except OSError:
        return None
    return vals


def smaps(pid):
    """The mappings of /proc/<pid>/smaps, in order: (start, end, name, permissions, {field: kB});
    nothing when the process is gone."""
    out = []
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                first = line.split(maxsplit=5)
                if "-" in first[0] and not first[0].endswith(":"):
                    lo, hi = (int(x, 16) for x in first[0].split("-"))
                    out.append((lo, hi, first[5].strip() if len(first) > 5 else "", first[1], {}))
                elif out and len(first) >= 2 and first[1].isdigit():
                    out[-1][4][first[0].rstrip(":")] = int(first[1])
    except OSError:
        return []
    return out


def split(pid):
    """PSS in kB by what the pages are, from /proc/<pid>/smaps."""
    try:
        exe = os.readlink(f"/proc/{pid}/exe")
    except OSError:
        exe = None
    out = {}
    for _lo, _hi, name, _perms, fields in smaps(pid):
        if exe and name == exe:
            part = "executable"
        elif name == "[heap]":
            part = "heap (brk)"
        elif name.startswith("/memfd:") or name.startswith("/dev/shm") or name.startswith("/SYSV"):
            part = "shared memory"
        elif name.startswith("/") and (".so" in name):
            part = "libraries"
        elif name.startswith("/"):
            part = "other files"
        else:
            part = "anonymous"
        out[part] = out.get(part, 0) + fields.get("Pss", 0)
        out[part + " (RSS)"] = out.get(part + " (RSS)", 0) + fields.get("Rss", 0)
    return out


def web_detail(pid):
    """What the engine says of a web process, from /proc/<pid>/smaps: its footprint as WebKit measures it
    (private dirty kB of anonymous mappings, the heap and stacks), the JIT's code (anonymous executable
    pages, kB), the font files it maps, and the media libraries (GStreamer) it maps."""
    out = {"footprint": 0, "jit": 0, "fonts": set(), "media": set()}
    for _lo, _hi, name, perms, fields in smaps(pid):
        if not name or name == "[heap]" or name.startswith("[stack"):
            out["footprint"] += fields.get("Private_Dirty", 0)
        if not name and "x" in perms:
            out["jit"] += fields.get("Rss", 0)
        if "/fonts/" in name:
            out["fonts"].add(os.path.basename(name))
        elif "libgst" in name:
            out["media"].add(os.path.basename(name))
    return out


def page_kind(name, exe):
    if exe and name == exe:
        return "executable"
    if name == "[heap]" or not name or (name.startswith("[") and name != "[vdso]"):
        return "anonymous and heap"
    if name.startswith("/memfd:") or name.startswith("/dev/shm") or name.startswith("/SYSV"):
        return "shared memory"
    if name.startswith("/") and ".so" in name:
        return "libraries"
    if name.startswith("/"):
        return "other files"
    return "anonymous and heap"


def tree_pages(pids, root):
    """The physical pages the tree keeps resident, each counted once: {part: set of page frames},
    {library path: set}, or None when the frames cannot be read (not root)."""
    parts, libs = {}, {}
    seen_any = False
    for pid in pids:
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            exe = None
        ranges = [(lo, hi, name, fields.get("Rss", 0)) for lo, hi, name, _perms, fields in smaps(pid)]
        if not ranges:
            continue
        try:
            pm = open(f"/proc/{pid}/pagemap", "rb")
        except OSError:
            continue
        with pm:
            for lo, hi, name, rss in ranges:
                if not rss or name == "[vsyscall]":
                    continue
                part = page_kind(name, exe)
                frames = parts.setdefault(part, set())
                lib = libs.setdefault(name, set()) if part == "libraries" else None
                try:
                    pm.seek(lo // 4096 * 8)
                    data = pm.read((hi - lo) // 4096 * 8)
                except OSError:
                    continue
                for (entry,) in struct.iter_unpack("<Q", data):
                    if entry >> 63 & 1:
                        pfn = entry & ((1 << 55) - 1)
                        if pfn:
                            seen_any = True
                            frames.add(pfn)
                            if lib is not None:
                                lib.add(pfn)
    return (parts, libs) if seen_any else None


def thread_ticks(pids, root):
    """(kind, thread name) -> user + system clock ticks so far, over every thread of `pids`."""
    ticks = {}
    for pid in pids:
        k = kind(pid, root) or "ended"
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat[stat.rindex(")") + 2:].split()
            key = (k, name, int(tid))
            ticks[key] = int(fields[11]) + int(fields[12])
    return ticks


def quiet_idle(root, quiet_ms=20, window=2.0, limit=60.0):
    """Waits until the tree used at most `quiet_ms` of CPU in each of two `window`s in a row (at most
    `limit` s), then answers the CPU time over 20 s by thread: {(kind, thread): ms}, and the wait."""
    start = time.monotonic()
    calm = 0
    before = cpu_ticks(tree(root))
    while calm < 2 and time.monotonic() - start < limit:
        time.sleep(window)
        after = cpu_ticks(tree(root))
        used = sum(t - before.get(pid, 0) for pid, t in after.items()) * 1000 / TICK
        calm = calm + 1 if used <= quiet_ms else 0
        before = after
    waited = time.monotonic() - start
    pids = tree(root)
    before = thread_ticks(pids, root)
    time.sleep(20)
    after = thread_ticks(tree(root), root)
    by = {}
    for key, t in after.items():
        ms = (t - before.get(key, 0)) * 1000 / TICK
        if ms:
            name = f"{key[0]}: {key[1]}"
            by[name] = by.get(name, 0) + ms
    return by, waited


def cpu_ticks(pids):
    """pid -> user + system clock ticks so far."""
    ticks = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        ticks[pid] = int(fields[11]) + int(fields[12])
    return ticks


SHOWN = {"app": "reveal_main_window", "bare": "load finished"}
# JavaScriptCore's collection log: "[GC<0x…>: … => 6688kb, p=…" ends a collection, "[GC<0x…>: shutdown …" a heap
GC_LINE = re.compile(r"^\[GC<(0x[0-9a-f]+)>: (\S+)")
GC_AFTER = re.compile(r" => ([0-9.]+)kb, p=")


def once(key, home, idle_cpu=False):
    # no first-frame probe: both stay open to be measured
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), VLR_STARTUP_TRACE="1",
               VLR_BENCH_BARE_NO_PROBE="1", JSC_logGC="1")
    env.pop("VLR_BENCH_FIRST_FRAME", None)
    env.pop("VLR_BENCH_MEMORY_RELEASE", None)
    env.update(TARGET_ENV.get(key, {}))
    p = subprocess.Popen([TARGETS[key]], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         start_new_session=True)
    start = time.monotonic()
    shown = threading.Event()
    tail = []
    label = SHOWN["bare" if key.startswith("bare") else "app"]
    heaps = {}  # the engine's heaps (by address) -> kB after their last collection
    collections = [0]

    def read():
        for line in p.stderr:
            text = line.decode(errors="replace").rstrip()
            gc = GC_LINE.match(text)
            if gc:
                if gc.group(2) == "shutdown":
                    heaps.pop(gc.group(1), None)
                else:
                    after = GC_AFTER.search(text)
                    if after:
                        heaps[gc.group(1)] = float(after.group(1))
                        collections[0] += 1
                continue
            tail[:] = (tail + [text])[-20:]
            if text.startswith("VLR_TRACE ") and text.split(" ", 2)[2] == label:
                shown.set()

    threading.Thread(target=read, daemon=True).start()
    try:
        # on a busy machine the start itself can take seconds: idle means some seconds after the
        # window showed, and at least `settle` after the start
        if not shown.wait(60):
            print(f"{key}: the window did not show within 60 s", file=sys.stderr)
            return None
        later = RELEASE_LATER_S if key in TARGET_ENV else 0
        time.sleep(max(settle + later - (time.monotonic() - start), settle + later - 1))
        if p.poll() is not None:
            print(f"{key}: ended with status {p.returncode} before it was measured:\n" + "\n".join(tail),
                  file=sys.stderr)
            return None
        pids = tree(p.pid)
        result = {"processes": {}, "parts": {}, "js heap": sum(heaps.values()), "collections": collections[0]}
        for pid in pids:
            k = kind(pid, p.pid)
            r = rollup(pid) if k else None
            if not r:
                continue
            result["processes"][k] = result["processes"].get(k, 0) + r.get("Pss", 0)
            result["private"] = result.get("private", 0) + r.get("Private_Clean", 0) + r.get("Private_Dirty", 0)
            if k == "web process":
                detail = web_detail(pid)
                web = result.setdefault("web", {"footprint": 0, "jit": 0, "fonts": set(), "media": set()})
                for n in ("footprint", "jit"):
                    web[n] += detail[n]
                for n in ("fonts", "media"):
                    web[n] |= detail[n]
            if k in ("UI process", "web process"):
                for part, kb in split(pid).items():
                    result["parts"][f"{k}: {part}"] = result["parts"].get(f"{k}: {part}", 0) + kb
        pages = tree_pages(pids, p.pid)
        if pages:
            parts, libs = pages
            page_kb = os.sysconf("SC_PAGE_SIZE") // 1024
            result["tree pages"] = {part: len(frames) * page_kb for part, frames in parts.items()}
            result["tree libraries"] = {os.path.basename(n): len(frames) * page_kb for n, frames in libs.items()}
        if idle_cpu:
            before = cpu_ticks(pids)
            time.sleep(20)
            after = cpu_ticks(tree(p.pid))
            cpu = {}
            for pid, t in after.items():
                k = kind(pid, p.pid) or "ended"
                cpu[k] = cpu.get(k, 0) + (t - before.get(pid, 0)) * 1000 / TICK
            result["idle cpu ms"] = cpu
            result["quiet idle cpu ms"], result["quiet after s"] = quiet_idle(p.pid)
        return result
    finally:
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(p.pid, sig)
                p.wait(timeout=10)
                break
            except ProcessLookupError:
                break
            except subprocess.TimeoutExpired:
                continue
        p.wait()


def big_home():
    home = tempfile.mkdtemp(prefix="vlr-bench-big-")
    for i in range(100_000):
        if i % 50 == 0:
            os.mkdir(os.path.join(home, f"folder-{i:06d}"))
        else:
            open(os.path.join(home, f"file-{i:06d}.txt"), "w").close()
    return home


def mb(kb):
    return kb / 1024


def report(title, results):
    print(f"== {title}")
    totals, private = {}, {}
    for key, rs in results.items():
        rs = [r for r in rs if r]
        if not rs:
            print(f"{key}: did not stay up")
            return
        totals[key] = statistics.median(sum(r["processes"].values()) for r in rs)
        private[key] = statistics.median(r.get("private", 0) for r in rs)
        print(f"{key}: PSS of the tree, median {mb(totals[key]):.1f} MB over {len(rs)} runs "
              f"(private pages {mb(private[key]):.1f} MB)")
        print(f"  JavaScript heap after the last collection (the engine's figure), median "
              f"{mb(statistics.median(r['js heap'] for r in rs)):.1f} MB, after "
              f"{statistics.median(r['collections'] for r in rs):.0f} collections")
        webs = [r["web"] for r in rs if "web" in r]
        if webs:
            fonts = sorted({f for w in webs for f in w["fonts"]})
            print(f"  web process as the engine counts it: footprint (anonymous private dirty, what its "
                  f"memory-pressure limit is compared with) {mb(statistics.median(w['footprint'] for w in webs)):.1f} MB, "
                  f"of which JIT code {mb(statistics.median(w['jit'] for w in webs)):.1f} MB; "
                  f"fonts mapped: {', '.join(fonts) or 'none'}; media (GStreamer) libraries mapped: "
                  f"{statistics.median(len(w['media']) for w in webs):.0f}")
        names = sorted({n for r in rs for n in r["processes"]})
        for n in names:
            print(f"  {n:<28} {mb(statistics.median(r['processes'].get(n, 0) for r in rs)):7.1f} MB")
        parts = sorted({n for r in rs for n in r["parts"]})
        for n in parts:
            print(f"    {n:<40} {mb(statistics.median(r['parts'].get(n, 0) for r in rs)):7.1f} MB")
        cpu = [r["idle cpu ms"] for r in rs if "idle cpu ms" in r]
        if cpu:
            by = ", ".join(f"{k} {v:.0f} ms" for k, v in sorted(cpu[0].items()))
            print(f"  CPU time of the tree over 20 s idle: {sum(cpu[0].values()):.0f} ms ({by})")
        quiet = [r for r in rs if "quiet idle cpu ms" in r]
        if quiet:
            q = quiet[0]
            by = ", ".join(f"{k} {v:.0f} ms" for k, v in sorted(q["quiet idle cpu ms"].items(), key=lambda x: -x[1]))
            print(f"  the same once the tree was quiet ({q['quiet after s']:.0f} s later): "
                  f"{sum(q['quiet idle cpu ms'].values()):.0f} ms ({by or 'no thread woke'})")
    pages = {}
    for key, rs in results.items():
        rs = [r for r in rs if r and "tree pages" in r]
        if not rs:
            continue
        pages[key] = statistics.median(sum(r["tree pages"].values()) for r in rs)
        split_text = ", ".join(f"{n} {mb(statistics.median(r['tree pages'].get(n, 0) for r in rs)):.1f}"
                               for n in sorted({n for r in rs for n in r["tree pages"]}))
        print(f"{key}: pages of the tree, each counted once, median {mb(pages[key]):.1f} MB ({split_text})")
        if key != "bare" and "bare" in results:
            bare = [r for r in results["bare"] if r and "tree libraries" in r]
            if bare:
                def lib_median(group, n):
                    return statistics.median(r["tree libraries"].get(n, 0) for r in group)
                more = sorted(((lib_median(rs, n) - lib_median(bare, n), n)
                               for n in {n for r in rs for n in r["tree libraries"]}), reverse=True)
                print("    libraries it keeps more of than the bare window: " +
                      ", ".join(f"{n} +{mb(d):.1f}" for d, n in more[:12] if d >= 64))
    if "app, engine releasing" in totals and "bare, engine releasing" in totals:
        print(f"ratio of the two with the engine releasing all it can: "
              f"{totals['app, engine releasing'] / totals['bare, engine releasing']:.2f}x PSS"
              + (f", {pages['app, engine releasing'] / pages['bare, engine releasing']:.2f}x pages of the tree"
                 if "app, engine releasing" in pages and "bare, engine releasing" in pages else ""))
    for key in totals:
        if key.startswith("bare"):
            continue
        if key != "app":
            print(f"ratio app/{key}: {totals['app'] / totals[key]:.2f}x; web process "
                  f"{mb(statistics.median(r['processes'].get('web process', 0) for r in results['app'] if r)):.1f} "
                  f"vs {mb(statistics.median(r['processes'].get('web process', 0) for r in results[key] if r)):.1f} MB")
        if key != "bare":
            if key in pages and "bare" in pages:
                print(f"ratio {key}/bare, pages of the tree: {pages[key] / pages['bare']:.2f}x")
            print(f"ratio {key}/bare: {totals[key] / totals['bare']:.2f}x (target <= 1.20x); private pages alone "
                  f"{private[key] / private['bare']:.2f}x (PSS shares the libraries' pages with every other "
                  "process mapping them, so it moves with what else runs; private pages do not)")


def measure(title, home, idle_cpu=False):
    for key in TARGETS:  # warm the caches, seed the examples
        once(key, home)
    results = {k: [] for k in TARGETS}
    for i in range(runs):
        for key in TARGETS:
            results[key].append(once(key, home, idle_cpu=idle_cpu and i == 0))
    report(title, results)


def main():
    home = make_home()
    try:
        measure("start folder of 1,000 entries", home)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if big:
        home = big_home()
        try:
            measure("start folder of 100,000 entries", home, idle_cpu=True)
        finally:
            shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
