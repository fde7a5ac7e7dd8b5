#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the page's first painted frame, for
the app and for a bare WebKitGTK window loading a one-line page, alternating
in the same run. The app opens on its start folder, a home folder holding
1,000 entries. Prints each median and the ratio (target: at most 1.3x).
The bare window also runs started hidden and shown once its page has loaded,
as the app's window is: the difference is what a hidden start costs by itself.
And it loads the app's first screen as a static page, started hidden too
(snapshot.py): what that screen costs the engine without any of the page's
script, the floor under the app's figure. The same page with the framework's
libraries loaded and a one-element app mounted shows what the framework alone
adds to it.

    run.py BUILD_DIR [RUNS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
targets = {"app": [os.path.join(build, "velloran")], "bare": [os.path.join(build, "vlr-bench-bare")],
           "bare, started hidden": [os.path.join(build, "vlr-bench-bare")]}
extra_env = {"bare, started hidden": {"VLR_BENCH_BARE_HIDDEN": "1"}}
STATIC = "the app's first screen as a static page, started hidden"
FRAMEWORK = "the same with the framework and a one-element app, started hidden"


def once(argv, env):
    start = time.monotonic_ns()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         start_new_session=True)
    try:
        out, _ = p.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, 9)
        p.communicate()
        return None
    for line in out.splitlines():
        if line.startswith("VLR_FIRST_FRAME "):
            return (int(line.split()[1]) - start) / 1e6
    return None


def make_home():
    """A fresh home folder holding 1,000 entries (the app's start folder)."""
    home = tempfile.mkdtemp(prefix="vlr-bench-")
    for i in range(1000):
        if i % 10 == 0:
            os.mkdir(os.path.join(home, f"folder-{i:04d}"))
        else:
            with open(os.path.join(home, f"file-{i:04d}.txt"), "w") as f:
                f.write("x" * (i % 97))
    return home


def main():
    home = make_home()
    pages = {STATIC: home + "-first-screen.html", FRAMEWORK: home + "-framework.html"}
    try:
        from snapshot import first_screen, with_framework

        def static_peer(k):  # the bare window on one of the pages, started hidden
            targets[k] = targets["bare"]
            extra_env[k] = {"VLR_BENCH_BARE_HIDDEN": "1", "VLR_BENCH_BARE_HTML": pages[k]}

        if first_screen(targets["app"][0], pages[STATIC], make_home):
            static_peer(STATIC)
            if with_framework(pages[STATIC], pages[FRAMEWORK]):
                static_peer(FRAMEWORK)
        return measure(home)
    finally:
        shutil.rmtree(home, ignore_errors=True)
        for page in pages.values():
            if os.path.exists(page):
                os.unlink(page)


def measure(home):
    env = dict(os.environ, VLR_BENCH_FIRST_FRAME="1", HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    times = {k: [] for k in targets}
    envs = {k: dict(env, **extra_env.get(k, {})) for k in targets}
    for k, argv in targets.items():  # warm the caches once
        once(argv, envs[k])
    for _ in range(runs):
        for k, argv in targets.items():
            ms = once(argv, envs[k])
            if ms is not None:
                times[k].append(ms)
    for k, t in times.items():
        if not t:
            print(f"{k}: no first frame reported")
            return 1
        print(f"{k}: median {statistics.median(t):.0f} ms over {len(t)} runs "
              f"(min {min(t):.0f}, max {max(t):.0f})")
    bare = statistics.median(times["bare"])
    print(f"ratio app/bare: {statistics.median(times['app']) / bare:.2f}x (target <= 1.30x)")
    for k, label in ((STATIC, "static first screen"), (FRAMEWORK, "with the framework")):
        if k in times:
            print(f"ratio {label}/bare: {statistics.median(times[k]) / bare:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
