"""The app started on a home that is not as expected: a home folder whose name ends with a blank
or is not UTF-8, a ~/.config that is a file. Each time the window opens and lists the home
folder itself, what the person kept there is left as it was, and nothing is written into the
folder the app was started from."""
import os
import shutil


def snapshot(home):
    """The person's own files: everything but the app's and the engine's folders."""
    out = {}
    for top, dirs, files in os.walk(home):
        if top == home:
            dirs[:] = [d for d in dirs if d not in (".cache", ".config", ".local")]
        for name in files:
            path = os.path.join(top, name)
            if name != "driver.log" and not os.path.islink(path):
                with open(path, "rb") as f:
                    out[os.path.relpath(path, home)] = f.read()
    return out


def config_is_a_file(home):
    with open(os.path.join(home, ".config"), "w") as f:
        f.write("a file of the person's, where a folder was expected")


def normal_config(home):
    cfg = os.path.join(home, ".config", "com.velloran.app")
    os.makedirs(cfg)
    with open(os.path.join(cfg, "settings.json"), "w") as f:
        f.write('{"version": 21, "values": {"core.language": "en", "core.theme": "light"}}')


CASES = [
    # what, the home's name from a fresh one, how its configuration is laid out
    ("a home whose name ends with a blank", lambda base: base + " ", normal_config),
    ("a home whose name is not UTF-8", lambda base: os.fsencode(base) + b"\xff", normal_config),
    ("a ~/.config that is a file", lambda base: base, config_is_a_file),
]


def run(j):
    for what, named, layout in CASES:
        base = j.temp_dir("vlr-e2e-")
        home = named(base)
        if home != base:
            os.rename(base, home)
        home = os.fsdecode(home)
        started_from = j.temp_dir("vlr-e2e-cwd-")
        try:
            os.makedirs(os.path.join(home, "Documents"))
            with open(os.path.join(home, "notes.txt"), "w") as f:
                f.write("kept")
            layout(home)
            before = snapshot(home)

            here = os.getcwd()

            def opens():
                # the driver, and the app it starts, run in the folder it was started from
                os.chdir(started_from)
                try:
                    with j.AppSession(home) as d:
                        os.chdir(here)
                        listed(d)
                finally:
                    os.chdir(here)

            def listed(d):
                def names():
                    return d.execute("return Array.from(document.querySelectorAll('[data-testid=item-name]'))"
                                     ".map(e => e.textContent.trim())")
                j.wait_for(lambda: {"Documents", "notes.txt"} <= set(names()),
                           f"the home folder listed (shown: {names()!r})", 40)
                j.screenshot(d, "unusual-home-" + str(CASES.index((what, named, layout))))
            j.check(f"{what}: the window opens and lists the home folder", opens)
            j.check(f"{what}: what was kept in the home is left whole",
                    lambda: j.expect(snapshot(home), before))
            j.check(f"{what}: nothing is written into the folder the app was started from",
                    lambda: j.expect(os.listdir(started_from), []))
        finally:
            shutil.rmtree(home, ignore_errors=True)
            shutil.rmtree(started_from, ignore_errors=True)
