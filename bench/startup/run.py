#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the page's first painted frame, for
the app and for a bare WebKitGTK window loading a one-line page, alternating
in the same run. The app opens on its start folder, a home folder holding
1,000 entries. Prints each median and the ratio (target: at most 1.35x), and
the processor time each process tree has used up to its first frame, which the
load of a shared machine stretches less than the time on the clock.
The bare window also runs started hidden and shown once its page has loaded,
as the app's window is: the difference is what a hidden start costs by itself.
And it loads the app's first screen as a static page, started hidden too
(snapshot.py): what that screen costs the engine without any of the page's
script, the floor under the app's figure. The same page with the framework's
libraries loaded and a one-element app mounted shows what the framework alone
adds to it.

    run.py BUILD_DIR [RUNS]

VLR_BENCH_COMPARE names other builds of the app (paths, or file names in BUILD_DIR,
separated by spaces): each is timed in the same rounds too, with its ratio to the bare
window and the app's ratio to it. On a machine whose load moves from one run to the
next, a change is judged against the unchanged build this way, never against a figure
from another run; the median of the ratios within each round is printed as well, as
it follows the load less than a ratio of medians, with the middle half of those ratios (from
the first quartile to the third). One binary timed against a copy of itself over 16-20 rounds
gives medians within 1 % of 1.000 and a middle half of about 0.94-1.08 on the clock and 0.96-1.04
in processor time, the spread a change has to stand out of. The builds take turns in a round,
every other round in the reverse order. VLR_BENCH_NO_FLOORS=1 leaves out the
static first screen and the framework's page, for shorter rounds.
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
COMPARED = [f"app build {name}" for name in os.environ.get("VLR_BENCH_COMPARE", "").split()]
for name, key in zip(os.environ.get("VLR_BENCH_COMPARE", "").split(), COMPARED):
    targets[key] = [os.path.join(build, name)]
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
    cpu = None
    for line in out.splitlines():
        if line.startswith("VLR_FIRST_FRAME_CPU "):
            cpu = float(line.split()[1])
        if line.startswith("VLR_FIRST_FRAME "):
            once.cpu = cpu
            return (int(line.split()[1]) - start) / 1e6
    return None


once.cpu = None  # the processor time of the last run's process tree up to its first frame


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

        if os.environ.get("VLR_BENCH_NO_FLOORS") != "1" and first_screen(targets["app"][0], pages[STATIC], make_home):
            static_peer(STATIC)
            if with_framework(pages[STATIC], pages[FRAMEWORK]):
                static_peer(FRAMEWORK)
        return measure(home)
    finally:
        shutil.rmtree(home, ignore_errors=True)
        for page in pages.values():
            if os.path.exists(page):
                os.unlink(page)


def middle_half(ratios):
    """The first to the third quartile of the ratios within the rounds, as ", middle half a-b"."""
    if len(ratios) < 4:
        return ""
    q1, _, q3 = statistics.quantiles(ratios, n=4)
    return f", middle half {q1:.3f}-{q3:.3f}"


def measure(home):
    env = dict(os.environ, VLR_BENCH_FIRST_FRAME="1", HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    times = {k: [] for k in targets}
    cpus = {k: [] for k in targets}
    envs = {k: dict(env, **extra_env.get(k, {})) for k in targets}
    rounds = []  # each round's figures, for the ratios within a round
    for k, argv in targets.items():  # warm the caches once
        once(argv, envs[k])
    for n in range(runs):
        this = {}
        # every other round in the reverse order: timed always first, one binary against a copy of
        # itself came out 1-2 % lower in processor time
        order = list(targets.items())
        if n % 2:
            order.reverse()
        for k, argv in order:
            ms = once(argv, envs[k])
            if ms is not None:
                times[k].append(ms)
                this[k] = ms
                if once.cpu is not None:
                    cpus[k].append(once.cpu)
                    this["cpu " + k] = once.cpu
        rounds.append(this)
    for k, t in times.items():
        if not t:
            print(f"{k}: no first frame reported")
            return 1
        print(f"{k}: median {statistics.median(t):.0f} ms over {len(t)} runs "
              f"(min {min(t):.0f}, max {max(t):.0f})"
              + (f"; processor time of its processes {statistics.median(cpus[k]):.0f} ms" if cpus[k] else ""))
    bare = statistics.median(times["bare"])
    print(f"ratio app/bare: {statistics.median(times['app']) / bare:.2f}x (target <= 1.35x)")
    if cpus["app"] and cpus["bare"]:
        print(f"  processor time up to the first frame, app/bare: "
              f"{statistics.median(cpus['app']) / statistics.median(cpus['bare']):.2f}x")
    for k in COMPARED:
        other = statistics.median(times[k])
        paired = [r["app"] / r[k] for r in rounds if "app" in r and k in r]
        print(f"ratio {k}/bare: {other / bare:.2f}x; app/{k}: {statistics.median(times['app']) / other:.3f}x"
              + (f" (median within a round {statistics.median(paired):.3f}x{middle_half(paired)} over {len(paired)} rounds)"
                 if paired else ""))
        paired = [r["cpu app"] / r["cpu " + k] for r in rounds if "cpu app" in r and r.get("cpu " + k)]
        if paired:
            print(f"  processor time up to the first frame, app/{k}: {statistics.median(paired):.3f}x{middle_half(paired)}"
                  f" (median within a round over {len(paired)} rounds)")
    for k, label in ((STATIC, "static first screen"), (FRAMEWORK, "with the framework")):
        if k in times:
            print(f"ratio {label}/bare: {statistics.median(times[k]) / bare:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
