#!/usr/bin/env python3
"""The app's first screen as a static page: the start-up benchmark's third peer.

Starts the app through WebKitWebDriver on a home folder like the benchmark's,
waits until the start folder is listed and saves the document as it stands:
its style sheets inlined, without scripts, and without the icons drawn after
the first frame. The bare window loading this page shows what the first
screen costs the engine by itself (markup, style, layout, paint), with none
of the page's script.

A second page adds the libraries the app's page boots with (Vue, its router and
its catalogue library, their prebuilt browser files) and mounts a one-element
app with them: what loading the framework alone adds to that floor.

    snapshot.py APP OUT_HTML    (inside a display and a session bus)
"""
import os
import re
import shutil
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e"))


def first_screen(app, out, make_home):
    """Writes the static first screen, on a home folder from `make_home`, to `out`; returns
    False when it could not be taken."""
    argv, sys.argv = sys.argv, [sys.argv[0], app]  # the harness reads the app from the command line
    try:
        import journey
    finally:
        sys.argv = argv
    home = make_home()
    try:
        with journey.AppSession(home) as d:
            journey.wait_for(lambda: d.execute(
                "return document.querySelectorAll('[data-testid=nav-item]').length > 0"), "the start folder", 30)
            html = d.execute("return document.documentElement.outerHTML")
            css = d.execute("return [...document.styleSheets].map((s) => [...s.cssRules].map((r) => r.cssText)"
                            ".join('\\n')).join('\\n')")
    except Exception as e:  # noqa: BLE001  (the benchmark goes on without this peer)
        print(f"first screen: not taken ({e})", file=sys.stderr)
        return False
    finally:
        shutil.rmtree(home, ignore_errors=True)
    html = re.sub(r"<script\b.*?</script>", "", html, flags=re.S)
    html = re.sub(r"<link\b[^>]*>", "", html)
    html = re.sub(r"<img\b[^>]*\bsrc=\"(?:data|blob):[^\"]*\"[^>]*>", "", html)
    html = html.replace("</head>", f"<style>{css}</style></head>", 1)
    with open(out, "w") as f:
        f.write("<!DOCTYPE html>" + html)
    return True


LIBRARIES = ["vue/dist/vue.runtime.global.prod.js", "vue-router/dist/vue-router.global.prod.js",
             "vue-i18n/dist/vue-i18n.runtime.global.prod.js"]
ONE_ELEMENT_APP = ('Vue.createApp({ render: () => Vue.h("div", "x") })'
                   '.mount(document.body.appendChild(document.createElement("div")))')


def with_framework(static_page, out):
    """Writes `static_page` with the framework's libraries and a one-element app; False without them."""
    modules = os.path.join(here, "..", "..", "frontend", "node_modules")
    try:
        scripts = [open(os.path.join(modules, lib)).read() for lib in LIBRARIES]
        with open(static_page) as f:
            html = f.read()
    except OSError as e:
        print(f"framework page: not written ({e})", file=sys.stderr)
        return False
    tail = "".join(f"<script>{js}</script>" for js in scripts + [ONE_ELEMENT_APP])
    with open(out, "w") as f:
        f.write(html.replace("</body>", tail + "</body>", 1))
    return True


if __name__ == "__main__":
    app, out = os.path.abspath(sys.argv[1]), sys.argv[2]
    sys.argv = sys.argv[:1]  # the benchmark's module reads its own arguments
    from run import make_home
    sys.exit(0 if first_screen(app, out, make_home) else 1)
