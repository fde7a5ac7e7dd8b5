"""The update check in the real window against a local feed on the loopback, signed at test
time with a throwaway minisign key. Only a WebDriver (--automation) session may be pointed
at such a feed."""
import http.server
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import both_themes, click_in_view, replace_page, settings_section  # noqa: E402

FEED_PATHS = ("/dorqlinn/velloran/releases/latest/download/latest.json", "/updates/velloran/latest.json")


class Feed:
    """A loopback HTTP server answering the files it holds, by path."""

    def __init__(self, files):
        files = dict(files)

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                body = files.get(self.path)
                self.send_response(200 if body is not None else 404)
                self.send_header("Content-Length", str(len(body or b"")))
                self.end_headers()
                if body:
                    self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def signed_feed(work):
    pub, sec = os.path.join(work, "feed.pub"), os.path.join(work, "feed.key")
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, capture_output=True, timeout=30)
    manifest = json.dumps({"schema": 1, "product": "velloran", "version": "9.9.9",
                           "notes": "Faster folder listing", "notes_url": "http://127.0.0.1:9/notes",
                           "pub_date": "2026-12-01", "platforms": {"linux-x86_64": {}}}).encode()
    msg = os.path.join(work, "latest.json")
    with open(msg, "wb") as f:
        f.write(manifest)
    subprocess.run(["minisign", "-S", "-s", sec, "-m", msg, "-t", "timestamp:1"], check=True,
                   capture_output=True, timeout=30)
    with open(msg + ".minisig", "rb") as f:
        signature = f.read()
    files = {}
    for path in FEED_PATHS:
        files[path] = manifest
        files[path + ".minisig"] = signature
    return pub, files


def run(j):
    home = j.make_home()
    work = tempfile.mkdtemp(prefix="vlr-feed-")
    pub, files = signed_feed(work)
    feed = Feed(files)
    try:
        env = {"VLR_AUTOMATION_UPDATE_ORIGIN": feed.origin, "VLR_AUTOMATION_UPDATE_PUBLIC_KEY_FILE": pub}
        with j.AppSession(home, env) as d:
            def newer_version_offered():
                settings_section(j, d, "about")
                j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=update-check]')"),
                           "the update section")
                click_in_view(j, d, "[data-testid=update-check]")
                j.wait_for(lambda: d.text("[data-testid=update-headline]") == ["Version 9.9.9 is available"],
                           "the newer version from the local feed")
                section = d.text("[data-testid=updates]")[0]
                # the feed's day, written as the page's language writes dates
                if "GitHub · 12/01/2026" not in section:
                    raise AssertionError(f"release date missing: {section!r}")
                status, answer = d.invoke("app_update_check")
                j.expect(status, "ok")
                j.expect((answer["state"], answer["version"], answer["notes"]),
                         ("available", "9.9.9", "Faster folder listing"))
                j.screenshot(d, "update-available-en")
                # this build cannot replace itself here: the notice points at the releases page only
                j.expect(d.invoke("app_update_status")[1]["installSupported"], False)
                if "Download the new version from the releases page." not in section or "brew" in section:
                    raise AssertionError(f"notice of a build that cannot replace itself: {section!r}")
                both_themes(j, d, "update-available")
            j.check("the update check finds a newer version on a local signed feed", newer_version_offered)

        # A feed signed with another key is refused, whatever it offers.
        other_pub, _ = signed_feed(tempfile.mkdtemp(prefix="vlr-feed-other-", dir=work))
        with j.AppSession(j.make_home(), {"VLR_AUTOMATION_UPDATE_ORIGIN": feed.origin,
                                          "VLR_AUTOMATION_UPDATE_PUBLIC_KEY_FILE": other_pub}) as d:
            def other_key_refused():
                status, message = d.invoke("app_update_check")
                j.expect(status, "err")
                if "signature" not in message:
                    raise AssertionError(f"error: {message!r}")
            j.check("a feed signed with another key is refused", other_key_refused)

        # A feed that cannot be reached says so in the page's language, not in the native half's words.
        with socket.socket() as closed:
            closed.bind(("127.0.0.1", 0))
            nowhere = f"http://127.0.0.1:{closed.getsockname()[1]}"
        with j.AppSession(j.make_home(), {"VLR_AUTOMATION_UPDATE_ORIGIN": nowhere,
                                          "VLR_AUTOMATION_UPDATE_PUBLIC_KEY_FILE": pub}) as d:
            def unreachable_in_words():
                for lang, words in (("en", "Couldn't check for updates: No update source could be reached (tried "),
                                    ("de", "Suche nach Aktualisierungen fehlgeschlagen: Keine Update-Quelle war erreichbar (versucht: ")):
                    j.expect(d.invoke("settings_set", {"patch": {"core.language": lang}})[0], "ok")
                    replace_page(j, d, "/settings/about", "[data-testid=update-check]", "the update section")
                    click_in_view(j, d, "[data-testid=update-check]")
                    j.wait_for(lambda: d.text("[data-testid=update-error]") and d.text("[data-testid=update-error]")[0].startswith(words),
                               f"the failure in {lang} (shown: {d.text('[data-testid=update-error]')!r})")
                    both_themes(j, d, f"update-unreachable-{lang}")
            j.check("a feed that cannot be reached is told in the page's language", unreachable_in_words)
    finally:
        feed.close()
