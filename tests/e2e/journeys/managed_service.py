"""A pack's companion service started and stopped from the extensions view.

The home holds an enabled pack whose sidecar is the python fixture service of
the unit tests, with a managed service record on a free loopback port. The
user starts the service from the installed-packs section, sees it turn
running when its health watch reports, and stops it again.
"""
import json
import os
import shutil
import socket

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "..", "unit", "managed_dependency", "fixtures", "sidecar.py")
PACK = "e2e.svc"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def prepare(home, port):
    cfg = os.path.join(home, ".config", "com.velloran.app")
    pack = os.path.join(cfg, "feature-packs", PACK)
    os.makedirs(os.path.join(pack, "sidecar"))
    shutil.copy(FIXTURE, os.path.join(pack, "sidecar", "sidecar.py"))
    manifest = {
        "id": PACK, "name": "E2E Service", "version": "1.0.0", "apiVersion": "feature-pack.1",
        "permissions": ["spawnSidecar"],
        "contributions": {"sidecars": [{
            "id": "svc", "command": "sidecar.py", "args": ["healthy"],
            "runtime": {"shared": "python"}, "portEnv": "SVC_PORT"}]},
    }
    with open(os.path.join(pack, "pack.json"), "w") as f:
        json.dump(manifest, f)
    with open(os.path.join(cfg, "feature-packs", "state.json"), "w") as f:
        json.dump({"enabled": {PACK: True}}, f)
    os.makedirs(os.path.join(cfg, "managed-dependencies"))
    record = {"id": PACK, "packId": PACK, "mode": "managed", "baseUrl": f"http://127.0.0.1:{port}",
              "credential": {"kind": "none"}, "spawnedPid": None, "health": "unknown",
              "declaredVersion": "", "installedVersion": "", "availableVersion": ""}
    with open(os.path.join(cfg, "managed-dependencies", PACK + ".json"), "w") as f:
        json.dump(record, f)


def run(j):
    home = j.make_home()
    prepare(home, free_port())
    click = "const e = document.querySelector(arguments[0]); if (e) e.click(); return !!e"
    health = ("const e = document.querySelector('[data-pack=\"e2e.svc\"] [data-testid=service-health]');"
              "return e ? e.getAttribute('data-health') : null")
    with j.AppSession(home) as d:
        def start_from_view():
            # The start-up reconcile may already have brought it up; stop it
            # first so that the view's own start is what the journey sees.
            j.wait_for(lambda: d.execute(click, '[data-nav-id="extensions"]'), "the extensions item")
            j.wait_for(lambda: d.execute(click, '[data-section="installed"]'), "the installed section")
            j.wait_for(lambda: d.execute(health), "the pack's service row")
            if d.execute("return !!document.querySelector('[data-pack=\"e2e.svc\"] [data-testid=service-stop]')"):
                j.wait_for(lambda: d.execute(click, '[data-pack="e2e.svc"] [data-testid=service-stop]'),
                           "the stop button")
                j.wait_for(lambda: d.execute(health) == "unhealthy", "the service to stop")
            j.wait_for(lambda: d.execute(click, '[data-pack="e2e.svc"] [data-testid=service-start]'),
                       "the start button")
            j.wait_for(lambda: d.execute(health) == "healthy", "the service to report running", timeout=45)
            j.screenshot(d, "managed-service-running")

        def stop_from_view():
            j.wait_for(lambda: d.execute(click, '[data-pack="e2e.svc"] [data-testid=service-stop]'),
                       "the stop button")
            j.wait_for(lambda: d.execute(health) == "unhealthy", "the service to stop")
            status, records = d.invoke("managed_dependency_list")
            j.expect(status, "ok")
            j.expect(records[0]["spawnedPid"], None)

        j.check("a pack's service starts from the extensions view and turns running", start_from_view)
        j.check("the running service stops from the extensions view", stop_from_view)
    stop_leftover(home)
    shutil.rmtree(home, ignore_errors=True)

    # The same row in German, in a session of its own.
    home = j.make_home('{"version": 21, "values": {"core.language": "de", "core.theme": "light"}}')
    prepare(home, free_port())
    with j.AppSession(home) as d:
        def in_german():
            j.wait_for(lambda: d.execute(click, '[data-nav-id="extensions"]'), "the extensions item")
            j.wait_for(lambda: d.execute(click, '[data-section="installed"]'), "the installed section")
            j.wait_for(lambda: "Dienst starten" in " ".join(d.text('[data-testid=service-start]')),
                       "the German labels")
            j.screenshot(d, "managed-service-de")
            d.invoke("managed_dependency_stop", {"id": PACK})

        j.check("the service row in German", in_german)
    stop_leftover(home)
    shutil.rmtree(home, ignore_errors=True)


def stop_leftover(home):
    """Services outlive the app: ends the fixture if a check left it running."""
    try:
        with open(os.path.join(home, ".config", "com.velloran.app", "managed-dependencies", PACK + ".json")) as f:
            pid = json.load(f).get("spawnedPid")
        if pid and "sidecar.py" in open(f"/proc/{pid}/cmdline").read():
            os.kill(pid, 9)
    except (OSError, ValueError):
        pass
