"""The app started with its home on a volume that is full: the window still opens and lists
the home folder, both for a person who has used the app before (their documents are there)
and for a first start (no document of the app's own exists yet and none can be written),
also where no runtime folder is set (the engine's sandbox then keeps its files in the full
home's cache folder unless the app finds it another). The documents that were there are left
as they were."""
import os
import shutil
import subprocess


def fill(folder):
    """Writes into `folder` until the volume takes no more."""
    fd = os.open(os.path.join(folder, ".filler"), os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        for size in (65536, 4096, 1):
            try:
                while os.write(fd, b"\0" * size) > 0:
                    pass
            except OSError:
                pass
    finally:
        os.close(fd)


def documents(cfg):
    out = {}
    for top, _, files in os.walk(cfg):
        for name in files:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, cfg)] = f.read()
    return out


def run(j):
    for case in ("used before", "first start", "no runtime folder"):
        home = j.temp_dir("vlr-e2e-")
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "none", home]).returncode != 0:
            print(f"SKIP full volume ({case}): cannot mount here", flush=True)
            os.rmdir(home)
            return
        runtime = None
        try:
            cfg = os.path.join(home, ".config", "com.velloran.app")
            os.makedirs(cfg)
            os.makedirs(os.path.join(home, "Documents"))
            with open(os.path.join(home, "notes.txt"), "w") as f:
                f.write("kept")
            if case != "first start":
                # One start on a volume with room writes the app's documents.
                with open(os.path.join(cfg, "settings.json"), "w") as f:
                    f.write('{"version": 21, "values": {"core.language": "en", "core.theme": "light"}}')
                with j.AppSession(home) as d:
                    j.wait_for(lambda: d.invoke("work_groups_get")[0] == "ok", "the work groups")
            fill(home)
            before = documents(cfg)

            # A desktop session keeps its runtime folder on a volume of its own;
            # a start from a plain shell may have none.
            runtime = j.temp_dir("vlr-e2e-run-")
            session = j.AppSession(home, {"XDG_RUNTIME_DIR": runtime})
            if case == "no runtime folder":
                session.env.pop("XDG_RUNTIME_DIR")
            with session as d:
                def home_listed():
                    def names():
                        return d.execute("return Array.from(document.querySelectorAll('[data-testid=item-name]'))"
                                         ".map(e => e.textContent.trim())")
                    j.wait_for(lambda: {"Documents", "notes.txt"} <= set(names()),
                               f"the home folder listed (shown: {names()!r})", 40)
                    j.screenshot(d, "full-volume-" + case.replace(" ", "-"))
                j.check(f"full volume ({case}): the window opens and lists the home folder", home_listed)

            after = documents(cfg)
            j.check(f"full volume ({case}): the documents that were there are left whole",
                    lambda: j.expect({k: v for k, v in after.items() if k in before}, before))
        finally:
            subprocess.run(["umount", "-l", home])
            if runtime:
                shutil.rmtree(runtime, ignore_errors=True)
            shutil.rmtree(home, ignore_errors=True)
