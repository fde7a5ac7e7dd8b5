"""Tool runtime and knowledge views against real loopback peers: the MCP test server
(tests/peers/mcp_server, the official TypeScript SDK over Streamable HTTP) as the tool
gateway of an installed dorq.tool-runtime pack, and a scripted knowledge service, which a last
step stops, as it does the gateway, to see each view say so in the page's language (looked at in
light and dark)."""
import http.server
import json
import os
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from _views import both_themes, reload_page  # noqa: E402
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
SERVER = os.path.join(ROOT, "tests", "peers", "mcp_server", "server.mjs")
TOKEN = "e2e-gateway-token"
DOC = "# Deploy notes\n\nThe database password is [REDACTED:db_pass:0123abcd].\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def install_pack(home):
    """The tool-runtime pack, installed and enabled, whose gateway sidecar is the test server."""
    packs = os.path.join(home, ".config", "com.velloran.app", "feature-packs")
    folder = os.path.join(packs, "dorq.tool-runtime")
    os.makedirs(folder)
    manifest = {
        "id": "dorq.tool-runtime", "name": "Tool Runtime", "version": "1.0.0", "apiVersion": "feature-pack.1",
        "permissions": ["spawnSidecar"],
        "gatewayCompat": {"minVersion": "1.0.0", "maxVersion": "1.9.9"},
        "contributions": {
            "sidecars": [{"id": "dorq-tool-manager", "command": "node", "args": [SERVER],
                          "runtime": "self", "portEnv": "DORQ_HTTP_PORT"}],
            "extensionsSections": [
                {"id": "tool-runtime", "labelKey": "extensions.cap.toolRuntime.name", "entry": "builtin:tool-runtime"},
                {"id": "knowledge", "labelKey": "extensions.cap.knowledge.name", "entry": "builtin:knowledge"}],
        },
    }
    with open(os.path.join(folder, "pack.json"), "w") as f:
        json.dump(manifest, f)
    with open(os.path.join(packs, "state.json"), "w") as f:
        json.dump({"enabled": {"dorq.tool-runtime": True}}, f)
    return folder


def start_gateway(port):
    """The MCP test server as the tool gateway on `port`, once it listens."""
    gateway = subprocess.Popen(["node", SERVER], env=dict(os.environ, MCP_TEST_TOKEN=TOKEN, DORQ_HTTP_PORT=str(port)),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    gateway.stdout.readline()  # "listening <port>"
    return gateway


def stop_gateway(gateway):
    gateway.terminate()
    try:
        gateway.wait(10)
    except subprocess.TimeoutExpired:
        gateway.kill()


def knowledge_service():
    """A scripted knowledge service: health, search, one document and a vault."""
    state = {"open": False}

    class Service(http.server.BaseHTTPRequestHandler):
        def answer(self, status, body):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):  # noqa: N802
            if self.path == "/health":
                self.answer(200, {"vault": {"configured": True}, "index": {"configured": True, "root": "/srv/notes"}})
            else:
                self.answer(404, {"code": "not_found", "reason": self.path})

        def do_POST(self):  # noqa: N802
            length = int(self.headers.get("Content-Length") or 0)
            body = json.loads(self.rfile.read(length) or b"{}")
            window = {"active": state["open"], "expiresAt": "2030-01-01T00:00:00Z" if state["open"] else None}
            if self.path == "/search":
                self.answer(200, {"hits": [{"path": "ops/deploy.md", "title": "Deploy notes", "line": 3, "lines": "3",
                                            "score": 1.5, "snippet": "The database password is [REDACTED:db_pass:0123abcd]."}],
                                  "total": 1, "mode": "bm25", "root": "/srv/notes", "q": body.get("query")})
            elif self.path == "/doc":
                self.answer(200, {"ok": True, "path": body.get("path"), "root": "/srv/notes", "content": DOC})
            elif self.path in ("/vault/status", "/vault/lock", "/vault/unlock"):
                if self.path != "/vault/status":
                    state["open"] = self.path == "/vault/unlock"
                    window["active"] = state["open"]
                    window["expiresAt"] = "2030-01-01T00:00:00Z" if state["open"] else None
                self.answer(200, {"ok": True, "window": window, "mapExists": True})
            elif self.path == "/vault/reveal":
                if not state["open"]:
                    self.answer(403, {"code": "vault_locked", "reason": "unlock the vault first"})
                else:
                    self.answer(200, {"name": "db", "label": "db_pass", "value": "hunter2", "masked": "h*****2"})
            else:
                self.answer(404, {"code": "not_found", "reason": self.path})

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run(j):
    home = j.make_home()
    install_pack(home)
    port = free_port()
    cfg = os.path.join(home, ".config", "com.velloran.app", "tool-runtime", "config.json")
    os.makedirs(os.path.dirname(cfg), exist_ok=True)
    with open(cfg, "w") as f:
        json.dump({"baseUrl": f"http://127.0.0.1:{port}"}, f)
    gateway = start_gateway(port)
    knowledge = knowledge_service()
    env = {"DORQ_HTTP_TOKEN": TOKEN,
           "VLR_KNOWLEDGE_SERVICE_URL": f"http://127.0.0.1:{knowledge.server_address[1]}"}
    click = "const e = document.querySelector(arguments[0]); if (e) e.click(); return !!e"
    try:
        with j.AppSession(home, env) as d:
            def commands():
                ok, tools = d.invoke("tool_runtime_list_tools")
                j.expect((ok, [t["id"] for t in tools["tools"]]), ("ok", ["files", "notes"]))
                ok, res = d.invoke("tool_runtime_call_capability", {
                    "toolId": "files", "capabilityId": "stat", "arguments": {"path": "/tmp/x"}, "execute": True})
                j.expect((ok, res["capability"], res["arguments"]), ("ok", "stat", {"path": "/tmp/x"}))
            j.check("tool runtime: the gateway's tools are listed and one is called", commands)

            def view_runs_a_capability():
                j.wait_for(lambda: d.execute(click, '[data-nav-id="extensions"]'), "the extensions item")
                j.wait_for(lambda: d.execute(click, '[data-section="tool-runtime"]'), "the tool-runtime section")
                j.wait_for(lambda: "1.3.0" in " ".join(d.text('[data-testid="gateway-status"]')), "the gateway status")
                j.wait_for(lambda: d.execute(click, '[data-tool="files"]'), "the files tool")
                j.wait_for(lambda: d.execute(click, '[data-capability="rename"]'), "the rename capability")
                d.type('[data-field="path"] input', "/tmp/a.txt")
                d.type('[data-field="newName"] input', "b.txt")
                d.click('[data-testid="capability-run"]')
                j.wait_for(lambda: d.text('[data-testid="capability-preview"]'), "the preview")
                preview = json.loads(d.text('[data-testid="capability-preview"]')[0])
                j.expect((preview["executed"], preview["arguments"]["newName"]), (False, "b.txt"))
                d.click('[data-testid="capability-confirm"]')
                j.wait_for(lambda: d.text('[data-testid="capability-result"]'), "the result")
                result = json.loads(d.text('[data-testid="capability-result"]')[0])
                j.expect((result["executed"], result["arguments"]["path"]), (True, "/tmp/a.txt"))
                j.screenshot(d, "tool-runtime-en")
            j.check("tool runtime view: tools, capability form, preview and execution", view_runs_a_capability)

            def knowledge_view():
                j.wait_for(lambda: d.execute(click, '[data-section="knowledge"]'), "the knowledge section")
                j.wait_for(lambda: "/srv/notes" in " ".join(d.text('[data-view="KnowledgeView"]')), "the index root")
                d.type('[data-testid="knowledge-query"]', "password")
                d.click('[data-testid="knowledge-search-run"]')
                j.wait_for(lambda: d.execute(click, '[data-hit="ops/deploy.md"]'), "the hit")
                j.wait_for(lambda: d.text('[data-testid="knowledge-doc"]'), "the document")
                ok, status = d.invoke("knowledge_service_unlock", {"confirm": True, "ttl": 60})
                j.expect((ok, status["window"]["active"]), ("ok", True))
                d.execute(click, '[data-testid="vault-refresh"]')
                j.wait_for(lambda: "2030" in " ".join(d.text('[data-testid="vault-state"]')), "the open vault window")
                d.execute(click, '[data-marker="[REDACTED:db_pass:0123abcd]"] button')
                j.wait_for(lambda: "hunter2" in " ".join(d.text('[data-testid="vault-revealed"]')), "the revealed value")
                j.screenshot(d, "knowledge-en")
                d.click('[data-testid="vault-lock"]')
                j.wait_for(lambda: not d.text('[data-testid="vault-revealed"]'), "the value hidden after locking")
            j.check("knowledge view: status, search, document and vault", knowledge_view)

            def other_language():
                j.expect(d.invoke("settings_set", {"patch": {"core.language": "zh-CN"}})[0], "ok")
                reload_page(j, d, "[data-nav-id=settings]", "the reload")
                j.wait_for(lambda: d.execute(click, '[data-nav-id="extensions"]'), "the extensions item")
                j.wait_for(lambda: d.execute(click, '[data-section="tool-runtime"]'), "the tool-runtime section")
                j.wait_for(lambda: d.execute(click, '[data-tool="files"]'), "the files tool")
                j.wait_for(lambda: d.execute(click, '[data-capability="stat"]'), "the stat capability")
                d.type('[data-field="path"] input', "/etc/hostname")
                d.click('[data-testid="capability-run"]')
                j.wait_for(lambda: d.text('[data-testid="capability-result"]'), "the result")
                j.expect("网关已连接" in " ".join(d.text('[data-testid="gateway-status"]')), True)
                j.screenshot(d, "tool-runtime-zh-CN")
                j.wait_for(lambda: d.execute(click, '[data-section="knowledge"]'), "the knowledge section")
                j.wait_for(lambda: "服务已连接" in " ".join(d.text('[data-testid="knowledge-status"]')), "the status")
                j.screenshot(d, "knowledge-zh-CN")
            j.check("tool runtime and knowledge views in Chinese", other_language)

            def knowledge_gone():
                # the service stops answering: the banner says so in the page's words, the
                # native half's English only in its tooltip
                knowledge.shutdown()
                knowledge.server_close()
                d.click('[data-testid="knowledge-refresh"]')
                offline = '[data-testid="knowledge-offline"]'
                j.wait_for(lambda: d.text(offline) == ["服务未连接：其地址上没有任何响应"], f"the offline banner (shows {d.text(offline)!r})", 10)
                j.expect(d.execute("return document.querySelector(arguments[0]).title", offline)
                         .startswith("knowledge service health failed (http://127.0.0.1:"), True)
                j.expect([w for w in ("knowledge service", "health", "connect", "knowledgePage.")
                          if w in " ".join(d.text('[data-testid="knowledge-status"]'))], [])
                both_themes(j, d, "knowledge-offline-zh-CN")
            j.check("knowledge view: a service that stopped answering is said in the page's language", knowledge_gone)

            def gateway_gone():
                # the same for the tool gateway: the page's words, its English only in the tooltip
                stop_gateway(gateway)
                j.wait_for(lambda: d.execute(click, '[data-section="tool-runtime"]'), "the tool-runtime section")
                j.wait_for(lambda: d.execute(click, '[data-testid="gateway-refresh"]'), "the gateway's refresh")
                down = '[data-testid="gateway-unreachable"]'
                j.wait_for(lambda: d.text(down) == ["网关未连接：其地址上没有任何响应"], f"the unreachable banner (shows {d.text(down)!r})", 10)
                j.expect(d.execute("return document.querySelector(arguments[0]).title", down)
                         .startswith("tool-runtime gateway request failed (http://127.0.0.1:"), True)
                j.expect([w for w in ("tool-runtime", "request failed", "connect", "toolRuntime.")
                          if w in " ".join(d.text('[data-testid="gateway-status"]'))], [])
                both_themes(j, d, "tool-runtime-unreachable-zh-CN")
            j.check("tool runtime view: a gateway that stopped answering is said in the page's language", gateway_gone)
    finally:
        stop_gateway(gateway)
        knowledge.shutdown()
