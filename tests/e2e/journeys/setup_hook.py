"""The start-up steps of the real app, read from its start-up trace: they run in their fixed
order, each failing step prints its one line at its place and the next step runs all the same,
and the window comes up; a start whose steps all succeed prints only the favorite's line."""
import os
import re
import subprocess
import threading
import time

STEPS = ["titlebar", "tray", "reveal", "discovery", "seed", "gateway", "knowledge", "packs", "managed", "favorite"]


def start(j, home, args):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               VLR_STARTUP_TRACE="1")
    proc = subprocess.Popen([j.APP, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            errors="replace")
    lines = []
    done = threading.Event()

    def read():
        for line in proc.stderr:
            lines.append(line.rstrip("\n"))
            if re.match(r"VLR_TRACE \d+ app_setup \(\d+ us\)$", line.strip()):
                done.set()
        done.set()
    threading.Thread(target=read, daemon=True).start()
    done.wait(90)
    return proc, lines


def stop(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def hook_lines(lines):
    """The set-up hook's own lines: its step marks (without the clock), its end, and its error lines."""
    out = []
    for line in lines:
        m = re.match(r"VLR_TRACE \d+ (.*)$", line)
        if m:
            label = m.group(1)
            if label.startswith("setup before "):
                out.append(label)
            elif re.match(r"app_setup \(\d+ us\)$", label):
                out.append("app_setup")
        elif re.match(r"(example presets seed failed|extension host load_from_disk failed|VLR favorites shell verb)", line):
            out.append(line)
    return out


def run(j):
    def failing_steps():
        home = j.make_home()
        cfg = os.path.join(home, ".config", "com.velloran.app")
        # three steps that cannot do their work: the projects root lies under a plain file, the
        # pack state and the favorites document are folders
        with open(os.path.join(home, "blocker"), "w") as f:
            f.write("x")
        with open(os.path.join(cfg, "settings.json"), "w") as f:
            f.write('{"version": 21, "values": {"core.language": "en", "core.projectsRoot": "%s"}}'
                    % os.path.join(home, "blocker", "projects"))
        os.makedirs(os.path.join(cfg, "feature-packs", "state.json"))
        os.makedirs(os.path.join(cfg, "favorites.json"))
        proc, lines = start(j, home, ["--vlr-add-favorite", home])
        try:
            got = hook_lines(lines)
            want = [
                "setup before titlebar", "setup before tray", "setup before reveal", "setup before discovery",
                "setup before seed", r"example presets seed failed: .+",
                "setup before gateway", "setup before knowledge", "setup before packs",
                r"extension host load_from_disk failed: Failed to read pack state at "
                + re.escape(os.path.join(cfg, "feature-packs", "state.json")) + ": .+",
                "setup before managed", "setup before favorite",
                r"VLR favorites shell verb failed: Failed to read favorites: .+",
                "app_setup",
            ]
            if len(got) != len(want) or not all(re.fullmatch(w, g) for w, g in zip(want, got)):
                raise AssertionError("set-up lines:\n  " + "\n  ".join(got))
            time.sleep(0.5)
            j.expect(proc.poll(), None)  # the hook always succeeds: the app keeps running
        finally:
            stop(proc)
    j.check("set-up hook: every step runs in order; each failing step prints its one line and the next runs", failing_steps)

    def clean_start():
        home = j.make_home()
        target = os.path.join(home, "pinned folder")
        os.makedirs(target)
        proc, lines = start(j, home, ["--vlr-add-favorite", target])
        try:
            got = hook_lines(lines)
            j.expect(got, [f"setup before {s}" for s in STEPS[:-1]] + ["setup before favorite",
                     f"VLR favorites shell verb: {target} (added)", "app_setup"])
        finally:
            stop(proc)
        with open(os.path.join(home, ".config", "com.velloran.app", "favorites.json")) as f:
            j.expect(target in f.read(), True)
        # the example work group and workspaces were seeded on this first start
        j.expect(os.path.exists(os.path.join(home, ".config", "com.velloran.app", "examples-seeded.json")), True)
    j.check("set-up hook: a clean first start seeds the examples and adds the favorite, with no error line", clean_start)
