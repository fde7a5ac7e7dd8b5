"""Voice input in the real window with a real microphone: a PulseAudio server of the journey's
own with a null sink whose monitor is the default source, speech played into it, and a loopback
transcription endpoint. The settings self-test and the palette's dictation each record the
speech, send it as a 16 kHz WAV with the key from the credential store, and show the text."""
import http.server
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import click_in_view, settings_section  # noqa: E402


class Stt:
    """An OpenAI-style transcription endpoint on loopback that keeps what it was sent."""

    def __init__(self, texts):
        self.texts = list(texts)
        self.uploads = []
        stt = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                stt.uploads.append({"path": self.path, "auth": self.headers.get("Authorization"), "body": body})
                out = json.dumps({"text": stt.texts.pop(0) if stt.texts else ""}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(out)))
                self.end_headers()
                self.wfile.write(out)

            def log_message(self, *a):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/v1"

    def close(self):
        self.server.shutdown()


def wav_of(upload):
    """The WAV part of a multipart upload."""
    body = upload["body"]
    start = body.find(b"RIFF")
    return body[start:] if start >= 0 else b""


def peak(path):
    out = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True).stderr
    for line in out.splitlines():
        if line.startswith("Maximum amplitude:"):
            return float(line.split(":")[1])
    return 0.0


SELFTEST_ERROR = "[data-testid=voice-block] .vlr-shortcuts__error"


def secrets_daemon(j):
    """The command line of the process that holds the Secret Service's name on the session bus."""
    try:
        out = j.gdbus("call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                      "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", "org.freedesktop.secrets")
        with open(f"/proc/{int(out.split()[1].rstrip(',)'))}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode()
    except (RuntimeError, OSError, ValueError, IndexError):
        return ""


def stop_keyring(keyring):
    """Ends the keyring that `gnome-keyring-daemon --replace` started (it prints its pid)."""
    for line in keyring.stdout.splitlines() if keyring else []:
        if line.startswith("GNOME_KEYRING_PID="):
            try:
                os.kill(int(line.split("=")[1]), signal.SIGTERM)
            except (ProcessLookupError, ValueError):
                pass


def run(j):
    if not shutil.which("pulseaudio") or not shutil.which("espeak-ng"):
        j.check("voice: PulseAudio and espeak-ng are present", lambda: j.expect(True, False))
        return
    home = j.make_home()
    runtime = tempfile.mkdtemp(prefix="vlr-pulse-")
    os.chmod(runtime, 0o700)
    penv = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=home)
    penv.pop("PULSE_SERVER", None)
    subprocess.run(["pulseaudio", "-n", "--daemonize=yes", "--exit-idle-time=-1", "--disallow-exit",
                    "--use-pid-file=yes", "-L", "module-native-protocol-unix",
                    "-L", "module-null-sink sink_name=vsink", "-L", "module-always-sink"],
                   env=penv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    subprocess.run(["pactl", "set-default-source", "vsink.monitor"], env=penv, check=True)
    # A null sink with nothing playing renders in blocks of up to two seconds, so its monitor
    # would hand a recording its first samples later than a microphone does: a stream of
    # silence asking for low latency keeps it rendering as a sound card would.
    hum = subprocess.Popen(["pacat", "--playback", "--latency-msec=20", "-d", "vsink", "/dev/zero"], env=penv,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(runtime, "pulse", "pid")) as f:
        pulse_pid = int(f.read().strip())
    speech = os.path.join(home, "speech.wav")
    subprocess.run(["espeak-ng", "-w", speech, "open the quarterly report"], check=True)
    stt = Stt(["open the quarterly report", "quarterly report"])

    def play():
        subprocess.run(["paplay", "-d", "vsink", speech], env=penv, check=True)

    keyring = None
    try:
        with j.AppSession(home, {"XDG_RUNTIME_DIR": runtime}) as d:
            # The app has read its settings, and with them the credential store: the bus started
            # a keyring on demand for it (or one an earlier journey's app left holds the name).
            # The session's own keyring, unlocked, now replaces it, as a login keyring does; the
            # running app must follow to it.
            keyring = subprocess.run(["gnome-keyring-daemon", "--replace", "--unlock", "--components=secrets"],
                                     input="pw", env=penv, capture_output=True, text=True)
            j.wait_for(lambda: "--replace" in secrets_daemon(j), "the unlocked keyring to hold the bus name")

            def configure():
                settings_section(j, d, "search")
                j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=voice-block]')"), "the voice settings")
                for field, value in (("baseUrl", stt.url), ("model", "whisper-1"), ("apiKey", "s3cret-key")):
                    d.execute("const el = document.querySelector(`[data-testid=voice-block] [data-field=${arguments[0]}]`);"
                              "el.value = arguments[1]; el.dispatchEvent(new Event('input'));", field, value)
                click_in_view(j, d, '[data-testid="voice-save"]')
                j.wait_for(lambda: any("saved" in t.lower() for t in d.text(".vlr-toast")), "the saved note")
                # the key went to the credential store, not into the settings document
                with open(os.path.join(home, ".config", "com.velloran.app", "settings.json")) as f:
                    j.expect("s3cret-key" in f.read(), False)
            j.check("voice: the endpoint, model and key are saved, the key in the credential store", configure)

            def selftest():
                click_in_view(j, d, '[data-testid="voice-test"]')
                j.wait_for(lambda: "Stop" in d.text('[data-testid="voice-test"]')[0], "the recording to start")
                time.sleep(0.7)
                play()
                if "Stop" not in d.text('[data-testid="voice-test"]')[0]:
                    raise AssertionError(f"the recording ended before it was stopped: {d.text(SELFTEST_ERROR)}")
                click_in_view(j, d, '[data-testid="voice-test"]')
                j.wait_for(lambda: d.text(".vlr-searchpanel__result") or d.text(SELFTEST_ERROR), "the self-test result", 60)
                if d.text(SELFTEST_ERROR):
                    raise AssertionError(f"the self-test failed: {d.text(SELFTEST_ERROR)}")
                j.expect(d.text(".vlr-searchpanel__result")[0].split(" · ")[0], "Recognized: open the quarterly report")
                up = stt.uploads[0]
                j.expect((up["path"], up["auth"]), ("/v1/audio/transcriptions", "Bearer s3cret-key"))
                got = os.path.join(home, "selftest.wav")
                with open(got, "wb") as f:
                    f.write(wav_of(up))
                rate = subprocess.run(["soxi", "-r", got], capture_output=True, text=True).stdout.strip()
                chans = subprocess.run(["soxi", "-c", got], capture_output=True, text=True).stdout.strip()
                j.expect((rate, chans), ("16000", "1"))
                if peak(got) < 0.05:
                    raise AssertionError(f"the upload holds silence (peak {peak(got)})")
                j.shot(d, "voice-selftest")
            j.check("voice: the settings self-test records the speech and shows its text", selftest)

            def dictation():
                d.click("[data-nav-id=navigator]")
                d.s("POST", "/actions", {"actions": [{"type": "key", "id": "kbd", "actions": [
                    {"type": "keyDown", "value": "\ue009"}, {"type": "keyDown", "value": "\ue008"},
                    {"type": "keyDown", "value": "p"}, {"type": "keyUp", "value": "p"},
                    {"type": "keyUp", "value": "\ue008"}, {"type": "keyUp", "value": "\ue009"}]}]})
                d.s("DELETE", "/actions")
                j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=palette-mic]')"), "the palette")
                d.click('[data-testid="palette-mic"]')
                j.wait_for(lambda: d.execute("return document.querySelector('[data-testid=palette-mic]').getAttribute('aria-pressed')") == "true",
                           "the palette to record")
                time.sleep(0.7)
                play()
                if d.execute("return document.querySelector('[data-testid=palette-mic]').getAttribute('aria-pressed')") != "true":
                    raise AssertionError(f"the recording ended before it was stopped: {d.text('.vlr-toast')}")
                toasts = len(d.text(".vlr-toast"))
                d.click('[data-testid="palette-mic"]')
                j.wait_for(lambda: d.execute("return document.querySelector('[data-testid=palette-input]').value") == "quarterly report"
                           or len(d.text(".vlr-toast")) > toasts, "the dictated text in the palette", 60)
                if len(d.text(".vlr-toast")) > toasts:
                    raise AssertionError(f"the dictation failed: {d.text('.vlr-toast')}")
                j.expect(len(stt.uploads), 2)
                j.shot(d, "voice-palette")
            j.check("voice: the palette's microphone puts the dictated words into the search field", dictation)
    finally:
        stt.close()
        hum.kill()
        try:
            os.kill(pulse_pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        stop_keyring(keyring)
        shutil.rmtree(runtime, ignore_errors=True)
