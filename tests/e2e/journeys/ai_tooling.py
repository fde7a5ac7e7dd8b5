"""AI tooling in the real window: an MCP entry deployed into an agent's own config file,
a skill deployed into a project workspace as a link, and a look at every AI panel."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import both_themes  # noqa: E402

PANELS = ["providers", "agents", "mcp", "skills", "harness"]


def _click(j, d, css):
    """Clicks once the element is there and takes clicks (the page may still be drawing it)."""
    j.wait_for(lambda: d.click(css) or True, f"{css} to take a click")


def _shot(j, d, name):
    """A screenshot for people to look at. The web view hands one over only once it paints a
    new frame, so a one-pixel corner mark keeps changing while the shot is taken."""
    d.execute("if (!document.getElementById('vlr-e2e-tick')) { const e = document.createElement('div');"
              " e.id = 'vlr-e2e-tick'; e.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;z-index:2147483647';"
              " document.body.append(e); let n = 0; setInterval(() => { e.style.opacity = (n++ % 2) ? '0.01' : '0.02' }, 40) }")
    j.screenshot(d, name)


def _open_section(j, d, section):
    _click(j, d, f'[data-testid="ai-section"][data-section="{section}"]')
    j.wait_for(lambda: d.execute(f"return !!document.querySelector('[data-testid=\"ai-{section}\"]')"), f"the {section} panel")


def _fill(j, d, css, text):
    """Types `text` into an empty form field. The driver's own clear sends no input event, so the
    page's model keeps the old text and the next redraw (a panel's load ending) puts it back in
    front of what is typed: the field is emptied the way typing does it, and the typed text is
    waited for."""
    def act():
        d.execute("const e = document.querySelector(arguments[0]); e.focus(); e.value = '';"
                  "e.dispatchEvent(new Event('input', {bubbles: true}))", css)
        d.s("POST", f"/element/{d.find(css)}/value", {"text": text})
    d.patiently(act)
    j.wait_for(lambda: d.execute("return document.querySelector(arguments[0]).value", css) == text, f"{text!r} in {css}")


def _enable_cursor(j, d):
    _click(j, d, '[data-nav-id="ai"]')
    j.wait_for(lambda: d.text('[data-testid="ai-shell-status"]'), "the AI view")
    _open_section(j, d, "agents")
    row = '[data-testid="ai-agent"][data-id="cursor"]'
    j.wait_for(lambda: d.text(row), "Cursor among the installed agents")
    if not d.execute(f"return document.querySelector('{row} [data-testid=\"ai-agent-enable\"]').checked"):
        _click(j, d, f'{row} [data-testid="ai-agent-enable"]')
    j.wait_for(lambda: any(t["id"] == "cursor" and t["enabled"] for t in d.invoke("ai_agent_targets_list")[1]["agentTargets"]),
               "Cursor to be enabled")


def _mcp_deploy(j, home):
    cursor_file = os.path.join(home, ".cursor", "mcp.json")
    os.makedirs(os.path.dirname(cursor_file))
    with open(cursor_file, "w") as f:
        json.dump({"theme": "dark", "mcpServers": {"other": {"command": "keep-me"}}}, f)
    with j.AppSession(home) as d:
        _enable_cursor(j, d)
        _open_section(j, d, "mcp")
        j.wait_for(lambda: d.execute("return !document.querySelector('[data-testid=\"ai-loading\"]')"), "the catalogue loaded")
        _click(j, d, '[data-testid="ai-mcp-new"]')
        _fill(j, d, '[data-testid="ai-mcp-json"]', '{"command": "uvx", "args": ["mcp-server-journal"]}')
        j.wait_for(lambda: d.execute("return document.querySelector('[data-testid=\"ai-mcp-id\"]').value") == "mcp-server-journal",
                   "the id derived from the server JSON")
        _fill(j, d, '[data-testid="ai-mcp-name"]', "Journal")
        _click(j, d, '[data-testid="ai-mcp-save"]')
        j.wait_for(lambda: d.text('[data-testid="ai-mcp-entry"].is-selected b') == ["Journal"], "the saved entry")
        _click(j, d, '[data-testid="ai-mcp-deploy-global"]')
        j.wait_for(lambda: any(t.endswith("/.cursor/mcp.json") for t in d.text('[data-testid="ai-report-written"]')),
                   "the deploy report naming Cursor's file")
        with open(cursor_file) as f:
            written = json.load(f)
        j.expect(written["mcpServers"].get("vlr__mcp-server-journal"), {"args": ["mcp-server-journal"], "command": "uvx"})
        j.expect((written["theme"], written["mcpServers"]["other"]), ("dark", {"command": "keep-me"}))
        _shot(j, d, "ai-mcp-deployed")


def _new_project_with_cursor(j, d, name, before_enabling=None):
    """Creates a project in the projects view, hands its folder to `before_enabling`, then ticks
    Cursor in its AI panel; answers the project's folder."""
    _click(j, d, '[data-nav-id="projects"]')
    j.wait_for(lambda: d.text('[data-testid="pj-card"]'), "the projects")
    d.type('[data-testid="pj-new-name"]', name)
    _click(j, d, '[data-testid="pj-create"]')
    j.wait_for(lambda: d.text('[data-testid="pj-detail"] h2') == [name], "the new project")
    listing = d.invoke("projects_workspace_list")[1]
    workspace = next(w["path"] for w in listing["workspaces"] if w["project"]["displayName"] == name)
    if before_enabling:
        before_enabling(workspace)
    agent = '[data-testid="pj-ai-agent"][data-id="cursor"] input'
    j.wait_for(lambda: d.execute(f"return !!document.querySelector('{agent}')"), "Cursor in the project AI panel")
    _click(j, d, agent)
    j.wait_for(lambda: "cursor" in d.invoke("ai_project_ai_get", {"workspacePath": workspace})[1]["enabledAgentIds"],
               "Cursor enabled for the project")
    return workspace


def _skill_deploy(j, home):
    source = os.path.join(home, "src", "journal-skill")
    os.makedirs(source)
    with open(os.path.join(source, "SKILL.md"), "w") as f:
        f.write("# Journal\n")
    os.makedirs(os.path.join(home, ".cursor", "skills"), exist_ok=True)
    with j.AppSession(home) as d:
        _enable_cursor(j, d)
        _open_section(j, d, "skills")
        _click(j, d, '[data-testid="ai-skills-tools"]')
        _click(j, d, '[data-testid="ai-skills-from-folder"]')
        d.type('[data-testid="ai-skills-source"]', source)
        _click(j, d, '[data-testid="ai-skills-import"]')
        j.wait_for(lambda: "journal-skill" in d.text('[data-testid="ai-skill"]'), "the imported skill")
        library = d.invoke("ai_skills_library_get")[1]
        entry = next(s for s in library["skills"] if s["name"] == "journal-skill")

        workspace = _new_project_with_cursor(j, d, "Atlas AI")
        row = '[data-testid="pj-ai-skill"][data-key="journal-skill"]'
        j.wait_for(lambda: d.text(row), "the skill row")
        _click(j, d, f"{row} input")
        link = os.path.join(workspace, ".cursor", "skills", "journal-skill")
        j.wait_for(lambda: os.path.islink(link), "the skill link in the workspace")
        j.expect(os.path.realpath(link), os.path.realpath(entry["path"]))
        j.wait_for(lambda: d.text(f"{row} .vlr-pai__state.is-on"), "the row marked as added")
        _shot(j, d, "ai-project-skill")
        # Unticking withdraws the link and leaves the library's copy alone.
        _click(j, d, f"{row} input")
        j.wait_for(lambda: not os.path.lexists(link), "the link removed")
        j.expect(os.path.isfile(os.path.join(entry["path"], "SKILL.md")), True)

        # The harness lays its guide into the same workspace and reports what it wrote.
        _click(j, d, '[data-nav-id="ai"]')
        _open_section(j, d, "harness")
        d.type('[data-testid="ai-harness-path"]', workspace)
        _click(j, d, '[data-testid="ai-harness-init"]')
        j.wait_for(lambda: any(t.endswith("/AGENTS.md") for t in d.text('[data-testid="ai-report-written"]')), "the harness report")
        with open(os.path.join(workspace, "AGENTS.md")) as f:
            j.expect(f.readline(), "# AGENTS.md \u2014 Atlas AI\n")
        j.expect(os.path.isdir(os.path.join(workspace, "skills")), True)
        _shot(j, d, "ai-harness-done")


def _project_refusal(j, home):
    """A project file the deploy must not touch (a comment makes it no JSON): ticking the MCP row
    names the file's fault in the panel, shows no success, and leaves the file as it was."""
    os.makedirs(os.path.join(home, ".cursor", "skills"))
    with j.AppSession(home) as d:
        _enable_cursor(j, d)
        status, _ = d.invoke("ai_mcp_catalog_upsert", {"id": None, "displayName": "Journal",
                                                       "serverJson": '{"command": "uvx", "args": ["mcp-journal"]}'})
        j.expect(status, "ok")
        d.execute("window.__toastsSeen = []; new MutationObserver((ms) => { for (const m of ms) for (const n of m.addedNodes)"
                  " window.__toastsSeen.push(n.textContent || '') }).observe(document.getElementById('vlr-toast-host'),"
                  " {childList: true, subtree: true})")
        mine = '// my own servers\n{"mcpServers": {}}\n'

        def plant(workspace):
            os.makedirs(os.path.join(workspace, ".cursor"))
            with open(os.path.join(workspace, ".cursor", "mcp.json"), "w") as f:
                f.write(mine)
        workspace = _new_project_with_cursor(j, d, "Notes AI", plant)
        row = '[data-testid="pj-ai-mcp"][data-key="journal"]'
        j.wait_for(lambda: d.text(row), "the MCP row")
        _click(j, d, f"{row} input")
        j.wait_for(lambda: any("cursor@project: Failed to parse MCP JSON: " in t for t in d.text('[data-testid="pj-ai-error"]')),
                   "the file's fault in the panel")
        j.wait_for(lambda: d.execute(f"return !document.querySelector('{row} input').disabled"), "the row settled")
        j.expect(d.execute("return window.__toastsSeen.some((t) => t.includes('Journal added to project'))"), False)
        j.expect(d.execute(f"return document.querySelector('{row} input').checked"), False)
        with open(os.path.join(workspace, ".cursor", "mcp.json")) as f:
            j.expect(f.read(), mine)
        d.execute("document.querySelector('[data-testid=\"pj-ai\"]').scrollIntoView()")
        both_themes(j, d, "ai-project-refusal")


def _panel_screenshots(j, lang):
    home = j.make_home('{"version": 21, "values": {"core.language": "%s", "core.theme": "light"}}' % lang)
    with j.AppSession(home) as d:
        _click(j, d, '[data-nav-id="ai"]')
        j.wait_for(lambda: d.text('[data-testid="ai-shell-status"]'), "the AI view")
        for section in PANELS:
            _open_section(j, d, section)
            j.wait_for(lambda: d.execute("return !document.querySelector('[data-testid=\"ai-loading\"]')"), "the panel's data")
            _shot(j, d, f"ai-{lang}-{section}")
        _click(j, d, '[data-nav-id="projects"]')
        j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=\"pj-ai\"]')"), "the project AI panel")
        d.execute("document.querySelector('[data-testid=\"pj-ai\"]').scrollIntoView()")
        _shot(j, d, f"ai-{lang}-project")


def run(j):
    j.check("ai: an MCP entry deploys into the agent's own config file and keeps its other members",
            lambda: _mcp_deploy(j, j.make_home()))
    j.check("ai: a skill imported into the library deploys into a project workspace as a link",
            lambda: _skill_deploy(j, j.make_home()))
    j.check("ai: a project's agent file the deploy must not touch is named in the panel, with no success",
            lambda: _project_refusal(j, j.make_home()))
    if os.environ.get("VLR_E2E_SHOTS"):
        for lang in ("en", "de", "ja"):
            j.check(f"ai: every panel in {lang} for the screenshots", lambda: _panel_screenshots(j, lang))
