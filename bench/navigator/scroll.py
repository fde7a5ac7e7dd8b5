"""Scrolling a folder of 100,000 entries in the real app (WebKitGTK under Xvfb, driven through
WebKitWebDriver): time from Enter in the address field to the first rows, then frame times while
the list scrolls 900 px per frame, the CPU time the app's processes spend per frame of that scroll
(every thread: script, style, layout, painting and compositing; unlike the frame times it does not
grow while other work holds the machine), split for the web process into its main thread (script,
style, layout, painting) and the script engine's compiler threads (which optimise the page's hot
code while the scroll goes on: work that ends once the code is compiled, and that never holds the
frame), and the main-thread work of one scroll step (script, style and layout). Prints medians and the 95th percentile; the target frame is 16 ms. The same loop
of frames with nothing scrolled gives the engine's own frame clock in that window (its floor).
Usage (inside a display and a session bus, see scroll.sh): scroll.py /abs/velloran [ENTRIES]

VLR_BENCH_COMPARE names other builds of the app (paths to their executables, separated by spaces):
each is scrolled in the same rounds, the builds taking turns, over the same folder, and the app's
CPU per frame is also given as a ratio to each within a round (steadier than figures from separate
runs on a machine whose load moves). VLR_BENCH_ROUNDS sets the rounds (3 when comparing, else 1)."""
import json
import os
import statistics
import shutil
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
app = os.path.abspath(sys.argv[1])
count = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e"))
sys.argv = [sys.argv[0], app]
import journey as j  # noqa: E402  (the e2e driver and app session)

SCROLL = r"""
const done = arguments[arguments.length - 1]
;(async () => {
  const list = document.querySelector('[data-testid=nav-list]')
  const frames = []
  let last = performance.now()
  for (let n = 0; n < 240; n++) {
    await new Promise((r) => requestAnimationFrame(r))
    const now = performance.now()
    frames.push(now - last)
    last = now
    list.scrollTop += 900
  }
  done({ frames: frames.slice(1) })
})().catch((e) => done({ error: String(e) }))
"""

# The peer in the same window and run: a plain scrolling element over the listing, its rows
# static text as tall as the listing's (name, type, size, date), scrolled the same way. What it
# costs per frame is the engine's own painting of a new screen of text rows.
PEER = r"""
const done = arguments[arguments.length - 1]
;(async () => {
  const list = document.querySelector('[data-testid=nav-list]')
  const rowPx = list.querySelector('.vlr-nav-row')?.offsetHeight || 28
  const peer = document.createElement('div')
  const box = list.getBoundingClientRect()
  peer.style.cssText = `position:fixed;left:${box.left}px;top:${box.top}px;width:${box.width}px;height:${box.height}px;z-index:99999;overflow-y:auto;background:Canvas;color:CanvasText;font:inherit`
  const rows = []
  for (let i = 0; i < 8000; i++)
    rows.push(`<div style="height:${rowPx}px;display:flex;align-items:center;gap:12px;padding:0 8px;white-space:nowrap"><span style="flex:1">file-${String(i).padStart(6, '0')}.txt</span><span style="width:120px">Text file</span><span style="width:88px;text-align:right">${i % 97} bytes</span><span style="width:152px">12/18/2026, 11:00</span></div>`)
  peer.innerHTML = rows.join('')
  document.body.append(peer)
  for (let n = 0; n < 10; n++) await new Promise((r) => requestAnimationFrame(r))
  done({})
})().catch((e) => done({ error: String(e) }))
"""

PEER_SCROLL = SCROLL.replace("document.querySelector('[data-testid=nav-list]')", "document.body.lastElementChild")

# The engine's frame clock alone: the same loop of animation frames in the same window with nothing
# scrolled and nothing to draw. performance.now() counts whole milliseconds here, so even a steady
# 60 Hz clock gives intervals of 16 and 17 ms (a 95th percentile of 17), and any jitter of the
# clock itself shows up in this figure too.
IDLE = SCROLL.replace("    list.scrollTop += 900\n", "")

MEASURE = r"""
const done = arguments[arguments.length - 1]
;(async () => {
  const list = document.querySelector('[data-testid=nav-list]')
  const work = []
  for (let k = 0; k < 60; k++) {
    await new Promise((r) => setTimeout(r, 30))
    const t0 = performance.now()
    list.scrollTop += 900
    list.dispatchEvent(new Event('scroll'))
    await Promise.resolve(); await Promise.resolve(); await Promise.resolve()
    void list.offsetHeight
    work.push(performance.now() - t0)
  }
  done({ work })
})().catch((e) => done({ error: String(e) }))
"""


def processes():
    """Every process now: pid -> (parent pid, name, user + system clock ticks)."""
    out = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                head, rest = f.read().rsplit(")", 1)
        except OSError:
            continue
        fields = rest.split()
        out[int(pid)] = (int(fields[1]), head.split("(", 1)[1], int(fields[11]) + int(fields[12]))
    return out


def descendants(root, table):
    """(pid, name, ticks) of every process under `root` in `table`."""
    children = {}
    for pid, (parent, name, ticks) in table.items():
        children.setdefault(parent, []).append((pid, name, ticks))
    out, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child[0])
    return out


def tree_cpu_ms(root):
    """CPU time (user and system, every thread) of `root`'s descendants by process name: on a
    shared machine the frame times above wait for other work, the time the app's processes ran
    does not."""
    tick = os.sysconf("SC_CLK_TCK")
    out = {}
    for _pid, name, ticks in descendants(root, processes()):
        out[name] = out.get(name, 0) + ticks * 1000.0 / tick
    return out


def web_threads_ms(root):
    """CPU time of the web processes under `root`, by thread: "main" (the page's script, style,
    layout and painting), "jit" (the script engine's compiler threads) and "other"."""
    out = {"main": 0.0, "jit": 0.0, "other": 0.0}
    tick = os.sysconf("SC_CLK_TCK")
    procs = [pid for pid, name, _ in descendants(root, processes()) if name.startswith("WebKitWebProces")]
    for pid in procs:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/stat") as f:
                    head, rest = f.read().rsplit(")", 1)
            except OSError:
                continue
            fields = rest.split()
            ms = (int(fields[11]) + int(fields[12])) * 1000.0 / tick
            kind = "main" if int(tid) == pid else "jit" if head.split("(", 1)[1].startswith("JITWorker") else "other"
            out[kind] += ms
    return out


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(len(s) * p))]


def scroll_once(app, home, folder):
    """One session of `app`: the first rows, the scroll, the step work and the peer, as figures."""
    j.APP = app
    session = j.AppSession(home)
    with session as d:
        d.s("POST", "/timeouts", {"script": 600000})
        j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=address-area]')"), "the address row", 60)
        d.click("[data-testid=address-area]")
        j.wait_for(lambda: d.execute("return !!document.getElementById('address-input')"), "the path field")
        d.execute("window.__t0 = performance.now()")
        d.type("#address-input", folder + "\ue007")
        first = j.wait_for(lambda: d.execute(
            "return document.querySelector('[data-path$=\"/file-000000.txt\"]') ? performance.now() - window.__t0 : 0"),
            "the first rows", 300)
        driver = session.proc.pid
        cpu0, web0 = tree_cpu_ms(driver), web_threads_ms(driver)
        r = d.s("POST", "/execute/async", {"script": SCROLL, "args": []}, timeout=600)
        cpu1, web1 = tree_cpu_ms(driver), web_threads_ms(driver)
        web = {k: web1[k] - web0[k] for k in web1}
        cpu = {k: v - cpu0.get(k, 0) for k, v in cpu1.items() if v - cpu0.get(k, 0) > 0}
        if "error" in r:
            raise RuntimeError(r["error"])
        f = r["frames"]
        r = d.s("POST", "/execute/async", {"script": MEASURE, "args": []}, timeout=600)
        if "error" in r:
            raise RuntimeError(r["error"])
        w = r["work"]
        r = d.s("POST", "/execute/async", {"script": PEER, "args": []}, timeout=600)
        if "error" in r:
            raise RuntimeError(r["error"])
        cpu0, web0 = tree_cpu_ms(driver), web_threads_ms(driver)
        r = d.s("POST", "/execute/async", {"script": PEER_SCROLL, "args": []}, timeout=600)
        peer_cpu = sum(tree_cpu_ms(driver).values()) - sum(cpu0.values())
        web1 = web_threads_ms(driver)
        peer_web = {k: web1[k] - web0[k] for k in web1}
        if "error" in r:
            raise RuntimeError(r["error"])
        pf = r["frames"]
        r = d.s("POST", "/execute/async", {"script": IDLE, "args": []}, timeout=600)
        if "error" in r:
            raise RuntimeError(r["error"])
        idle = r["frames"]
        return {
            "entries": count,
            "first_rows_ms": round(first),
            "frame_p95_ms": round(pct(f, 0.95), 1), "frame_median_ms": round(pct(f, 0.5), 1),
            "step_work_p95_ms": round(pct(w, 0.95), 1), "step_work_median_ms": round(pct(w, 0.5), 1),
            "app_cpu_ms_per_frame": round(sum(cpu.values()) / (len(f) + 1), 1),
            "app_cpu_ms_per_frame_by_process": {k: round(v / (len(f) + 1), 1) for k, v in sorted(cpu.items())},
            "peer_frame_p95_ms": round(pct(pf, 0.95), 1), "peer_frame_median_ms": round(pct(pf, 0.5), 1),
            "peer_cpu_ms_per_frame": round(peer_cpu / (len(pf) + 1), 1),
            # the web process's threads: its main thread, and the script engine's compilers
            "app_web_main_ms_per_frame": round(web["main"] / (len(f) + 1), 1),
            "app_web_jit_ms_per_frame": round(web["jit"] / (len(f) + 1), 1),
            "peer_web_main_ms_per_frame": round(peer_web["main"] / (len(pf) + 1), 1),
            "peer_web_jit_ms_per_frame": round(peer_web["jit"] / (len(pf) + 1), 1),
            "ratio_web_main_cpu": round(web["main"] / (len(f) + 1) / max(peer_web["main"] / (len(pf) + 1), 0.1), 2),
            "ratio_frame_p95": round(pct(f, 0.95) / pct(pf, 0.95), 2),
            "idle_frame_p95_ms": round(pct(idle, 0.95), 1), "idle_frame_median_ms": round(pct(idle, 0.5), 1),
            "target_frame_ms": 16,
        }


def main():
    others = [os.path.abspath(p) for p in os.environ.get("VLR_BENCH_COMPARE", "").split()]
    rounds = int(os.environ.get("VLR_BENCH_ROUNDS", "3" if others else "1"))
    home = j.make_home()
    folder = os.path.join(home, "big")
    os.makedirs(folder)
    for i in range(count):
        with open(os.path.join(folder, "file-%06d.txt" % i), "wb") as f:
            f.write(b"x" * (i % 97))
    try:
        if not others:
            for _ in range(rounds):
                print(json.dumps(scroll_once(app, home, folder)), flush=True)
            return
        builds = [app] + others
        runs = {b: [] for b in builds}
        for n in range(rounds):
            # the builds take turns, the first going first in one round and last in the next
            for b in (builds if n % 2 == 0 else builds[::-1]):
                runs[b].append(scroll_once(b, home, folder))
                print(json.dumps({"build": b, "round": n + 1, **runs[b][-1]}), flush=True)
        med = lambda b, k: statistics.median(r[k] for r in runs[b])  # noqa: E731
        for b in builds:
            print(f"{b}: frame p50 {med(b, 'frame_median_ms')} ms, p95 {med(b, 'frame_p95_ms')} ms, "
                  f"CPU {med(b, 'app_cpu_ms_per_frame')} ms per frame; the plain rows in the same runs: "
                  f"p50 {med(b, 'peer_frame_median_ms')} ms, p95 {med(b, 'peer_frame_p95_ms')} ms, "
                  f"CPU {med(b, 'peer_cpu_ms_per_frame')} ms per frame; frames with nothing to draw: "
                  f"p50 {med(b, 'idle_frame_median_ms')} ms, p95 {med(b, 'idle_frame_p95_ms')} ms")
            print(f"{b}: the web process's main thread {med(b, 'app_web_main_ms_per_frame')} ms per frame "
                  f"(its script compilers {med(b, 'app_web_jit_ms_per_frame')}); the plain rows' "
                  f"{med(b, 'peer_web_main_ms_per_frame')} ms (compilers {med(b, 'peer_web_jit_ms_per_frame')}); "
                  f"main thread to the plain rows {med(b, 'ratio_web_main_cpu')}x")
        for b in others:
            paired = [x["app_cpu_ms_per_frame"] / y["app_cpu_ms_per_frame"] for x, y in zip(runs[app], runs[b])]
            to_peer = [x["app_cpu_ms_per_frame"] / x["peer_cpu_ms_per_frame"] for x in runs[app]]
            other_to_peer = [y["app_cpu_ms_per_frame"] / y["peer_cpu_ms_per_frame"] for y in runs[b]]
            main_paired = [x["app_web_main_ms_per_frame"] / max(y["app_web_main_ms_per_frame"], 0.1) for x, y in zip(runs[app], runs[b])]
            print(f"web process main thread per frame, app/{b}: {statistics.median(main_paired):.3f}x (median within a round)")
            print(f"CPU per frame, app/{b}: {statistics.median(paired):.3f}x (median within a round over "
                  f"{len(paired)} rounds); to the plain rows: app {statistics.median(to_peer):.2f}x, "
                  f"{b} {statistics.median(other_to_peer):.2f}x")
        print(f"load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
