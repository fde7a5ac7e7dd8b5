"""The projects view in the real window: a click on a project makes it the active one and
switches the navigator to its work group; a member opens in the navigator; the settings
show the Projects Root's default folder (asked of the desktop shell's path service); the
question about notes edited elsewhere is looked at in French and Simplified and Traditional
Chinese, light and dark."""
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import CLICK, both_themes, click_in_view, look, replace_page  # noqa: E402


# The question's title in each language looked at.
CHANGED = {"fr": "CONTEXT modifié ailleurs", "zh-CN": "CONTEXT 已在别处更改", "zh-TW": "CONTEXT 已在別處變更"}
# Texts of the dialog that do not fit the box they are drawn in.
CLIPPED = ("return [...document.querySelectorAll('.vlr-dialog *')].filter(e => e.children.length === 0"
           " && e.innerText && (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1)"
           " && getComputedStyle(e).overflow !== 'visible').map(e => e.innerText)")


def notes_question(j, d, slug, notes, typed):
    """Types notes for the project, edits them on disk meanwhile and saves: the question comes."""
    card = f"[data-testid=pj-card][data-slug='{slug}']"
    replace_page(j, d, "/projects", card)
    j.wait_for(lambda: d.execute(CLICK, card), "the project card")
    field = "[data-testid=pj-context]"
    j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", field), "the notes field")
    d.execute("const t = document.querySelector(arguments[0]); t.value = arguments[1];"
              " t.dispatchEvent(new Event('input'))", field, typed)
    with open(notes, "w") as f:
        f.write("# Atlas\nedited in an editor\n")
    d.click("[data-testid=pj-context-save]")


def run(j):
    home = j.make_home()
    member = os.path.join(home, "atlas-notes")
    os.makedirs(member)
    with open(os.path.join(member, "plan.md"), "w") as f:
        f.write("plan\n")
    with j.AppSession(home) as d:
        def activate_and_open():
            ok, group = d.invoke("work_groups_create", {"name": "Atlas group", "liveOpenState": None})
            j.expect(ok, "ok")
            group_id = group["document"]["activeWorkGroupId"]
            ok, made = d.invoke("projects_workspace_create", {"displayName": "Atlas"})
            j.expect(ok, "ok")
            slug = made["project"]["slug"]
            j.expect(d.invoke("projects_workspace_bind_work_group", {"slug": slug, "workGroupId": group_id})[0], "ok")
            j.expect(d.invoke("projects_workspace_member_add", {"slug": slug, "targetPath": member})[0], "ok")
            # back to the default group, so that the click has something to switch
            ok, doc = d.invoke("work_groups_get")
            default = next(g["id"] for g in doc["workGroups"] if g.get("isDefault"))
            j.expect(d.invoke("work_groups_silent_switch", {"targetWorkGroupId": default, "liveOpenState": None})[0], "ok")
            card = f"[data-testid=pj-card][data-slug='{slug}']"
            replace_page(j, d, "/projects", card, "the project card")
            j.wait_for(lambda: "1 member · Work Group linked" in " ".join(d.text(card + " [data-testid=pj-card-summary]")),
                       "the card's summary")
            click_in_view(j, d, card)
            j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", card + " [data-testid=pj-active]"),
                       "the project marked active")
            j.wait_for(lambda: d.invoke("work_groups_get")[1]["activeWorkGroupId"] == group_id, "the bound group active")
            j.wait_for(lambda: d.execute(CLICK, "[data-testid=pj-member] b"), "the member card")
            j.wait_for(lambda: d.execute(
                "return !!document.querySelector('[data-testid=nav-item][data-path=\"' + arguments[0] + '\"]')",
                os.path.join(member, "plan.md")), "the member's folder in the navigator")
            look(j, "projects-navigator")
        j.check("projects view: a click activates the project and its work group; a member opens in the navigator",
                activate_and_open)

        def notes_edited_elsewhere():
            ok, listing = d.invoke("projects_workspace_list")
            j.expect(ok, "ok")
            ws = next(w for w in listing["workspaces"] if w["project"]["displayName"] == "Atlas")
            notes = os.path.join(ws["path"], "CONTEXT.md")
            card = f"[data-testid=pj-card][data-slug='{ws['project']['slug']}']"
            replace_page(j, d, "/projects", card)
            j.wait_for(lambda: d.execute(CLICK, card), "the project card")
            field = "[data-testid=pj-context]"
            j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", field), "the notes field")
            d.execute("const t = document.querySelector(arguments[0]); t.value = arguments[1];"
                      " t.dispatchEvent(new Event('input'))", field, "# Atlas\ntyped in the window\n")
            # meanwhile the notes are edited in an editor
            with open(notes, "w") as f:
                f.write("# Atlas\nedited in an editor\n")
            d.click("[data-testid=pj-context-save]")
            dialog = "#vlr-dialog-root .vlr-dialog, .vlr-dialog"
            j.wait_for(lambda: "CONTEXT changed elsewhere" in " ".join(d.text(dialog)), "the question about the edit")
            j.screenshot(d, "projects-notes-changed")
            d.execute("document.documentElement.dataset.theme = 'dark'")
            j.screenshot(d, "projects-notes-changed-dark")
            d.execute("document.documentElement.dataset.theme = 'light'")
            with open(notes) as f:
                j.expect(f.read(), "# Atlas\nedited in an editor\n")
            j.wait_for(lambda: d.execute(
                "const b = [...document.querySelectorAll('.vlr-dialog button')].find((x) => x.textContent.trim() === 'Replace');"
                " if (b) b.click(); return !!b"), "the Replace button")
            def replaced():
                with open(notes) as f:
                    return f.read() == "# Atlas\ntyped in the window\n"
            j.wait_for(replaced, "the typed notes on disk")
        j.check("projects view: notes edited in an editor since they were loaded are replaced only when asked",
                notes_edited_elsewhere)

        def title_menu_and_blank_name():
            d.execute("window.__vlrOldPage = true; location.replace('/projects')")
            ok, listing = d.invoke("projects_workspace_list")
            atlas = next(w for w in listing["workspaces"] if w["project"]["displayName"] == "Atlas")
            card = f"[data-testid=pj-card][data-slug='{atlas['project']['slug']}']"
            j.wait_for(lambda: d.execute("return !window.__vlrOldPage && !!document.querySelector(arguments[0])", card),
                       "the projects view loaded again")
            j.wait_for(lambda: d.execute(CLICK, card), "the project card")
            j.wait_for(lambda: d.text("[data-testid=pj-detail] h2") == ["Atlas"], "Atlas selected")
            d.click("[data-testid=pj-detail-more]")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=pj-detail-menu]')"), "the title menu")
            both_themes(j, d, "projects-title-menu")
            d.click("[data-testid=pj-copy]")
            toast = 'Copied Project as "Atlas (copy)" (Work Group "Atlas group (copy)")'
            j.wait_for(lambda: toast in " ".join(d.text(".vlr-toast")), "the copy's toast naming its work group")

            def active_name():
                ok, l = d.invoke("projects_workspace_list")
                return next((w["project"]["displayName"] for w in l["workspaces"] if w["project"]["slug"] == l.get("activeSlug")), None)
            # the copy is the active project, and its copied work group the navigator's
            j.wait_for(lambda: active_name() == "Atlas (copy)", "the copy active on disk")
            ok, doc = d.invoke("work_groups_get")
            j.expect(next(g["name"] for g in doc["workGroups"] if g["id"] == doc["activeWorkGroupId"]), "Atlas group (copy)")
            # a project made from a blank name is called "Project" and becomes the active one
            d.execute("const i = document.querySelector('[data-testid=pj-new-name]'); i.value = '   ';"
                      " i.dispatchEvent(new Event('input'))")
            d.click("[data-testid=pj-create]")
            j.wait_for(lambda: active_name() == "Project", "the new project active on disk")
            j.wait_for(lambda: d.text("[data-testid=pj-detail] h2") == ["Project"], "the new project selected")
            both_themes(j, d, "projects-new-blank")
        j.check("projects view: the title menu copies a project with its work group and the copy is active; a blank name makes the active \"Project\"",
                title_menu_and_blank_name)

        def member_refused_in_words():
            # the "Project" made above is selected: a folder that is not there, and a folder that is
            # already a member by any path that reaches it, are refused in words
            missing = os.path.join(home, "not-there")
            link = os.path.join(home, "link-to-notes")
            os.symlink(member, link)
            field = "[data-testid=pj-member-path]"
            ok, listing = d.invoke("projects_workspace_list")
            slug = next(w["project"]["slug"] for w in listing["workspaces"] if w["project"]["displayName"] == "Project")

            def add(path):
                d.execute("const i = document.querySelector(arguments[0]); i.value = arguments[1];"
                          " i.dispatchEvent(new Event('input'))", field, path)
                d.click("[data-testid=pj-add-member]")
            add(member)
            j.wait_for(lambda: len(d.text("[data-testid=pj-member]")) == 1, "the first member's card")
            missing_text = "A project member must be an existing folder"
            twice_text = "That folder is already a member of this project"
            # each refusal of the member again follows one of the missing folder, so every text seen is new
            for path in (member, member + "/", member + "//", link, os.path.join(home, ".", "atlas-notes")):
                add(missing)
                j.wait_for(lambda: d.text("[data-testid=pj-error]") == [missing_text], "the missing folder's refusal")
                if path == member:
                    both_themes(j, d, "projects-member-refused")
                add(path)
                j.wait_for(lambda: d.text("[data-testid=pj-error]") == [twice_text], f"the refusal of {path} in words")
                j.expect([x for x in d.text(".vlr-toast") if "PROJECT_" in x], [])
                ok, members = d.invoke("projects_workspace_member_list", {"slug": slug})
                j.expect([m["name"] for m in members], ["atlas-notes"])
                if path == link:
                    both_themes(j, d, "projects-member-twice")
            j.expect(os.path.exists(missing), False)
        j.check("projects view: a member folder that does not exist, or is a member already, is refused in words, not as a code",
                member_refused_in_words)

        def members_open_as_themselves():
            # a member folder whose name ends with a blank, beside the folder named without it, and
            # one whose name is not UTF-8: each opens in the navigator as itself
            ok, made = d.invoke("projects_workspace_create", {"displayName": "Odd names"})
            j.expect(ok, "ok")
            slug = made["project"]["slug"]
            blank = os.path.join(home, "notes ")
            latin = os.fsencode(home) + b"/caf\xe9"
            for folder, inside in ((os.path.join(home, "notes"), "beside.md"), (blank, "own.md")):
                os.makedirs(folder)
                open(os.path.join(folder, inside), "w").close()
            os.makedirs(latin)
            open(latin + b"/latin.md", "w").close()
            address = "file://" + urllib.parse.quote(latin, safe="/")
            for target in (blank, address):
                ok, m = d.invoke("projects_workspace_member_add", {"slug": slug, "targetPath": target})
                j.expect((ok, m.get("openPath") if ok == "ok" else m), ("ok", target))
            card = f"[data-testid=pj-card][data-slug='{slug}']"
            replace_page(j, d, "/projects", card)
            j.wait_for(lambda: d.execute(CLICK, card), "the project card")
            for target, item, name in ((blank, os.path.join(blank, "own.md"), "blank"),
                                       (address, address + "/latin.md", "latin")):
                member = f"[data-testid=pj-member][title='{target}'] b"
                j.wait_for(lambda: d.execute(CLICK, member), f"the {name} member's card")
                j.wait_for(lambda: d.execute(
                    "return !!document.querySelector('[data-testid=nav-item][data-path=\"' + arguments[0] + '\"]')",
                    item), f"the {name} member's own folder in the navigator")
                if name == "blank":
                    look(j, "projects-member-blank-navigator")
                replace_page(j, d, "/projects", card, "the project card again")
                j.wait_for(lambda: d.execute(CLICK, card), "the project card again")
        j.check("projects view: members whose folder name ends with a blank or is not UTF-8 open as themselves",
                members_open_as_themselves)

        def projects_root_default():
            d.click("[data-nav-id=settings]")
            field = "[data-key='core.projectsRoot'] input"
            j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", field), "the Projects Root field")
            want = os.path.join(home, ".config", "com.velloran.app", "projects")
            shown = j.wait_for(lambda: d.execute(
                "const i = document.querySelector(arguments[0]); return i.value || i.placeholder", field), "a default")
            j.expect(shown, want)
        j.check("settings: the empty Projects Root shows its default folder", projects_root_default)

    for lang, title in CHANGED.items():
        home = j.make_home('{"version": 21, "values": {"core.language": "%s", "core.theme": "light"}}' % lang)
        with j.AppSession(home) as d:
            def question_in_language():
                ok, made = d.invoke("projects_workspace_create", {"displayName": "Atlas"})
                j.expect(ok, "ok")
                slug = made["project"]["slug"]
                ok, listing = d.invoke("projects_workspace_list")
                ws = next(w for w in listing["workspaces"] if w["project"]["slug"] == slug)
                notes = os.path.join(ws["path"], "CONTEXT.md")
                notes_question(j, d, slug, notes, "# Atlas\ntyped in the window\n")
                dialog = ".vlr-dialog"
                j.wait_for(lambda: title in " ".join(d.text(dialog)), "the question about the edit")
                shown = " ".join(d.text(dialog))
                j.expect([w for w in ("projects.", "workGroups.", "{name}") if w in shown], [])
                j.expect(d.execute(CLIPPED), [])
                j.screenshot(d, f"projects-notes-changed-{lang}-light")
                d.execute("document.documentElement.dataset.theme = 'dark'")
                j.screenshot(d, f"projects-notes-changed-{lang}-dark")
                d.execute("document.documentElement.dataset.theme = 'light'")
                with open(notes) as f:
                    j.expect(f.read(), "# Atlas\nedited in an editor\n")
            j.check(f"projects view: the question about notes edited elsewhere in {lang}", question_in_language)
