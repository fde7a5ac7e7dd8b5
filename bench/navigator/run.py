"""Times the navigator's listing and search against find(1), both as whole
processes, alternating runs; prints the medians and the ratios.

The search walks at most 20,000 items, so on the 20,000-item tree most of
either side's time is its own start (vlr-call maps more libraries than find).
A second tree of the same 20,000 items spread over 2,000 nested folders, with
a size test that needs each item's metadata, makes the walk itself the larger
part; and each side's start (the same search of an empty folder) is timed too,
so the search alone (whole run minus start) is printed next to the whole."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def make_flat(root, n):
    # Files, folders and symbolic links, in a 90/5/5 mix.
    for i in range(n):
        p = os.path.join(root, "entry-%06d" % i)
        r = i % 20
        if r == 0:
            os.mkdir(p)
        elif r == 1:
            os.symlink("entry-%06d" % (i - 1), p)
        else:
            with open(p, "wb") as f:
                f.write(b"x" * (i % 97))


def make_tree(root, n):
    # 100 folders of 199 files: 20,000 items.
    for d in range(100):
        dp = os.path.join(root, "dir%03d" % d)
        os.mkdir(dp)
        for f in range(199):
            name = "file%03d%s.txt" % (f, "-quux" if f % 50 == 0 else "")
            open(os.path.join(dp, name), "wb").close()


def make_deep(root):
    # 2,000 folders, four levels deep (10 x 10 x 20), of 9 files each: 20,000 items.
    for a in range(10):
        for b in range(10):
            for c in range(20):
                dp = os.path.join(root, "a%d" % a, "b%d" % b, "c%02d" % c)
                os.makedirs(dp)
                for f in range(9):
                    name = "file%d%s.txt" % (f, "-quux" if (a * 2000 + b * 200 + c * 10 + f) % 50 == 0 else "")
                    with open(os.path.join(dp, name), "wb") as fh:
                        fh.write(b"x" * (f * 40))
    # The folders themselves count as items: 10 + 100 + 2,000 + 18,000 = 20,110; trim to 20,000.
    n = 0
    for dirpath, _, files in os.walk(root):
        for name in sorted(files):
            n += 1
            if n > 110:
                return
            os.unlink(os.path.join(dirpath, name))


def timed(argv):
    t0 = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t0


def compare(label, ours, peer, runs, target):
    timed(ours), timed(peer)  # warm the caches
    a, b = [], []
    for _ in range(runs):
        a.append(timed(ours))
        b.append(timed(peer))
    ma, mb = statistics.median(a), statistics.median(b)
    ratio = ma / mb
    ok = "ok" if ratio <= target else "over target"
    print("%-8s vlr-call %.1f ms  find %.1f ms  ratio %.2f (target %.1f: %s)" % (label, ma * 1000, mb * 1000, ratio, target, ok))
    return ratio <= target


def compare_alone(label, ours, peer, ours_start, peer_start, runs, target):
    # The whole run and the run less each side's own start, alternating.
    for argv in (ours, peer, ours_start, peer_start):
        timed(argv)
    t = {k: [] for k in ("ours", "peer", "ours_start", "peer_start")}
    for _ in range(runs):
        t["ours"].append(timed(ours))
        t["peer"].append(timed(peer))
        t["ours_start"].append(timed(ours_start))
        t["peer_start"].append(timed(peer_start))
    m = {k: statistics.median(v) * 1000 for k, v in t.items()}
    whole = m["ours"] / m["peer"]
    a, b = m["ours"] - m["ours_start"], m["peer"] - m["peer_start"]
    alone = a / b if b > 0 else float("inf")
    print("%-8s vlr-call %.1f ms  find %.1f ms  ratio %.2f (whole runs)" % (label, m["ours"], m["peer"], whole))
    print("%-8s vlr-call %.1f ms  find %.1f ms  ratio %.2f (target %.1f: %s) (search alone: less the start, "
          "%.1f ms and %.1f ms on an empty folder)" % (label, a, b, alone, target, "ok" if alone <= target else "over target",
                                                   m["ours_start"], m["peer_start"]))
    return alone <= target


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    call = os.path.abspath(os.path.join(build, "vlr-call"))
    work = tempfile.mkdtemp(prefix="vlr-bench-nav-")
    try:
        flat = os.path.join(work, "flat")
        os.mkdir(flat)
        make_flat(flat, 100000)
        tree = os.path.join(work, "tree")
        os.mkdir(tree)
        make_tree(tree, 20000)
        env_ok = True
        env_ok &= compare("list", [call, "navigator_list", json.dumps({"path": flat})],
                          ["find", flat, "-mindepth", "1", "-maxdepth", "1", "-printf", "%y %s %T@ %m %p\n"], runs, 1.5)
        env_ok &= compare("search", [call, "navigator_search", json.dumps({"path": tree, "query": "quux"})],
                          ["find", tree, "-iname", "*quux*"], runs, 1.2)
        deep = os.path.join(work, "deep")
        os.mkdir(deep)
        make_deep(deep)
        empty = os.path.join(work, "empty")
        os.mkdir(empty)
        query = {"query": "quux size:>100"}
        env_ok &= compare_alone(
            "search, 2,000 folders",
            [call, "navigator_search", json.dumps(dict(query, path=deep))],
            ["find", deep, "-iname", "*quux*", "-size", "+100c"],
            [call, "navigator_search", json.dumps(dict(query, path=empty))],
            ["find", empty, "-iname", "*quux*", "-size", "+100c"], runs, 1.2)
        return 0 if env_ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
