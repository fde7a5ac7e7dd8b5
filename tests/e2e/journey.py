#!/usr/bin/env python3
"""End-to-end journey of the desktop app, driven through WebKitWebDriver.

Run inside a display and a session bus (see run.sh):
    journey.py /abs/path/to/velloran
Prints one line per check and a closing "N passed, N failed".
"""
import base64
import hashlib
import http.server
import io
import json
import os
import random
import re
import threading
import zipfile
import shutil
import socket
import string
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import xinput  # noqa: E402  (beside this file)

APP = os.path.abspath(sys.argv[1])
# VLR_E2E_ONLY=REGEX runs only the journeys whose module name matches, without the main checks.
ONLY = os.environ.get("VLR_E2E_ONLY", "")
APP_ICON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "shell", "boot-page",
                        "app-icon.png")
RESULTS = []
HOME = None  # the app's home folder for this run


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.sid = None

    def req(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        r = urllib.request.Request(self.base + path, data=data, method=method,
                                   headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(r, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read()[:400]!r}")

    def s(self, method, path, body=None, timeout=60):
        return self.req(method, f"/session/{self.sid}{path}", body, timeout)

    def execute(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})

    def find(self, css):
        el = self.s("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(el.values()))

    def patiently(self, act, limit=30.0):
        """Runs `act` again while the element is not yet interactable, or something else lies
        over it where the click would land (the driver then sends no click at all): a view
        still laying itself out (a tip above it, a chunk still loading, a notice on its way
        out) moves its elements for a moment."""
        deadline = time.monotonic() + limit
        while True:
            try:
                return act()
            except RuntimeError as e:
                passing = "not interactable" in str(e) or "click intercepted" in str(e)
                if not passing or time.monotonic() > deadline:
                    raise
                time.sleep(0.2)

    def click(self, css):
        self.patiently(lambda: self.s("POST", f"/element/{self.find(css)}/click", {}))

    def type(self, css, text):
        def act():
            el = self.find(css)
            self.s("POST", f"/element/{el}/clear", {})
            self.s("POST", f"/element/{el}/value", {"text": text})
        self.patiently(act)

    def text(self, css):
        return self.execute("return Array.from(document.querySelectorAll(arguments[0]))"
                            ".map(e => e.innerText.trim())", css)

    def invoke(self, name, args=None):
        """Calls __VLR__.invoke; answers ("ok", value) or ("err", message)."""
        return tuple(self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__VLR__.invoke(arguments[0], arguments[1])"
            ".then(t => done(['ok', JSON.parse(t)]), e => done(['err', e.message]));",
            name, json.dumps(args or {})))


def shot(d, name):
    """Saves a screenshot of the window when VLR_E2E_SHOTS names a folder (for looking at views):
    a look for people, so a driver that stalls on it skips the picture, never fails the check."""
    screenshot(d, name)


def wait_for(fn, what, timeout=20.0):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = fn()
            if last:
                return last
        except (RuntimeError, OSError) as e:  # not up yet, or between documents
            last = e
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


def check(name, fn):
    try:
        fn()
        RESULTS.append((name, None))
        print(f"PASS {name}", flush=True)
    except Exception as e:  # noqa: BLE001 - every failure is reported
        RESULTS.append((name, e))
        print(f"FAIL {name}: {e}", flush=True)


def expect(actual, wanted):
    if actual != wanted:
        raise AssertionError(f"expected {wanted!r}, got {actual!r}")


def gdbus(*args):
    out = subprocess.run(["gdbus", *args], capture_output=True, text=True, timeout=10)
    if out.returncode != 0:
        raise RuntimeError(out.stderr.strip())
    return out.stdout


TRAY = "/org/ayatana/NotificationItem/velloran"


def tray_owner():
    names = re.findall(r"':1\.\d+'", gdbus("call", "--session", "--dest", "org.freedesktop.DBus",
                                          "--object-path", "/org/freedesktop/DBus",
                                          "--method", "org.freedesktop.DBus.ListNames"))
    # The newest connection first: an app of an earlier journey that is still shutting down
    # may hold a menu on the same bus.
    names = sorted((n.strip("'") for n in names), key=lambda n: int(n.split(".")[1]), reverse=True)
    for n in names:
        try:
            gdbus("call", "--session", "--dest", n, "--object-path", TRAY + "/Menu",
                  "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "['label']")
            return n
        except RuntimeError:
            continue
    return None


def temp_dir(prefix):
    """A fresh private folder like tempfile.mkdtemp, named with letters and digits only: the
    journeys type these paths, and under load a typed "_" can arrive as "-" when its Shift
    is lost, which then names another folder."""
    for _ in range(100):
        path = os.path.join(tempfile.gettempdir(), prefix + "".join(random.choices(string.ascii_lowercase + string.digits, k=8)))
        try:
            os.mkdir(path, 0o700)
            return path
        except FileExistsError:
            continue
    raise FileExistsError("no free temporary folder name")


def main():
    global HOME
    home = temp_dir("vlr-e2e-")
    HOME = home
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
    # The page boots in the language and theme the settings give.
    cfg = os.path.join(home, ".config", "com.velloran.app")
    os.makedirs(cfg)
    with open(os.path.join(cfg, "settings.json"), "w") as f:
        f.write('{"version": 21, "values": {"core.language": "de", "core.theme": "dark"}}')
    port = free_port()
    log = open(os.path.join(home, "driver.log"), "w")
    driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                                   env=env, stdout=log, stderr=subprocess.STDOUT)
    d = Driver(port)
    try:
        wait_for(lambda: d.req("GET", "/status", timeout=2), "the WebDriver to listen", 30)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": APP, "args": ["--automation"]}}}}
        created = d.req("POST", "/session", caps, timeout=120)
        d.sid = created["sessionId"]
        if not ONLY:
            run_checks(d)
            end_session(d)
            settings_journey(d, caps, cfg)
        run_journeys()
    finally:
        end_session(d)
        driver_proc.terminate()
        try:
            driver_proc.wait(10)
        except subprocess.TimeoutExpired:
            driver_proc.kill()
        log.close()
        if any(e for _, e in RESULTS):
            sys.stdout.write(open(log.name).read()[-3000:])
        shutil.rmtree(home, ignore_errors=True)
    failed = sum(1 for _, e in RESULTS if e)
    print(f"{len(RESULTS) - failed} passed, {failed} failed", flush=True)
    return 1 if failed else 0


def make_home(settings='{"version": 21, "values": {"core.language": "en", "core.theme": "light"}}'):
    """A fresh home folder with its settings document; the caller's journey owns it."""
    home = temp_dir("vlr-e2e-")
    cfg = os.path.join(home, ".config", "com.velloran.app")
    os.makedirs(cfg)
    with open(os.path.join(cfg, "settings.json"), "w") as f:
        f.write(settings)
    return home


class AppSession:
    """The app started through a WebKitWebDriver of its own, in `home` and with extra
    environment variables (the app inherits the driver's environment):

        with AppSession(home, {"VLR_SOMETHING": "1"}) as d:
            d.invoke("app_version")
    """

    def __init__(self, home, extra_env=None, args=()):
        self.home = home
        self.args = list(args)
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_DATA_HOME=os.path.join(home, ".local/share"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"), **(extra_env or {}))
        self.proc = None
        self.log = None
        self.d = None

    def __enter__(self):
        port = free_port()
        self.log = open(os.path.join(self.home, "driver.log"), "w")
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                                     env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        d = Driver(port)
        wait_for(lambda: d.req("GET", "/status", timeout=2), "the WebDriver to listen", 30)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": APP, "args": ["--automation", *self.args]}}}}
        d.sid = d.req("POST", "/session", caps, timeout=120)["sessionId"]
        wait_for(lambda: d.execute("return !!document.querySelector('[data-nav-id=settings]')"), "the side navigation")
        self.d = d
        return d

    def __exit__(self, *exc):
        if self.d:
            end_session(self.d)
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        if self.log:
            self.log.close()
        return False


def run_journeys():
    """Runs every journeys/*.py module's `run(j)` in name order; `j` is this module, so a
    journey uses j.check, j.wait_for, j.expect, j.screenshot, j.make_home and j.AppSession."""
    import importlib.util
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "journeys")
    if not os.path.isdir(folder):
        return
    me = sys.modules[__name__]
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".py") or name.startswith("_"):
            continue
        if ONLY and not re.search(ONLY, name[:-3]):
            continue
        spec = importlib.util.spec_from_file_location("journey_" + name[:-3], os.path.join(folder, name))
        module = importlib.util.module_from_spec(spec)
        try:
            spec.loader.exec_module(module)
            module.run(me)
        except Exception as e:  # noqa: BLE001 - a journey that cannot even start is one failure
            RESULTS.append((name, e))
            print(f"FAIL {name}: {e}", flush=True)


def end_session(d):
    if d.sid:
        try:
            d.req("DELETE", f"/session/{d.sid}", timeout=20)
        except Exception:  # noqa: BLE001
            pass
        d.sid = None


def settings_journey(d, caps, cfg):
    """Settings changed in the window survive a restart; the health view shows the report."""
    shots = os.environ.get("VLR_E2E_SHOTS")
    with open(os.path.join(cfg, "settings.json"), "w") as f:
        f.write('{"version": 21, "values": {"core.language": "en", "core.theme": "light"}}')

    def start():
        end_session(d)
        d.sid = d.req("POST", "/session", caps, timeout=120)["sessionId"]
        wait_for(lambda: d.execute("return !!document.querySelector('[data-nav-id=settings]')"), "the side navigation")
        wait_for(lambda: d.invoke("plugin:window|is_visible") == ("ok", True), "the window to show")

    def field(key):
        return f'.vlr-sfield[data-key="{key}"]'

    def choose(css, label):
        # A drop-down's list is a native pop-up the driver cannot reach: pick the option
        # by its label and send the change the way the pop-up does.
        found = d.execute("const s = document.querySelector(arguments[0] + ' select');"
                          "const o = [...s.options].find(o => o.text === arguments[1]);"
                          "if (!o) return false; s.value = o.value;"
                          "s.dispatchEvent(new Event('change', {bubbles: true})); return true", css, label)
        if not found:
            raise AssertionError(f"no option {label!r} in {css}")

    def change_in_window():
        start()
        d.click("[data-nav-id=settings]")
        wait_for(lambda: d.execute(f"return !!document.querySelector('{field('core.theme')} select')"), "the settings form")
        choose(field("core.theme"), "Dark")
        wait_for(lambda: d.execute("return document.documentElement.getAttribute('data-theme')") == "dark",
                 "the dark theme at once")
        choose(field("core.language"), "Deutsch")
        wait_for(lambda: "Einstellungen" in d.execute("return document.querySelector('.vlr-settings__header').innerText"),
                 "the page in German at once")
        with open(os.path.join(cfg, "settings.json")) as f:
            values = json.load(f)["values"]
        expect((values["core.language"], values["core.theme"]), ("de", "dark"))
        end_session(d)
    check("language and theme changed in the settings view", change_in_window)

    def kept_after_restart():
        start()
        wait_for(lambda: d.execute("return [document.documentElement.lang,"
                                   " document.documentElement.getAttribute('data-theme')]") == ["de", "dark"],
                 "German and dark after the restart")
        d.click("[data-nav-id=settings]")
        wait_for(lambda: d.execute(f"return document.querySelector('{field('core.language')} select').value") == "de",
                 "the language field showing Deutsch")
        expect(d.execute(f"const s = document.querySelector('{field('core.language')} select');"
                         "return s.options[s.selectedIndex].text"), "Deutsch")
    check("language and theme are kept after a restart", kept_after_restart)

    def health_view():
        d.click("[data-section=health]")
        wait_for(lambda: d.execute("return location.pathname") == "/settings/health", "the health route")
        ident = wait_for(lambda: d.execute("const e = document.querySelector('[data-testid=health-identity]');"
                                           "return e && e.innerText"), "the identity banner")
        if "Velloran" not in ident or "v0.5.0" not in ident:
            raise AssertionError(f"identity: {ident!r}")
        status, report = d.invoke("deps_probe_get")
        if status == "ok":
            wait_for(lambda: d.execute("return document.querySelectorAll('.vlr-health__card').length")
                     == len(report["items"]), "one card per dependency")
            wait_for(lambda: d.execute("const e = document.querySelector('[data-testid=deps-summary]');"
                                       "return e && e.innerText"), "the summary banner")
        else:
            # the probe is not served by this build: its error text shows, identity stays
            wait_for(lambda: report in (d.execute("const e = document.querySelector('[data-testid=health-error]');"
                                                  "return e ? e.innerText : ''") or ""), "the probe's error text")
    check("the health view shows identity and the dependency report", health_view)

    if shots:
        def screenshots():
            os.makedirs(shots, exist_ok=True)
            sections = ["core", "search", "fileTypes", "shortcuts", "power", "health", "experimental", "about",
                        "openTools"]
            missed = []
            for lang in ("de", "zh-CN"):
                expect(d.invoke("settings_set", {"patch": {"core.language": lang}})[0], "ok")
                # The old document answers until the new one replaces it: mark it, and wait for
                # a document without the mark, in the new language, before touching anything.
                d.execute("window.__vlrBeforeReload = true; location.reload()")
                wait_for(lambda: d.execute("return !window.__vlrBeforeReload && document.documentElement.lang === arguments[0]"
                                           " && !!document.querySelector('[data-section=core]')", lang),
                         f"the settings view reloaded in {lang}")
                for sec in sections:
                    # a click on an element the page has just replaced is lost: click until the
                    # section shows
                    wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])",
                                               f"[data-section-shown={sec}]") or d.click(f"[data-section={sec}]"),
                             f"the {sec} section")
                    time.sleep(1.0)
                    try:
                        # the display itself: the driver's own screenshot stalls on this machine
                        xinput.screenshot(os.path.join(shots, f"{lang}-{sec}.png"), 1280, 800)
                    except (RuntimeError, OSError) as e:
                        missed.append(f"{lang}-{sec}: {e}")
            if missed:
                raise AssertionError("; ".join(missed))
        check("screenshots of every section", screenshots)
    end_session(d)


def run_checks(d):
    def boots():
        wait_for(lambda: d.execute("return document.readyState") == "complete", "the boot document")
        href, has_bridge, os_name, script = d.execute(
            "const s = document.querySelector('script[type=module][src]');"
            "return [location.href, typeof window.__VLR__, window.__VLR__ && window.__VLR__.os,"
            " s && s.getAttribute('src')]")
        if not href.startswith("vlr://localhost/"):
            raise AssertionError(f"page not on the embedded origin: {href!r}")
        expect(has_bridge, "object")
        expect(os_name, "linux")
        if not (script or "").startswith("/assets/"):
            raise AssertionError(f"module script not served from the embedded assets: {script!r}")
        # The module script ran and rendered into the page.
        wait_for(lambda: d.execute("const a = document.getElementById('app');"
                                   "return !!a && a.children.length > 0"), "the page to render")
        # The window starts hidden; the page reveals it once it has booted.
        wait_for(lambda: d.invoke("plugin:window|is_visible") == ("ok", True), "the page to reveal the window")
    check("page boots from the embedded assets", boots)

    def command_answer():
        expect(d.invoke("perf_baseline_enabled"), ("ok", False))
        status, caps = d.invoke("platform_capabilities")
        expect((status, caps["os"], caps["shellIcons"]), ("ok", "linux", True))
        if d.execute("return !!document.getElementById('answer')"):
            # The shell's own boot page (no front-end build embedded).
            wait_for(lambda: d.execute("return document.getElementById('answer').textContent") == "false",
                     "the page to show the answer")
        else:
            # The front end shows what settings_get answered: German, dark.
            wait_for(lambda: d.execute("return document.documentElement.getAttribute('data-theme')") == "dark",
                     "the dark theme from the settings")
            wait_for(lambda: "Einstellungen" in d.execute("return document.body.innerText"),
                     "the side navigation in German")
    check("a command answers and the page shows it", command_answer)

    def parallel_calls():
        # Async commands answer from the pool, sync ones on the main thread;
        # every promise settles with its own answer.
        got = d.execute_async(
            "const done = arguments[0]; const calls = [];"
            "for (let i = 0; i < 150; i++) {"
            "  calls.push(window.__VLR__.invoke('palette_get_config', '{}').then(t => 'a:' + typeof JSON.parse(t)));"
            "  calls.push(window.__VLR__.invoke('perf_baseline_enabled', '{}').then(t => 's:' + t));"
            "}"
            "Promise.all(calls).then(r => done(r), e => done(['err', e.message]));")
        expect(len(got), 300)
        expect(set(got[0::2]), {"a:object"})
        expect(set(got[1::2]), {"s:false"})
    check("sync and async commands answer in parallel", parallel_calls)

    def unknown_command():
        expect(d.invoke("no_such_command"), ("err", "Command no_such_command not found"))
    check("an unknown command is refused", unknown_command)

    def refusals():
        expect(d.invoke("plugin:opener|open_url", {"url": "file:///etc/passwd"}),
               ("err", "Not allowed to open url file:///etc/passwd"))
        expect(d.invoke("plugin:opener|open_url", {"url": "ftp://example.com/x", "with": "firefox"}),
               ("err", "Not allowed to open url ftp://example.com/x with firefox"))
        for op in ("plugin:window|set_title", "plugin:window|unmaximize", "plugin:window|destroy",
                   "plugin:opener|open_path", "plugin:frame|anything"):
            expect(d.invoke(op, {"title": "x"}), ("err", f"Command {op} not allowed by ACL"))
    check("refused URLs and operations answer their texts", refusals)

    def window_ops():
        expect(d.invoke("plugin:window|hide"), ("ok", None))
        expect(d.invoke("plugin:window|is_visible"), ("ok", False))
        # While hidden the window answers the maximised state it will show with.
        before = d.invoke("plugin:window|is_maximized")
        expect(d.invoke("plugin:window|toggle_maximize"), ("ok", None))
        expect(d.invoke("plugin:window|is_maximized"), ("ok", not before[1]))
        expect(d.invoke("plugin:window|toggle_maximize"), ("ok", None))
        expect(d.invoke("plugin:window|is_maximized"), before)
        expect(d.invoke("vlr_reveal_main_window"), ("ok", None))
        expect(d.invoke("plugin:window|is_visible"), ("ok", True))
        expect(d.invoke("plugin:window|scale_factor"), ("ok", 1.0))
        expect(d.invoke("plugin:window|set_min_size", {"width": 330, "height": 400}), ("ok", None))
        expect(d.invoke("plugin:window|set_size", {"width": "wide"})[0], "err")
        status, size = d.invoke("plugin:window|inner_size")
        expect(status, "ok")
        if not (size["width"] > 0 and size["height"] > 0):
            raise AssertionError(f"inner size {size!r}")
    check("window operations admitted for the page work", window_ops)

    def close_request():
        # A close request goes to the page, which decides; the window stays.
        d.execute("window.__closes = 0;"
                  "window.__VLR__.listen('window:close-requested', () => window.__closes++);")
        expect(d.invoke("plugin:window|close"), ("ok", None))
        wait_for(lambda: d.execute("return window.__closes") == 1, "the close request in the page")
        expect(d.invoke("plugin:window|is_visible"), ("ok", True))
        # The question it asks is answered with Cancel, so it covers none of the later checks.
        wait_for(lambda: d.execute("return !!document.getElementById('close-confirm-dialog')"), "the close question")
        d.execute("document.querySelector('#close-confirm-dialog .vlr-btn').click()")
        wait_for(lambda: not d.execute("return !!document.getElementById('close-confirm-dialog')"), "the question to go")
    check("a close request reaches the page and the window stays", close_request)

    def drag_arguments():
        expect(d.invoke("plugin:drag|start_drag", {"item": ["/tmp"], "image": "/no/such/image.png"}),
               ("err", "drag image not found"))
        expect(d.invoke("plugin:drag|start_drag", {"item": 5, "image": []}),
               ("err", "invalid args `item` for command `start_drag`: "
                       "data did not match any variant of untagged enum DragItem"))
        expect(d.invoke("plugin:drag|start_drag", {"item": ["/tmp"], "image": "data:image/png;base64,@@@@"}),
               ("err", "Invalid symbol 64, offset 0."))
    check("drag-out arguments are checked before a drag starts", drag_arguments)

    def hostile_plugin_calls():
        # Whatever the page sends, the app answers an error and lives on: wrong
        # argument types, a drag image that is a named pipe or too large, and
        # an opener told to run a program of the page's choosing.
        cases = [
            ("plugin:window|monitor_from_point", {"x": "left"},
             'invalid args `x` for command `monitor_from_point`: invalid type: string "left", expected f64'),
            ("plugin:dialog|message", {"message": "x", "buttons": {"OkCancelCustom": [1, 2]}},
             "invalid args `buttons` for command `message`: invalid type: integer `1`, expected a string"),
            ("plugin:opener|open_url", {"url": 5}, "invalid args `url` for command `open_url`: "
                                                   "invalid type: integer `5`, expected a string"),
        ]
        work = temp_dir("vlr-e2e-page-")
        try:
            fifo = os.path.join(work, "pipe.png")
            os.mkfifo(fifo)
            big = os.path.join(work, "big.png")
            with open(big, "wb") as f:
                f.truncate((16 << 20) + 1)
            marker = os.path.join(work, "ran")
            prog = os.path.join(work, "prog")
            with open(prog, "w") as f:
                f.write(f"#!/bin/sh\ntouch '{marker}'\n")
            os.chmod(prog, 0o755)
            cases += [
                ("plugin:drag|start_drag", {"item": ["/tmp"], "image": fifo}, "drag image is not a regular file"),
                ("plugin:drag|start_drag", {"item": ["/tmp"], "image": big},
                 "drag image is larger than 16777216 bytes"),
                ("plugin:opener|open_url", {"url": "https://example.com/", "with": prog},
                 f"Not allowed to open url https://example.com/ with {prog}"),
                ("plugin:opener|open_url", {"url": "https://example.com/", "with": "sh"},
                 "Not allowed to open url https://example.com/ with sh"),
            ]
            for name, args, error in cases:
                got = d.invoke(name, args)
                if got != ("err", error):
                    raise AssertionError(f"{name} {args!r}: expected {error!r}, got {got!r}")
                expect(d.invoke("plugin:window|is_visible"), ("ok", True))
            time.sleep(0.5)
            if os.path.exists(marker):
                raise AssertionError("the opener ran the page's program")
        finally:
            shutil.rmtree(work, ignore_errors=True)
    check("page input cannot crash, freeze or misuse the app", hostile_plugin_calls)

    def dialogs():
        # Native message dialogs answer the chosen button; closing one answers
        # its cancelling button. The page's confirm() rides on them.
        x = xinput.Display()

        def answer_with_escape(script):
            d.execute("window.__answers = [];" + script)
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline:
                got = d.execute("return window.__answers")
                if got:
                    return got
                x.key("Escape")  # the dialog may not be up yet: try again
                time.sleep(0.3)
            raise AssertionError("no answer from the dialog")
        expect(answer_with_escape(
            "window.__VLR__.invoke('plugin:dialog|message', JSON.stringify({message: 'Go on?', buttons: 'OkCancel'}))"
            ".then(t => window.__answers.push(JSON.parse(t)));"), ["Cancel"])
        expect(answer_with_escape(
            "window.__VLR__.invoke('plugin:dialog|message', JSON.stringify({message: 'Done', kind: 'warning'}))"
            ".then(t => window.__answers.push(JSON.parse(t)));"), ["Ok"])
        expect(answer_with_escape("window.confirm('Proceed?').then(v => window.__answers.push(v));"), [False])
    check("message dialogs answer the chosen button", dialogs)

    def drag_out():
        # A drag begun with the button held; Escape cancels it, and the page
        # hears how it ended and where the pointer was.
        x = xinput.Display()
        d.execute("window.__drag = [];"
                  "window.__VLR__.listen('e2e-drag-end', p => window.__drag.push(JSON.parse(p)));")
        x.move(300, 300)
        x.button(True)
        try:
            expect(d.invoke("plugin:drag|start_drag", {
                "item": ["/tmp", "/etc/hostname"], "image": APP_ICON, "onEvent": "e2e-drag-end"}), ("ok", None))
            x.move(320, 330)
            x.key("Escape")
        finally:
            x.button(False)
        got = wait_for(lambda: d.execute("return window.__drag"), "the end-of-drag message", 10)
        expect(got, [{"result": "Cancel", "cursorPos": {"x": 320, "y": 330}}])
    check("a native drag of files reports how it ended", drag_out)

    def bad_key():
        # A message without the bridge's key never reaches a handler.
        got = d.execute_async(
            "const done = arguments[0];"
            "window.webkit.messageHandlers.vlr.postMessage(JSON.stringify({k: 'x', c: 'app_quit', a: '{}'}))"
            ".then(v => done(['ok', v]), e => done(['err', e.message]));")
        expect(got, ["err", "invalid invoke key"])
    check("calls without the invoke key are refused", bad_key)

    def tray_event():
        owner = wait_for(tray_owner, "the tray menu on the session bus")
        layout = gdbus("call", "--session", "--dest", owner, "--object-path", TRAY + "/Menu",
                       "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "['label','type','enabled']")
        labels = re.findall(r"'label': <'([^']*)'>|'type': <'(separator)'>", layout)
        items = [a or b for a, b in labels if (a or b) != "Label Empty"]
        expect(items, ["Velloran \u2013 v0.5.0", "separator", "Open window", "Check for updates",
                       "separator", "Quit"])
        ids = dict((label, int(i)) for i, label in re.findall(r"\((\d+), \{'label': <'([^']*)'>", layout))
        d.execute("window.__events = [];"
                  "window.__VLR__.listen('app-update:tray-check', p => window.__events.push(p));")
        gdbus("call", "--session", "--dest", owner, "--object-path", TRAY + "/Menu",
              "--method", "com.canonical.dbusmenu.Event", "--",
              str(ids["Check for updates"]), "clicked", "<0>", "0")
        expect(wait_for(lambda: d.execute("return window.__events"), "the tray event in the page"), ["null"])
        # the page shows the about view once the check has answered: the checks after this one
        # start from there, not from a view the check's answer would take away from them
        wait_for(lambda: d.execute("return location.pathname") == "/settings/about", "the about view after the check",
                 timeout=60)
    check("a native event (tray 'Check for updates') reaches the page", tray_event)

    def example_work_groups():
        # A first start seeded the example group; switching to it brings its tab back.
        d.click('[data-nav-id="work-groups"]')
        wait_for(lambda: "示例工作组一" in " ".join(d.text('[data-testid="wg-card"]')), "the example work group")
        d.click('[data-group-id="work-group-example-1"]')
        wait_for(lambda: d.text('[data-testid="wg-open-tab"] small') == [HOME], "the example group's tab on the home folder")
        expect(d.invoke("work_groups_get")[1]["activeWorkGroupId"], "work-group-example-1")
        # A new group starts without tabs; switching back restores the example's tab.
        d.type('[data-testid="wg-new-name"]', "Journey")
        d.click('[data-testid="wg-create"]')
        wait_for(lambda: d.text('[data-testid="wg-detail"] h2') == ["Journey"], "the new group to be active")
        expect(d.text('[data-testid="wg-open-tab"] small'), [])
        d.click('[data-group-id="work-group-example-1"]')
        wait_for(lambda: d.text('[data-testid="wg-open-tab"] small') == [HOME], "the tabs to follow the switch back")
    check("work groups: the seeded example is there and the tabs follow a switch", example_work_groups)

    def project_with_member():
        member = os.path.join(HOME, "atlas-src")
        os.makedirs(os.path.join(member, "lib"))
        d.click('[data-nav-id="projects"]')
        wait_for(lambda: "我的项目一" in " ".join(d.text('[data-testid="pj-card"]')), "the example projects")
        d.type('[data-testid="pj-new-name"]', "Atlas")
        d.click('[data-testid="pj-create"]')
        wait_for(lambda: d.text('[data-testid="pj-detail"] h2') == ["Atlas"], "the new project")
        d.type('[data-testid="pj-member-path"]', member)
        d.click('[data-testid="pj-add-member"]')
        wait_for(lambda: any("atlas-src" in t for t in d.text('[data-testid="pj-member"]')), "the member")
        link = os.path.join(HOME, ".config", "com.velloran.app", "projects", "Atlas", "members", "atlas-src")
        expect((os.path.islink(link), os.readlink(link)), (True, member))
        d.type('[data-testid="pj-context"]', "# Atlas")
        d.click('[data-testid="pj-context-save"]')
        ctx = os.path.join(HOME, ".config", "com.velloran.app", "projects", "Atlas", "CONTEXT.md")
        wait_for(lambda: open(ctx).read() == "# Atlas", "the context notes on disk")
        shot(d, "projects")
        d.click('[data-nav-id="work-groups"]')
        wait_for(lambda: d.text('[data-testid="wg-detail"] h2') == ["示例工作组一"], "the work groups view")
        shot(d, "work-groups")
    check("projects: create a project with a member and its context", project_with_member)

    def deep_reload():
        d.execute("history.pushState(null, '', '/settings/about'); location.reload();")
        wait_for(lambda: d.execute("return location.pathname === '/settings/about' &&"
                                   " document.readyState === 'complete' && !!window.__VLR__ &&"
                                   " !!document.querySelector('script[type=module][src^=\"/assets/\"]')"),
                 "the boot document at /settings/about")
        ctype, csp = d.execute_async(
            "const done = arguments[0];"
            "fetch('/settings/about').then(r => done([r.headers.get('content-type'),"
            " r.headers.get('content-security-policy')]), e => done([String(e), null]));")
        expect(ctype, "text/html")
        if "script-src 'self'" not in (csp or ""):
            raise AssertionError(f"no content-security policy on the boot document: {csp!r}")
    check("reloading a deep route serves the boot document", deep_reload)

    def csp_blocks_inline():
        d.execute("const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
                  "document.head.appendChild(s);")
        expect(d.execute("return typeof window.__inline"), "undefined")
    check("the content-security policy blocks injected inline scripts", csp_blocks_inline)

    def stays_on_origin():
        d.execute("window.__marker = 42; location.href = 'https://example.com/';")
        # The navigation is refused before it starts: the same document stays.
        time.sleep(0.5)
        expect(d.execute("return [location.origin === 'null' ? location.href : location.href.slice(0, 16),"
                         " window.__marker]"), ["vlr://localhost/", 42])
    check("the view never leaves the embedded origin", stays_on_origin)

    def feature_pack():
        pack_journey(d)
    check("a pack from a local feed installs, enables into the side navigation and uninstalls", feature_pack)

    def tray_quit():
        # Last: the tray's "Quit" ends the app.
        owner = wait_for(tray_owner, "the tray menu on the session bus")
        pid = int(re.search(r"uint32 (\d+)", gdbus(
            "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
            "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", owner)).group(1))
        layout = gdbus("call", "--session", "--dest", owner, "--object-path", TRAY + "/Menu",
                       "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "['label']")
        quit_id = dict((label, int(i)) for i, label in re.findall(r"\((\d+), \{'label': <'([^']*)'>", layout))["Quit"]
        gdbus("call", "--session", "--dest", owner, "--object-path", TRAY + "/Menu",
              "--method", "com.canonical.dbusmenu.Event", "--", str(quit_id), "clicked", "<0>", "0")

        def gone():
            try:
                with open(f"/proc/{pid}/stat") as f:
                    return f.read().split(") ")[1].startswith("Z")  # ended, not yet reaped
            except FileNotFoundError:
                return True
        wait_for(gone, "the app to end")
    check("the tray's Quit ends the app", tray_quit)


def screenshot(d, name):
    """Saves the window as <VLR_E2E_SHOTS>/<name>.png when that folder is given."""
    folder = os.environ.get("VLR_E2E_SHOTS")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    try:
        shot = base64.b64decode(d.s("GET", "/screenshot", timeout=20))
    except (RuntimeError, OSError) as e:  # a look for people, never a verdict
        try:
            # the display's own pixels, where the driver stalls on a snapshot of the page
            xinput.screenshot(os.path.join(folder, name + ".png"), 1280, 800)
            print(f"screenshot {name} taken from the display: {e}", flush=True)
        except (RuntimeError, OSError) as e2:
            print(f"screenshot {name} skipped: {e}; {e2}", flush=True)
        return
    with open(os.path.join(folder, name + ".png"), "wb") as f:
        f.write(shot)


def fixture_pack_zip():
    manifest = {
        "id": "e2e.kb", "name": "E2E Knowledge", "version": "0.1.0", "apiVersion": "feature-pack.1",
        "permissions": ["uiCommands"],
        "contributions": {
            "sideNav": [{"id": "e2e-kb", "labelKey": "extensions.cap.knowledge.name", "to": "/e2e-kb", "order": 15}],
            "routes": [{"path": "/e2e-kb", "name": "e2e-kb", "entry": "builtin:knowledge"}],
            "config": [{"id": "endpoint", "title": "Endpoint URL", "kind": "string", "default": "http://127.0.0.1:1"}],
        },
    }
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("e2e.kb/pack.json", json.dumps(manifest))
        z.writestr("e2e.kb/README.md", "fixture pack\n")
    return buf.getvalue()


def pack_journey(d):
    # A feed on the loopback address: the store manifest and one pack archive.
    archive = fixture_pack_zip()
    files = {}

    class Feed(http.server.BaseHTTPRequestHandler):
        def do_GET(self):  # noqa: N802
            body = files.get(self.path)
            self.send_response(200 if body is not None else 404)
            self.end_headers()
            if body is not None:
                self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Feed)
    base = f"http://127.0.0.1:{server.server_address[1]}"
    files["/packs/e2e.kb.zip"] = archive
    files["/manifest.json"] = json.dumps({"schema": 1, "packs": [{
        "packId": "e2e.kb", "name": "E2E Knowledge", "version": "0.1.0",
        "installUrl": base + "/packs/e2e.kb.zip", "sha256": hashlib.sha256(archive).hexdigest()}]}).encode()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        expect(d.invoke("managed_dependency_set_feed",
                        {"manifestUrl": base + "/manifest.json", "allowHosts": ["127.0.0.1"]})[0], "ok")
        click = "const e = document.querySelector(arguments[0]); if (e) e.click(); return !!e"
        wait_for(lambda: d.execute(click, '[data-nav-id="extensions"]'), "the extensions item")
        wait_for(lambda: d.execute(click, '[data-section="store"]'), "the store section")
        wait_for(lambda: d.execute(click, '[data-store-pack="e2e.kb"] button:not([disabled])'), "the feed's pack")
        # disabled also while it installs: done when it is no longer busy
        wait_for(lambda: d.execute("const b = document.querySelector('[data-store-pack=\"e2e.kb\"] button');"
                                   "return !!b && b.disabled && b.getAttribute('aria-busy') !== 'true'"),
                 "the pack to show installed")
        screenshot(d, "store")
        wait_for(lambda: d.execute(click, '[data-section="installed"]'), "the installed section")
        wait_for(lambda: d.execute(click, '[data-pack="e2e.kb"] input[type=checkbox]'), "the enable switch")
        wait_for(lambda: d.execute("return !!document.querySelector('[data-nav-id=\"e2e-kb\"]')"),
                 "the pack's side-navigation item")
        screenshot(d, "installed")
        wait_for(lambda: d.execute(click, '[data-section="config"]'), "the configuration section")
        wait_for(lambda: d.execute("return !!document.querySelector('[data-setting=\"ext.e2e.kb.endpoint\"]')"),
                 "the pack's configuration form")
        screenshot(d, "config")
        wait_for(lambda: d.execute(click, '[data-nav-id="e2e-kb"]'), "the pack's item")
        wait_for(lambda: d.execute("return location.pathname") == "/e2e-kb", "the pack's route")
        wait_for(lambda: d.execute(click, '[data-nav-id="extensions"]'), "the extensions item")
        screenshot(d, "overview")
        wait_for(lambda: d.execute(click, '[data-section="installed"]'), "the installed section")
        wait_for(lambda: d.execute(click, '[data-pack="e2e.kb"] .vlr-btn--danger'), "the uninstall button")
        wait_for(lambda: d.execute(click, '#vlr-confirm-dialog .vlr-btn--danger'), "the confirmation")
        wait_for(lambda: d.execute("return !document.querySelector('[data-nav-id=\"e2e-kb\"]') &&"
                                   " !document.querySelector('[data-pack=\"e2e.kb\"]')"),
                 "the pack and its item to go")
        expect(d.invoke("extension_host_list_packs"), ("ok", []))
    finally:
        server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
