"""Help in the real window: the AI page's "?" opens the help view on its entry and replays its
walkthrough on the AI page (the highlight 6 px around the section list, the right arrow moves on,
Escape ends it) without counting it as done; "Got it" on a tip keeps it away after a reload,
until the onboarding progress is reset from the help view. Looked at in light and dark."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import both_themes, click_when_ready, reload_page, replace_page  # noqa: E402
from file_actions import keys  # noqa: E402

RIGHT = "\ue014"
ESCAPE = "\ue00c"
PROGRESS = "return localStorage.getItem('vlr.help.progress.v1')"


def run(j):
    home = j.make_home()
    with j.AppSession(home) as d:
        def text(css):
            return d.execute("return Array.from(document.querySelectorAll(arguments[0])).map(e => e.textContent.trim())", css)

        def progress():
            raw = d.execute(PROGRESS)
            return json.loads(raw) if raw else {"seen": [], "done": []}

        def replay_from_link():
            d.click("[data-nav-id=ai]")
            click_when_ready(j, d, ".vlr-ai .vlr-help-link")
            # the help view's entry, then the AI page with the walkthrough on its section list
            j.wait_for(lambda: d.execute("return location.pathname") == "/ai", "the AI page again")
            j.wait_for(lambda: text(".vlr-tour__step") == ["Step 1 of 2"], "the first step")
            j.expect(text(".vlr-tour__title"), ["Pick a section"])
            # the highlight follows the section list while the page settles (its status line comes later)
            frame = ("const f = document.querySelector('.vlr-tour__frame').getBoundingClientRect();"
                     "const a = document.querySelector('[data-tour=tour-ai-nav]').getBoundingClientRect();"
                     "return [Math.round(a.left - f.left), Math.round(f.right - a.right), Math.round(a.top - f.top), Math.round(f.bottom - a.bottom)]")
            j.wait_for(lambda: d.execute(frame) == [6, 6, 6, 6], "the highlight 6 px around the section list")
            both_themes(j, d, "help-tour-ai")
            keys(d, RIGHT)
            j.wait_for(lambda: text(".vlr-tour__title") == ["Read before you configure"], "the second step")
            j.expect(text(".vlr-tour__buttons button"), ["Skip", "Previous", "Finish"])
            keys(d, ESCAPE)
            j.wait_for(lambda: not text(".vlr-tour__bubble"), "the walkthrough ended")
            j.expect(progress().get("done", []), [])
        j.check("help: the AI page's help link replays its walkthrough there, which records nothing", replay_from_link)

        def tip_until_reset():
            d.click("[data-nav-id=work-groups]")
            j.wait_for(lambda: text(".vlr-hint__text") == ["Gathers the folders related to one thing"], "the work-groups tip")
            d.execute("[...document.querySelectorAll('.vlr-hint button')].find(b => b.textContent.trim() === 'Got it').click()")
            j.wait_for(lambda: "work-groups" in progress().get("seen", []), "the tip remembered")
            reload_page(j, d, "[data-nav-id=work-groups]", "the page again")
            click_when_ready(j, d, "[data-nav-id=work-groups]")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=wg-detail]')"), "the work-group detail")
            j.expect(text(".vlr-hint__text"), [])
            replace_page(j, d, "/help", "[data-action=reset]")
            click_when_ready(j, d, "[data-action=reset]")
            j.expect(text(".vlr-helpcenter__confirm strong"), ["Reset all onboarding progress?"])
            both_themes(j, d, "help-reset")
            d.click("[data-action=reset-yes]")
            j.wait_for(lambda: text("[data-testid=help-reset-done]") == ["Onboarding progress has been reset."], "the reset notice")
            j.expect(d.execute(PROGRESS), None)
            d.click("[data-nav-id=work-groups]")
            j.wait_for(lambda: text(".vlr-hint__text") == ["Gathers the folders related to one thing"], "the tip back")
        j.check("help: a dismissed tip stays away after a reload until the progress is reset", tip_until_reset)

        def rename_step_names_the_example_group():
            # the walkthrough's last step asks to rename the example group: the one the first start made
            replace_page(j, d, "/help?entry=work-groups&tour=1", ".vlr-tour__step", "the walkthrough's page")
            j.wait_for(lambda: text(".vlr-tour__step") == ["Step 1 of 4"], "the work-groups walkthrough")
            keys(d, RIGHT)
            j.wait_for(lambda: text(".vlr-tour__step") == ["Step 2 of 4"], "its second step")
            keys(d, RIGHT)
            j.wait_for(lambda: text(".vlr-tour__step") == ["Step 3 of 4"], "the step that waits for a click")
            d.click("[data-tour=tour-workgroups-group]")
            j.wait_for(lambda: text(".vlr-tour__step") == ["Step 4 of 4"], "the rename step")
            body = text(".vlr-tour__body")[0]
            named = body.split('"')[1] if body.count('"') == 2 else None
            groups = text("[data-testid=wg-card-name]")
            if named is None or named not in groups:
                raise AssertionError(f"the step names {named!r}; the work groups are {groups!r}")
            # the highlight follows the title once it names the group just chosen
            j.wait_for(lambda: d.execute(
                "const a = document.querySelector('[data-tour=tour-workgroups-rename]').getBoundingClientRect();"
                "const f = document.querySelector('.vlr-tour__frame').getBoundingClientRect();"
                "return Math.round(f.width - a.width) === 12"), "the highlight around the group's title")
            both_themes(j, d, "help-tour-rename")
            keys(d, ESCAPE)
        j.check("help: the work-groups walkthrough asks to rename the example group that exists", rename_step_names_the_example_group)
