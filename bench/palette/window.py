"""The palette pressed at once after the start, in the real app (WebKitGTK under Xvfb, driven
through WebKitWebDriver), where the Chromium benchmark beside this file (open.mjs) cannot look:
the app's own engine compiles and runs the palette's code for the first time on that key.

Each run is a fresh start of the app. Once the first screen has painted and its later parts
have had a moment to arrive (60 ms, the time the palette's chunk takes here), the palette's key
is pressed, before the palette the app keeps unseen from its first quiet moment exists. Timed
from the key event until the palette's input has the focus and the page's style and layout are
done ("work": the key's script, the palette's mount and the overlay's style and layout, without
painting; performance.now() counts whole milliseconds in this engine). The peer, in the same
window: a plain element with an input and the same number of rows as the palette's first screen
(48: eight of each of six sources), built and focused on its key, timed the same way.
Prints medians and the ratio; the target is one frame (16.7 ms) of work.

VLR_BENCH_COMPARE names other builds of the app (paths to their executables, separated by
spaces): each is timed in the same rounds, the builds taking turns.
Usage: bench/palette/window.sh [BUILD_DIR] [RUNS]"""
import json
import os
import statistics
import shutil
import sys

here = os.path.dirname(os.path.abspath(__file__))
app = os.path.abspath(sys.argv[1])
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 6
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e"))
sys.argv = [sys.argv[0], app]
import journey as j  # noqa: E402  (the e2e driver and app session)

FRAME_MS = 1000 / 60
SETTLE_MS = 60

# Waits for the first screen's paint, then presses the key and times its work. A key that finds
# the palette's chunk not yet in mounts the palette later and is reported as such.
PRESS = r"""
const done = arguments[arguments.length - 1]
;(async () => {
  const w0 = performance.now()
  while (!performance.getEntriesByName('shell:after_paint_side_loads').length && performance.now() - w0 < 20000)
    await new Promise((r) => setTimeout(r, 2))
  await new Promise((r) => setTimeout(r, SETTLE_MS))
  const kept = !!document.querySelector('.vlr-palette-backdrop')
  const t0 = performance.now()
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'P', code: 'KeyP', ctrlKey: true, shiftKey: true, bubbles: true }))
  // the shell's render and the palette's focus come in microtasks after the key's own script
  for (let i = 0; i < 8; i++) await Promise.resolve()
  const input = document.querySelector('[data-testid="palette-input"]')
  void document.body.offsetHeight
  const work = performance.now() - t0
  done({ kept, mounted: !!input, focused: !!input && document.activeElement === input, work })
})().catch((e) => done({ error: String(e) }))
""".replace("SETTLE_MS", str(SETTLE_MS))

PEER = r"""
const done = arguments[arguments.length - 1]
;(async () => {
  const host = document.createElement('div')
  host.style.cssText = 'position:fixed;inset:0;z-index:99999;display:flex;justify-content:center;align-items:flex-start;padding-top:10vh;pointer-events:none'
  document.body.append(host)
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
  const t0 = performance.now()
  const box = document.createElement('div')
  box.style.cssText = 'width:640px;max-height:70vh;overflow:auto;background:Canvas;color:CanvasText;border:1px solid GrayText;border-radius:10px;font:inherit'
  const input = document.createElement('input')
  input.style.cssText = 'display:block;width:100%;box-sizing:border-box;padding:10px 12px;font-size:15px'
  box.append(input)
  for (let i = 0; i < 48; i++) {
    const row = document.createElement('div')
    row.style.cssText = 'display:flex;gap:10px;padding:6px 8px'
    const a = document.createElement('span'); a.textContent = `Bench command ${i}`
    const b = document.createElement('span'); b.textContent = 'View'
    row.append(a, b)
    box.append(row)
  }
  host.append(box)
  input.focus({ preventScroll: true })
  void document.body.offsetHeight
  const work = performance.now() - t0
  host.remove()
  done({ work })
})().catch((e) => done({ error: String(e) }))
"""


def press_once(app, home):
    j.APP = app
    with j.AppSession(home) as d:
        d.s("POST", "/timeouts", {"script": 120000})
        j.wait_for(lambda: d.execute("return !!document.querySelector('[data-nav-id=navigator]')"), "the navigator", 60)
        r = d.s("POST", "/execute/async", {"script": PRESS, "args": []}, timeout=120)
        if "error" in r:
            raise RuntimeError(r["error"])
        j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=palette-input]')"), "the palette")
        p = d.s("POST", "/execute/async", {"script": PEER, "args": []}, timeout=120)
        if "error" in p:
            raise RuntimeError(p["error"])
        return {**r, "peer_work": p["work"]}


def main():
    builds = [app] + [os.path.abspath(p) for p in os.environ.get("VLR_BENCH_COMPARE", "").split()]
    home = j.make_home()
    results = {b: [] for b in builds}
    try:
        for n in range(runs):
            for b in (builds if n % 2 == 0 else builds[::-1]):
                r = press_once(b, home)
                results[b].append(r)
                print(json.dumps({"build": b, "run": n + 1, **r}), flush=True)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    med = statistics.median
    print(f"palette pressed at once in the real window, {runs} runs, medians (target one frame {FRAME_MS:.1f} ms of work)")
    for b in builds:
        fresh = [r for r in results[b] if r["mounted"] and not r["kept"]]
        others = len(results[b]) - len(fresh)
        if not fresh:
            print(f"{b}: no run mounted the palette on the key ({others} found it kept or its chunk not in)")
            continue
        w = med(r["work"] for r in fresh)
        pw = med(r["peer_work"] for r in results[b])
        focused = sum(r["focused"] for r in fresh)
        print(f"{b}: work {w:.1f} ms ({'ok' if w <= FRAME_MS else 'over'}), focused in {focused} of {len(fresh)}; "
              f"the plain overlay in the same runs {pw:.1f} ms, ratio {w / max(pw, 1):.2f}; "
              f"{others} runs left out (kept palette or chunk not in)")
    for b in builds[1:]:
        # the runs in which both builds mounted the palette on the key
        pairs = [(x["work"], y["work"]) for x, y in zip(results[app], results[b])
                 if x["mounted"] and not x["kept"] and y["mounted"] and not y["kept"]]
        if not pairs:
            continue
        mine, theirs = [x for x, _ in pairs], [y for _, y in pairs]
        print(f"this build against {b}: work {med(mine):.1f} ms against {med(theirs):.1f} ms, "
              f"ratio {med(mine) / max(med(theirs), 1):.2f}, per run {med(x / max(y, 1) for x, y in pairs):.2f} ({len(pairs)} runs)")


if __name__ == "__main__":
    main()
