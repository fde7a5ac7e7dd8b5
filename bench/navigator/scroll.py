"""Scrolling a folder of 100,000 entries in the real app (WebKitGTK under Xvfb, driven through
WebKitWebDriver): time from Enter in the address field to the first rows, then frame times while
the list scrolls 900 px per frame, the CPU time the app's processes spend per frame of that scroll
(every thread: script, style, layout, painting and compositing; unlike the frame times it does not
grow while other work holds the machine), and the main-thread work of one scroll step (script,
style and layout). Prints medians and the 95th percentile; the target frame is 16 ms.
Usage (inside a display and a session bus, see scroll.sh): scroll.py /abs/velloran [ENTRIES]"""
import json
import os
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


def tree_cpu_ms(root):
    """CPU time (user and system, every thread) of `root`'s descendants by process name: on a
    shared machine the frame times above wait for other work, the time the app's processes ran
    does not."""
    children = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                head, rest = f.read().rsplit(")", 1)
            fields = rest.split()
        except OSError:
            continue
        name = head.split("(", 1)[1]
        children.setdefault(int(fields[1]), []).append((int(pid), name, int(fields[11]) + int(fields[12])))
    tick = os.sysconf("SC_CLK_TCK")
    out, todo = {}, [root]
    while todo:
        for pid, name, ticks in children.get(todo.pop(), []):
            out[name] = out.get(name, 0) + ticks * 1000.0 / tick
            todo.append(pid)
    return out


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(len(s) * p))]


def main():
    home = j.make_home()
    folder = os.path.join(home, "big")
    os.makedirs(folder)
    for i in range(count):
        with open(os.path.join(folder, "file-%06d.txt" % i), "wb") as f:
            f.write(b"x" * (i % 97))
    try:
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
            cpu0 = tree_cpu_ms(driver)
            r = d.s("POST", "/execute/async", {"script": SCROLL, "args": []}, timeout=600)
            cpu1 = tree_cpu_ms(driver)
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
            cpu0 = tree_cpu_ms(driver)
            r = d.s("POST", "/execute/async", {"script": PEER_SCROLL, "args": []}, timeout=600)
            peer_cpu = sum(tree_cpu_ms(driver).values()) - sum(cpu0.values())
            if "error" in r:
                raise RuntimeError(r["error"])
            pf = r["frames"]
            print(json.dumps({
                "entries": count,
                "first_rows_ms": round(first),
                "frame_p95_ms": round(pct(f, 0.95), 1), "frame_median_ms": round(pct(f, 0.5), 1),
                "step_work_p95_ms": round(pct(w, 0.95), 1), "step_work_median_ms": round(pct(w, 0.5), 1),
                "app_cpu_ms_per_frame": round(sum(cpu.values()) / (len(f) + 1), 1),
                "app_cpu_ms_per_frame_by_process": {k: round(v / (len(f) + 1), 1) for k, v in sorted(cpu.items())},
                "peer_frame_p95_ms": round(pct(pf, 0.95), 1), "peer_frame_median_ms": round(pct(pf, 0.5), 1),
                "peer_cpu_ms_per_frame": round(peer_cpu / (len(pf) + 1), 1),
                "ratio_frame_p95": round(pct(f, 0.95) / pct(pf, 0.95), 2),
                "target_frame_ms": 16,
            }))
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
