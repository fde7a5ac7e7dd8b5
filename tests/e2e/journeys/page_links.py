"""Links and forms that outside text might bring into the page, clicked in the real window:
the window's own page stays the document it is, wherever the link points (the page's own
address, another of its routes, an SVG link, an image map, a form), and the page's own
controls still move between its views."""
import time

# Each case: the markup put into the page and the element clicked in it.
CASES = [
    ("a link to one of the page's routes", '<a id="x" href="/settings/about">x</a>', "#x"),
    ("a link to the page's own address", '<a id="x" href="vlr://localhost/">x</a>', "#x"),
    ("an SVG link", '<svg width="60" height="20"><a id="x" href="/settings/about"><rect width="60" height="20"/></a></svg>', "#x rect"),
    ("an image map", '<img id="m" usemap="#mm" width="60" height="40" '
     'src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==">'
     '<map name="mm"><area shape="rect" coords="0,0,60,40" href="/settings/about"></map>', "#m"),
    ("a form", '<form action="/settings/about" method="get"><button id="x">go</button></form>', "#x"),
]


def run(j):
    home = j.make_home()
    with j.AppSession(home) as d:
        for name, markup, target in CASES:
            def stays(markup=markup, target=target):
                before = d.execute("return location.pathname")
                d.execute("window.__sameDocument = true; const box = document.createElement('div');"
                          "box.id = 'outside-markup'; box.style.cssText = 'position:fixed;left:300px;top:300px;z-index:99999;background:#fff';"
                          "box.innerHTML = arguments[0]; document.body.appendChild(box)", markup)
                d.click(f"#outside-markup {target}")
                time.sleep(1.0)
                now = d.execute("return [location.pathname, window.__sameDocument === true]")
                d.execute("document.getElementById('outside-markup')?.remove()")
                j.expect(now, [before, True])
            j.check(f"the window's page stays put when {name} in it is clicked", stays)

        def own_controls():
            d.execute("window.__sameDocument = true")
            d.click('[data-nav-id="settings"]')
            j.wait_for(lambda: d.execute("return location.pathname").startswith("/settings"), "the settings view")
            j.expect(d.execute("return window.__sameDocument === true"), True)
        j.check("the page's own side navigation still moves between its views", own_controls)
