"""Times the navigator's listing and search against find(1), both as whole
processes, alternating runs; prints the medians and the ratios."""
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
        return 0 if env_ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
