"""Scrolling a folder of 100,000 entries in the real app (WebKitGTK under Xvfb, driven through
WebKitWebDriver): time from Enter in the address field to the first rows, then frame times while
the list scrolls 900 px per frame, and the main-thread work of one scroll step (script, style and
layout). Prints medians and the 95th percentile; the target frame is 16 ms.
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

MEASURE = r"""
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
  done({ frames: frames.slice(1), work })
})().catch((e) => done({ error: String(e) }))
"""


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
        with j.AppSession(home) as d:
            d.s("POST", "/timeouts", {"script": 600000})
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=address-area]')"), "the address row", 60)
            d.click("[data-testid=address-area]")
            j.wait_for(lambda: d.execute("return !!document.getElementById('address-input')"), "the path field")
            d.execute("window.__t0 = performance.now()")
            d.type("#address-input", folder + "\ue007")
            first = j.wait_for(lambda: d.execute(
                "return document.querySelector('[data-path$=\"/file-000000.txt\"]') ? performance.now() - window.__t0 : 0"),
                "the first rows", 300)
            r = d.s("POST", "/execute/async", {"script": MEASURE, "args": []}, timeout=600)
            if "error" in r:
                raise RuntimeError(r["error"])
            f, w = r["frames"], r["work"]
            print(json.dumps({
                "entries": count,
                "first_rows_ms": round(first),
                "frame_p95_ms": round(pct(f, 0.95), 1), "frame_median_ms": round(pct(f, 0.5), 1),
                "step_work_p95_ms": round(pct(w, 0.95), 1), "step_work_median_ms": round(pct(w, 0.5), 1),
                "target_frame_ms": 16,
            }))
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
