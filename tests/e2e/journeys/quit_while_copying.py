"""The app ended while a copy, a move, a compression or an extraction runs, the ways a person or the desktop ends it: the
page's quit (the close dialog's Quit, or closing with "quit" chosen), SIGTERM (logout,
systemctl stop), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal closed). The window
goes at once and the process ends within seconds; the item under way is stopped and leaves
nothing in the destination, neither under its name nor as a hidden partial copy, and the
source stays whole (a move to another volume never removed it; no partial archive is left, and
an extraction keeps only the entries it finished). Closing the window during a
paste, with "quit" as the close behaviour, asks first and says that an operation runs; the
copy goes on while the question is open, and its Quit stops it the same clean way."""
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import look  # noqa: E402
from file_actions import CTRL, go_to, item_css, keys, pointer, relist, tasks  # noqa: E402

BIG = 1 << 30  # written, not sparse: long enough to be caught on the way


def write_big(path, size):
    block = b"\1" * (64 << 20)
    with open(path, "wb") as f:
        for _ in range(size // len(block)):
            f.write(block)


def app_pid(j, driver_pid):
    """The app the session's WebKitWebDriver started."""
    def find():
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/stat") as f:
                    ppid = int(f.read().rsplit(") ", 1)[1].split()[1])
                if ppid == driver_pid and os.readlink(f"/proc/{pid}/exe") == j.APP:
                    return int(pid)
            except OSError:
                continue
        return None
    return j.wait_for(find, "the app's process", 10)


def ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(") ", 1)[1].startswith("Z")  # ended, not yet reaped
    except FileNotFoundError:
        return True


def staged_bytes(folder, known=frozenset()):
    """The bytes of the files in the folder that were not there before."""
    total = 0
    for name in os.listdir(folder):
        if name in known:
            continue
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            total += os.path.getsize(path)
    return total


def close_during_paste(j, theme):
    home = j.make_home('{"version": 21, "values": {"core.language": "en", "core.theme": "%s",'
                       ' "core.closeBehavior": "quit"}}' % theme)
    work = os.path.join(home, "work")
    into = os.path.join(work, "into")
    os.makedirs(into)
    with open(os.path.join(work, "report.txt"), "w") as f:
        f.write("quarterly numbers\n")
    source = os.path.join(work, "big.bin")
    write_big(source, 4 * BIG)  # the question and its look take a while, the copy must outlast them
    session = j.AppSession(home)
    try:
        with session as d:
            pid = app_pid(j, session.proc.pid)
            d.execute("if (!document.querySelector('[data-testid=address-area]')) document.querySelector('[data-nav-id=navigator]')?.click()")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=address-area]')"), "the navigator")
            go_to(d, j, work)

            def asked_then_stopped():
                j.expect(d.invoke("file_ops_clipboard_set", {"paths": [source], "mode": "copy"})[0], "ok")
                relist(d, j, item_css("into"))
                pointer(d, item_css("into"), 0)
                keys(d, CTRL, "v")
                j.wait_for(lambda: staged_bytes(into) > 0, "the paste under way", 30)
                # the window's close request, as its close button sends it
                j.expect(d.invoke("plugin:window|close"), ("ok", None))
                said = j.wait_for(lambda: d.text("#close-confirm-dialog [data-testid=close-running]"), "the close question", 10)
                j.expect(said, ["1 file operation is still running. Quitting stops it; what it has done so far stays done."])
                # a look takes a while: only while enough of the copy is left to outlast it
                if os.environ.get("VLR_E2E_SHOTS") and staged_bytes(into) < BIG:
                    d.execute("document.querySelectorAll('.vlr-toast__dismiss').forEach(b => b.click())")
                    time.sleep(0.5)
                    look(j, f"close-while-copying-{theme}")
                # the question holds nothing back: the copy goes on, and the app with it
                j.expect(ended(pid), False)
                j.expect([t["status"] for t in tasks(d) if t["destDir"] == into], ["running"])
                d.execute("setTimeout(() => document.querySelector('#close-confirm-dialog [data-testid=close-quit]').click(), 50)")
                j.wait_for(lambda: ended(pid), "the app to end", 15)
                j.expect(sorted(os.listdir(into)), [])
                j.expect(os.path.getsize(source), 4 * BIG)
                d.sid = None
            j.check(f"quitting: closing the window during a paste asks, and its Quit stops the copy cleanly ({theme})",
                    asked_then_stopped)
        with j.AppSession(home) as d:
            def said_unfinished():
                # the next start tells the stopped paste as not finished, never as done
                j.expect([t["status"] for t in j.wait_for(lambda: tasks(d), "the task list's records", 10)],
                         ["interrupted"])
                j.expect(sorted(os.listdir(into)), [])
            j.check(f"quitting: the next start says the stopped paste did not finish ({theme})", said_unfinished)
    finally:
        subprocess.run(["rm", "-rf", source, into])


def run(j):
    for theme in ("light", "dark"):
        close_during_paste(j, theme)
    cases = [
        # how it ends, the command, where the source lies ("home" or the in-memory volume)
        ("the page's Quit", "file_ops_copy", "home"),
        ("SIGTERM", "file_ops_copy", "home"),
        ("SIGINT", "file_ops_move", "shm"),
        ("SIGHUP", "file_ops_copy", "home"),
        ("SIGTERM", "file_ops_move", "shm"),
        ("SIGTERM", "archive_compress_zip", "home"),
        ("SIGTERM", "archive_extract_zip", "home"),
    ]
    for how, command, where in cases:
        home = j.make_home()
        src_root = os.path.join(home, "src") if where == "home" else j_shm_dir()
        os.makedirs(src_root, exist_ok=True)
        dest = os.path.join(home, "dest")
        os.makedirs(dest)
        size = BIG if where == "home" else BIG // 2
        source = os.path.join(src_root, "big.bin")
        write_big(source, size)
        # what the command is given, the folder it writes into, and what that folder holds after
        if command == "archive_compress_zip":
            args, into, left = {"paths": [source]}, src_root, ["big.bin"]
        elif command == "archive_extract_zip":
            archive = os.path.join(src_root, "big.zip")
            subprocess.run(["zip", "-q", "-0", "-j", archive, source], check=True)
            args, into, left = {"zipPath": archive, "destDir": dest}, dest, []
        else:
            args, into, left = {"sources": [source], "destDir": dest, "taskId": "quit-case"}, dest, []
        before = sorted(os.listdir(src_root))
        session = j.AppSession(home)
        try:
            with session as d:
                pid = app_pid(j, session.proc.pid)

                def stopped_cleanly():
                    d.execute("window.__VLR__.invoke(arguments[0], arguments[1]).catch(() => {})",
                              command, json.dumps(args))
                    j.wait_for(lambda: staged_bytes(into, set(before)) > 0, "the work under way", 20)
                    if how.startswith("SIG"):
                        os.kill(pid, getattr(signal, how))
                    else:
                        # after this script has answered: the quit takes the driver's page with it
                        d.execute("setTimeout(() => window.__VLR__.invoke('app_quit', '{}').catch(() => {}), 50)")
                    asked = time.monotonic()
                    j.wait_for(lambda: ended(pid), "the app to end", 15)
                    j.expect(time.monotonic() - asked < 8, True)
                    j.expect(sorted(os.listdir(into)), left if into != src_root else before)
                    j.expect(sorted(os.listdir(src_root)), before)
                    j.expect(os.path.getsize(source), size)
                    d.sid = None  # the browsing context went with the app
                j.check(f"quitting: {how} during {command} from {where} stops it and leaves nothing half-written",
                        stopped_cleanly)
        finally:
            subprocess.run(["rm", "-rf", src_root, dest])


def j_shm_dir():
    """A folder on the in-memory volume: another device than the homes, so a move copies."""
    import tempfile
    return tempfile.mkdtemp(prefix="vlr-quit-", dir="/dev/shm")
