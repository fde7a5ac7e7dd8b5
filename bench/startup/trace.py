#!/usr/bin/env python3
"""Where the start-up time goes: runs the app RUNS times with VLR_STARTUP_TRACE
set on a home folder of 1,000 entries and prints, for each traced step (native
lines on standard error, the page's marks and resource timings), the median
time since exec in milliseconds, in the order of the medians.

    run.sh --trace [BUILD_DIR] [RUNS]    (VLR_BENCH_APP names another app binary in BUILD_DIR)
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import make_home  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
app = os.path.join(build, os.environ.get("VLR_BENCH_APP", "velloran"))


def once(env):
    start = time.monotonic_ns()
    p = subprocess.Popen([app], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = p.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, 9)
        return {}
    events = {}
    seen = {}

    def add(label, ns):
        n = seen.get(label, 0)
        seen[label] = n + 1
        events[label if n == 0 else f"{label} #{n + 1}"] = (ns - start) / 1e6

    for line in err.splitlines():
        m = re.match(r"VLR_TRACE (\d+) (.*)", line)
        if m:
            add(re.sub(r" \(\d+ us\)$", "", m.group(2)), int(m.group(1)))
            d = re.search(r"\((\d+) us\)$", m.group(2))
            if d:
                events["  dur " + re.sub(r" \(\d+ us\)$", "", m.group(2))] = int(d.group(1)) / 1e3
    for line in out.splitlines():
        if line.startswith("VLR_FIRST_FRAME "):
            add("FIRST FRAME", int(line.split()[1]))
        elif line.startswith("VLR_PAGE_TIMELINE "):
            _, offset, payload = line.split(" ", 2)
            data = json.loads(payload)
            origin_mono = data["origin"] * 1e6 - int(offset)
            for e in data["entries"]:
                name = e["name"].replace("vlr://localhost", "")
                if e["type"] == "resource" or e["type"] == "navigation":
                    add(f"page {e['type']} {name} start", origin_mono + e["start"] * 1e6)
                    add(f"page {e['type']} {name} end", origin_mono + e["responseEnd"] * 1e6)
                else:
                    add(f"page {e['type']} {name}", origin_mono + e["start"] * 1e6)
    return events


def main():
    home = make_home()
    env = dict(os.environ, VLR_BENCH_FIRST_FRAME="1", VLR_STARTUP_TRACE="1", HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"))
    try:
        once(env)  # first run seeds the examples and warms the caches
        all_runs = [once(env) for _ in range(runs)]
    finally:
        shutil.rmtree(home, ignore_errors=True)
    labels = {}
    for r in all_runs:
        for k, v in r.items():
            labels.setdefault(k, []).append(v)
    rows = sorted(((statistics.median(v), k, len(v)) for k, v in labels.items() if not k.startswith("  dur")),
                  key=lambda r: r[0])
    for med, k, n in rows:
        print(f"{med:9.1f} ms  {k}" + (f"  [{n} runs]" if n != len(all_runs) else ""))
    print("durations (median ms):")
    for k, v in sorted(labels.items()):
        if k.startswith("  dur"):
            print(f"{statistics.median(v):9.2f}    {k[6:]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
