"""The search palette's tools: with the tool-runtime pack installed and its gateway (the MCP
test server, tests/peers/mcp_server) running, the palette finds a tool by name and Enter runs
the capability that command-palette.json configures for it."""
import importlib.util
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("journey_tool_runtime_helpers", os.path.join(HERE, "tool_runtime.py"))
tr = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(tr)

OPEN_PALETTE = ("document.dispatchEvent(new KeyboardEvent('keydown', "
                "{key: 'P', code: 'KeyP', ctrlKey: true, shiftKey: true, bubbles: true}))")
ROW = '[data-testid="palette-row"][data-key="%s"]'


def run(j):
    home = j.make_home()
    tr.install_pack(home)
    cfg_dir = os.path.join(home, ".config", "com.velloran.app")
    port = tr.free_port()
    os.makedirs(os.path.join(cfg_dir, "tool-runtime"), exist_ok=True)
    with open(os.path.join(cfg_dir, "tool-runtime", "config.json"), "w") as f:
        json.dump({"baseUrl": f"http://127.0.0.1:{port}"}, f)
    with open(os.path.join(cfg_dir, "command-palette.json"), "w") as f:
        json.dump({"schemaVersion": 1, "toolActions": {
            "files": {"enter": "callCapability", "capabilityId": "stat", "arguments": {"path": "/etc/hostname"}}}}, f)
    gateway = tr.start_gateway(port)
    try:
        with j.AppSession(home, {"DORQ_HTTP_TOKEN": tr.TOKEN}) as d:
            def search(query, key):
                def opened():
                    if d.execute("return !!document.querySelector('[data-testid=palette-input]')"):
                        return True
                    d.execute(OPEN_PALETTE)
                    return False
                j.wait_for(opened, "the palette")
                j.wait_for(lambda: d.execute("return !!document.querySelector('[data-scope=tools]')"), "the tools scope")
                # empty the query the way typing does, so the palette's own copy follows before new keys come
                d.execute("const e = document.querySelector('[data-testid=palette-input]'); e.value = '';"
                          "e.dispatchEvent(new Event('input', {bubbles: true}))")
                j.wait_for(lambda: d.execute("return document.querySelector('[data-testid=palette-input]').value") == "",
                           "an empty query")
                d.type('[data-testid="palette-input"]', query)
                j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", ROW % key), f"the row {key}")

            def runs_configured_capability():
                search("s", "cap:files/stat")
                j.screenshot(d, "palette-tools-en")
                d.execute("const r = document.documentElement; window.__vlrTheme = r.getAttribute('data-theme');"
                          "r.dataset.theme = 'dark'")
                j.screenshot(d, "palette-tools-en-dark")
                d.execute("const r = document.documentElement, t = window.__vlrTheme;"
                          "if (t === null) r.removeAttribute('data-theme'); else r.dataset.theme = t")
                search("file tools", "tool:files")
                keys = d.execute("return Array.from(document.querySelectorAll('[data-testid=palette-row]'))"
                                 ".map(e => e.getAttribute('data-key'))")
                for _ in range(keys.index("tool:files")):
                    d.s("POST", f"/element/{d.find('[data-testid=palette-input]')}/value", {"text": "\ue015"})
                d.s("POST", f"/element/{d.find('[data-testid=palette-input]')}/value", {"text": "\ue007"})
                j.wait_for(lambda: "Capability executed" in " ".join(d.text(".vlr-toast")), "the toast")
                j.expect(d.execute("return location.pathname"), "/navigator")
            j.check("palette: a tool found by name runs its configured capability", runs_configured_capability)

            def capability_opens_its_page():
                search("rename", "cap:files/rename")
                d.click(ROW % "cap:files/rename")
                j.wait_for(lambda: d.execute("return !!document.querySelector('[data-capability=rename].is-active')"),
                           "the capability selected in the tool runtime")
            j.check("palette: a capability opens its page in the tool runtime", capability_opens_its_page)

            def other_language():
                j.expect(d.invoke("settings_set", {"patch": {"core.language": "de"}})[0], "ok")
                d.execute("location.reload()")
                j.wait_for(lambda: d.execute("return document.documentElement.lang === 'de' && "
                                             "!!document.querySelector('[data-nav-id=settings]')"), "the reload")
                search("s", "cap:files/stat")
                j.expect("Werkzeuge" in " ".join(d.text(".vlr-palette__chip")), True)
                j.screenshot(d, "palette-tools-de")
            j.check("palette: tools in German", other_language)
    finally:
        tr.stop_gateway(gateway)
