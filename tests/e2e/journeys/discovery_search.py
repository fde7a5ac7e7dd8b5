"""System-wide search in the real window: a private locate database built over a fixture
tree, a search by name in the search settings' probe, and the hit's folder opened in the
navigator."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import both_themes, click_in_view, context_click, double_click, settings_section  # noqa: E402




def run(j):
    home = j.make_home()
    tree = os.path.join(home, "fixture-tree")
    folder = os.path.join(tree, "Accounts", "2026")
    os.makedirs(folder)
    target = os.path.join(folder, "quarterly-ledger-7731.ods")
    with open(target, "w") as f:
        f.write("ledger")
    os.makedirs(os.path.join(tree, "Elsewhere"))
    with open(os.path.join(tree, "Elsewhere", "notes.txt"), "w") as f:
        f.write("n")
    db = os.path.join(home, "files.db")
    subprocess.run(["updatedb", "-l", "0", "-U", tree, "-o", db], check=True, capture_output=True, timeout=60)

    with j.AppSession(home, {"VLR_LOCATE_DATABASE": db}) as d:
        def engine_ready():
            status, answer = d.invoke("discovery_status")
            j.expect(status, "ok")
            j.expect(answer["everythingAvailable"], True)
            settings_section(j, d, "search")
            j.wait_for(lambda: d.execute("return location.pathname") == "/settings/discovery", "the search section")
            text = j.wait_for(lambda: d.execute(
                "const e = document.querySelector('[data-testid=discovery-primary-status]');"
                "return e && e.innerText"), "the engine status")
            j.expect(text, "Connected and ready")
            detail = d.text("[data-testid=discovery-detail]")[0]
            if "locate index available" not in detail:
                raise AssertionError(f"detail: {detail!r}")
        j.check("the search probe shows the locate engine ready with its detail", engine_ready)

        def search_and_open():
            d.type("[data-testid=discovery-query]", "ledger-7731")
            click_in_view(j, d, "[data-testid=discovery-search]")
            j.wait_for(lambda: d.text("[data-testid=discovery-summary]") == ["1 shown · 1 total · locate"],
                       "one hit from the private database")
            j.expect(d.execute("return [...document.querySelectorAll('[data-testid=discovery-hit]')]"
                               ".map(e => e.dataset.path)"), [target])
            j.screenshot(d, "discovery-probe-en")
            double_click(d, "[data-testid=discovery-hit]")
            j.wait_for(lambda: d.execute("return location.pathname") == "/navigator", "the navigator")
            j.wait_for(lambda: d.execute(
                "return [...document.querySelectorAll('[data-testid=nav-item].is-selected')].map(e => e.dataset.path)")
                == [target], "the file selected in its folder")
            crumbs = d.text("[data-testid=crumb]")
            if crumbs[-2:] != ["Accounts", "2026"]:
                raise AssertionError(f"crumbs: {crumbs!r}")
        j.check("a search by name finds the fixture file and opens its folder in the navigator", search_and_open)

        def hit_menu():
            settings_section(j, d, "search")
            j.wait_for(lambda: d.execute("return location.pathname") == "/settings/discovery", "the search section")
            d.type("[data-testid=discovery-query]", "ledger-7731")
            click_in_view(j, d, "[data-testid=discovery-search]")
            j.wait_for(lambda: len(d.text("[data-testid=discovery-hit]")) == 1, "the hit again")
            context_click(d, "[data-testid=discovery-hit]")
            j.wait_for(lambda: d.execute("return !!document.querySelector('.vlr-ctx [data-menu-id=favorite]')"),
                       "the item menu of the hit")
            both_themes(j, d, "discovery-hit-menu")
            # one menu, not one per page that can show it
            j.expect(d.execute("return document.querySelectorAll('.vlr-ctx').length"), 1)
            d.click(".vlr-ctx [data-menu-id=favorite]")

            def favorites():
                status, answer = d.invoke("favorites_get")
                j.expect(status, "ok")
                return [f["path"] for f in answer.get("favorites", [])]
            j.wait_for(lambda: target in favorites(), "the hit among the favorites")
            j.expect(d.execute("return location.pathname"), "/settings/discovery")
            # its notice says so, and goes by itself
            j.wait_for(lambda: d.execute("return [...document.querySelectorAll('.vlr-toast__text')].map(e => e.textContent.trim())")
                       == ["Added to favorites"], "the notice")
            j.wait_for(lambda: not d.execute("return document.querySelectorAll('.vlr-toast').length"), "the notice gone", 20)
        j.check("a context click on a hit gives its item menu, whose items act on the hit", hit_menu)

        def hit_rename():
            # Rename from a hit's menu shows the hit in the navigator, selected in its folder, and
            # renames that file on disk, not one of the navigator's own folder
            settings_section(j, d, "search")
            d.type("[data-testid=discovery-query]", "ledger-7731")
            click_in_view(j, d, "[data-testid=discovery-search]")
            j.wait_for(lambda: len(d.text("[data-testid=discovery-hit]")) == 1, "the hit again")
            context_click(d, "[data-testid=discovery-hit]")
            j.wait_for(lambda: d.execute("return !!document.querySelector('.vlr-ctx [data-menu-id=rename]')"), "the item menu")
            d.click(".vlr-ctx [data-menu-id=rename]")
            j.wait_for(lambda: d.execute("return location.pathname") == "/navigator", "the navigator")
            j.wait_for(lambda: d.execute("return document.querySelector('[data-testid=rename-input]')?.value") == os.path.basename(target),
                       "the hit's name in the rename field")
            d.execute("const i = document.querySelector('[data-testid=rename-input]'); i.value = 'ledger-renamed.ods';"
                      "i.dispatchEvent(new Event('input', { bubbles: true }));"
                      "i.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))")
            renamed = os.path.join(folder, "ledger-renamed.ods")
            j.wait_for(lambda: os.path.exists(renamed) and not os.path.exists(target), "the hit renamed on disk")
            # the file is renamed before its answer reaches the page: its notice comes, then goes
            j.wait_for(lambda: "Renamed" in d.execute("return [...document.querySelectorAll('.vlr-toast__text')].map(e => e.textContent.trim())"),
                       "the rename's notice")
            os.rename(renamed, target)
            j.wait_for(lambda: not d.execute("return document.querySelectorAll('.vlr-toast').length"), "the notice gone", 20)
        j.check("Rename from a hit's menu renames that file, shown in its folder in the navigator", hit_rename)

        def excluded():
            settings_section(j, d, "search")
            d.type("[data-testid=discovery-blacklist]", folder)
            click_in_view(j, d, "[data-testid=discovery-blacklist-save]")
            j.wait_for(lambda: d.text("[data-testid=discovery-blacklist-count]") == ["1 folder"], "the saved exclusion")
            d.type("[data-testid=discovery-query]", "ledger-7731")
            click_in_view(j, d, "[data-testid=discovery-search]")
            j.wait_for(lambda: d.text("[data-testid=discovery-summary]") == ["No results (locate · 1 total)."],
                       "the excluded hit left out")
        j.check("an excluded folder keeps its files out of the results", excluded)
