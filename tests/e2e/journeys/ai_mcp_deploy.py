"""AI tooling in the real app: a catalogue entry deployed into an agent's MCP file that
lives in the journey's own home, then withdrawn, all through the page's command bridge."""
import json
import os


def run(j):
    home = j.make_home()
    claude = os.path.join(home, ".claude.json")
    with open(claude, "w") as f:
        f.write('{"theme": "dark", "mcpServers": {"mine": {"command": "x"}}}')

    with j.AppSession(home) as d:
        def call(name, args=None):
            status, value = d.invoke(name, args)
            j.expect(status, "ok")
            return value

        def add_entry():
            doc = call("ai_mcp_catalog_upsert", {"id": None, "displayName": "Local Files",
                                                 "serverJson": '{"command": "files-mcp", "args": ["--root", "~"]}'})
            j.expect([e["id"] for e in doc["mcpCatalog"]], ["local-files"])
            j.expect(len(doc["agentTargets"]), 58)

        def deploy():
            call("ai_agent_targets_set_enabled", {"id": "claude-code", "enabled": True})
            report = call("ai_mcp_deploy", {"entryId": "local-files", "projectWorkspace": None})
            j.expect(report, {"entryId": "local-files", "written": [claude], "skipped": []})
            with open(claude) as f:
                on_disk = json.load(f)
            j.expect(on_disk["theme"], "dark")
            j.expect(sorted(on_disk["mcpServers"]), ["mine", "vlr__local-files"])
            j.expect(on_disk["mcpServers"]["vlr__local-files"], {"args": ["--root", "~"], "command": "files-mcp"})

        def undeploy():
            report = call("ai_mcp_undeploy", {"entryId": "local-files", "projectWorkspace": None})
            j.expect(report["written"], [claude])
            with open(claude) as f:
                text = f.read()
            j.expect(text, '{\n  "mcpServers": {\n    "mine": {\n      "command": "x"\n    }\n  },\n  "theme": "dark"\n}')

        j.check("ai: add an MCP catalogue entry", add_entry)
        j.check("ai: deploy it into an agent's file in the home folder", deploy)
        j.check("ai: undeploy it again", undeploy)
