"""The providers page in the real window: an rclone alias remote over a fixture folder,
first with the file gateway offline (the built-in rclone backend), then with a loopback
gateway that comes up on the configured address (listing through rclone, downloads with
`rclone copyto`, a browser bookmark and a magnet link). Web addresses and magnets go to a
recording stand-in for the desktop's opener."""
import http.server
import json
import os
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import CLICK, click_in_view, double_click, look  # noqa: E402

BOOKMARK = "https://example.org/release-notes"
MAGNET = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=fixture"



def recording_opener(home):
    """`gio`, `xdg-open` and a desktop handler for https and magnet links that only write
    their arguments to a file; answers (PATH folder, record file)."""
    bin_dir = os.path.join(home, "opener-bin")
    os.makedirs(bin_dir)
    record = os.path.join(home, "opened.txt")
    script = f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{record}'\n"
    for name in ("gio", "xdg-open", "vlr-recorder"):
        path = os.path.join(bin_dir, name)
        with open(path, "w") as f:
            f.write(script)
        os.chmod(path, 0o755)
    apps = os.path.join(home, ".local", "share", "applications")
    os.makedirs(apps)
    with open(os.path.join(apps, "vlr-recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                f"Exec={os.path.join(bin_dir, 'vlr-recorder')} %u\n"
                "MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/magnet;\n")
    with open(os.path.join(home, ".config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=vlr-recorder.desktop\n"
                "x-scheme-handler/http=vlr-recorder.desktop\nx-scheme-handler/magnet=vlr-recorder.desktop\n")
    return bin_dir, record


def opened(record):
    try:
        with open(record) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def gateway(port, env, downloads):
    """A file gateway on `port`: rclone's remotes, one bookmark and one magnet result."""
    def rclone(*args):
        return subprocess.run(["rclone", *args], env=env, capture_output=True, text=True, timeout=60)

    class Gateway(http.server.BaseHTTPRequestHandler):
        def answer(self, body, status=200):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):  # noqa: N802
            url = urllib.parse.urlsplit(self.path)
            uri = urllib.parse.parse_qs(url.query).get("uri", [""])[0]
            rel = uri[len("dorq://rclone/"):] if uri.startswith("dorq://rclone/") else ""
            spec = rel.split("/", 1)[0] + ":" + (rel.split("/", 1)[1] if "/" in rel else "")
            if url.path == "/health":
                return self.answer({"ok": True, "status": "ok"})
            if url.path == "/api/backends":
                return self.answer({"backends": [
                    {"id": "rclone", "name": "rclone", "description": "rclone remotes", "healthy": True, "capabilities": ["list"]},
                    {"id": "browser", "name": "Bookmarks", "description": "Browser bookmarks", "healthy": True, "capabilities": ["list"]}]})
            if url.path == "/api/list":
                if uri == "dorq://browser":
                    return self.answer({"uri": uri, "backend": "browser", "entries": [
                        {"name": "Release notes", "uri": "dorq://browser/1", "is_dir": False, "is_file": True,
                         "extra": {"kind": "bookmark", "url": BOOKMARK}},
                        {"name": "fixture.iso", "uri": "dorq://browser/2?title=fixture", "is_dir": False, "is_file": True,
                         "extra": {"kind": "torrent"}}]})
                out = rclone("lsjson", "--", spec)
                if out.returncode:
                    return self.answer({"uri": uri, "backend": "rclone", "entries": [], "error": out.stderr.strip()})
                entries = [{"name": e["Name"], "uri": uri.rstrip("/") + "/" + urllib.parse.quote(e["Name"]),
                            "is_dir": e["IsDir"], "is_file": not e["IsDir"], "size": max(e["Size"], 0)}
                           for e in json.loads(out.stdout)]
                return self.answer({"uri": uri, "backend": "rclone", "entries": entries})
            if url.path == "/api/resolve":
                if uri == "dorq://browser/1":
                    return self.answer({"uri": uri, "action": "open_url", "action_args": {"url": BOOKMARK}})
                if uri.startswith("dorq://browser/2"):
                    return self.answer({"uri": uri, "action": "push_to_downloads", "action_args": {"magnetUrl": MAGNET}})
                return self.answer({"uri": uri, "action": "download", "action_args": {"rclone_spec": spec}})
            if url.path == "/api/download":
                target = os.path.join(downloads, os.path.basename(rel))
                out = rclone("copyto", "--", spec, target)
                if out.returncode:
                    return self.answer({"uri": uri, "ok": False, "error": out.stderr.strip()})
                return self.answer({"uri": uri, "ok": True, "local_path": target, "size": os.path.getsize(target)})
            return self.answer({"error": self.path}, 404)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Gateway)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run(j):
    home = j.make_home()
    fixture = os.path.join(home, "fixture")
    os.makedirs(os.path.join(fixture, "docs"))
    os.makedirs(os.path.join(fixture, "empty"))
    with open(os.path.join(fixture, "docs", "readme.txt"), "w") as f:
        f.write("read me\n")
    with open(os.path.join(fixture, "hello.txt"), "w") as f:
        f.write("hello from the remote\n")
    rclone_config = os.path.join(home, "rclone.conf")
    with open(rclone_config, "w") as f:
        f.write(f"[fx]\ntype = alias\nremote = {fixture}\n")
    downloads = os.path.join(home, "downloads")
    os.makedirs(downloads)
    bin_dir, record = recording_opener(home)
    port = j.free_port()
    base = f"http://127.0.0.1:{port}"
    env = {"RCLONE_CONFIG": rclone_config, "DORQ_GATEWAY_URL": base,
           "PATH": bin_dir + os.pathsep + os.environ.get("PATH", "")}
    peer = None
    try:
        with j.AppSession(home, env) as d:
            def page_rows():
                return d.execute("return [...document.querySelectorAll('.vlr-prov__row')].map(e => e.dataset.entry)")

            def list_address(uri):
                d.execute("const i = document.querySelector('[data-testid=providers-address]');"
                          "i.value = arguments[0]; i.dispatchEvent(new Event('input'))", uri)
                click_in_view(j, d, "[data-testid=providers-list]")
                j.wait_for(lambda: d.execute(
                    "return document.querySelector('[data-testid=providers-listing]')?.dataset.uri === arguments[0]"
                    " || !!document.querySelector('[data-testid=providers-empty]')", uri), f"the listing of {uri}")

            def show_page():
                j.wait_for(lambda: d.execute(CLICK, "[data-nav-id=extensions]"), "the extensions item")
                j.wait_for(lambda: d.execute(CLICK, "[data-section=providers]"), "the providers section")
                j.wait_for(lambda: d.text("[data-testid=providers-gateway-status]"), "the gateway line")

            def offline():
                show_page()
                line = j.wait_for(lambda: d.text("[data-testid=providers-gateway-status]")[0], "the offline line")
                j.expect(line.startswith("file gateway offline — showing built-in providers (rclone)"), True)
                j.wait_for(lambda: d.text("[data-testid=providers-gateway-url]") == [base], "the address really asked")
                j.wait_for(lambda: d.execute("return !!document.querySelector('.vlr-prov__card[data-backend=rclone]')"),
                           "the built-in rclone card")
                list_address("dorq://rclone/fx")
                j.wait_for(lambda: page_rows() == ["docs", "empty", "hello.txt"], "the remote's entries")
                look(j, "providers-offline")
                list_address("dorq://rclone/fx/empty")
                j.wait_for(lambda: d.text("[data-testid=providers-empty]") == ["This location has no items."], "the empty text")
                list_address("dorq://rclone/fx")
                j.wait_for(lambda: "docs" in page_rows(), "the remote again")
                # downloads need the gateway: the page says why the file did not open
                double_click(d, ".vlr-prov__row[data-entry='hello.txt']")
                j.wait_for(lambda: d.text("[data-testid=providers-open-error]"), "the download refusal")
                double_click(d, ".vlr-prov__row[data-entry='docs']")
                j.wait_for(lambda: d.execute("return location.pathname") == "/navigator", "the navigator")
                j.wait_for(lambda: d.execute(
                    "return !!document.querySelector('[data-testid=nav-item][data-path=\"dorq://rclone/fx/docs/readme.txt\"]')"),
                    "the remote folder listed in the navigator")
            j.check("providers page offline: built-in rclone, listing, empty folder, a folder opens in the navigator", offline)

            def online():
                nonlocal peer
                peer = gateway(port, dict(os.environ, RCLONE_CONFIG=rclone_config), downloads)
                show_page()
                click_in_view(j, d, "[data-testid=providers-refresh]")
                j.wait_for(lambda: d.text("[data-testid=providers-gateway-status]")
                           == [f"file gateway online — 2 backends via {base}"], "the online line")
                list_address("dorq://rclone/fx")
                j.wait_for(lambda: "hello.txt" in page_rows(), "the remote through the gateway")
                look(j, "providers-online")
                double_click(d, ".vlr-prov__row[data-entry='hello.txt']")
                target = os.path.join(downloads, "hello.txt")
                j.wait_for(lambda: d.execute(
                    "return !!document.querySelector('[data-testid=nav-item].is-selected[data-path=\"' + arguments[0] + '\"]')", target),
                    "the downloaded file selected in its folder")
                with open(target) as f:
                    j.expect(f.read(), "hello from the remote\n")
            j.check("providers page online: refresh finds the gateway, a remote file is downloaded and shown", online)

            def hand_offs():
                show_page()
                list_address("dorq://browser")
                j.wait_for(lambda: page_rows() == ["Release notes", "fixture.iso"], "the bookmarks")
                double_click(d, ".vlr-prov__row[data-entry='Release notes']")
                j.wait_for(lambda: BOOKMARK in opened(record), "the bookmark handed to the desktop")
                double_click(d, ".vlr-prov__row[data-entry='fixture.iso']")
                j.wait_for(lambda: MAGNET in opened(record), "the magnet handed to the desktop")
                j.expect(d.text("[data-testid=providers-open-error]"), [])
            j.check("providers page: a bookmark opens its web address and a magnet goes to the downloads", hand_offs)
    finally:
        if peer:
            peer.shutdown()
            time.sleep(0.1)
