"""Work-group members in the real window: folders "src" and "src " (a blank at the end of
its name) are two folders, so each open tab becomes its own member, each member opens
its own folder, and removing one leaves the other. Read back from the document on disk.
Wherever the two names are shown (the listing, the tab strip and the crumbs, the members and
open tabs, the Trash rows) they look different: the blank is kept and its end is marked.
A member whose name is not UTF-8 is named as listings name it, by its bytes, in the view and
on the tab it opens, never by the escapes of its address.
Looked at in light and dark, and in German."""
import json
import os
import sys
from urllib.parse import quote_from_bytes

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import both_themes, click_when_ready, double_click, painted_look, replace_page  # noqa: E402
from file_actions import item_css  # noqa: E402

ENTER = "\ue007"


def members(home):
    with open(os.path.join(home, ".config", "com.velloran.app", "work-groups.json")) as f:
        doc = json.load(f)
    return next(g for g in doc["workGroups"] if g["id"] == doc["activeWorkGroupId"])["memberPaths"]


# each shown name: its text, the mark drawn after it, and the width its text is drawn at
SHOWN = ("return Array.from(document.querySelectorAll(arguments[0])).map(e => { const r = document.createRange();"
         " r.selectNodeContents(e); return [e.textContent, getComputedStyle(e, '::after').content, r.getBoundingClientRect().width] })")


def tell_apart(j, d, css, plain, blank, what):
    """The names `plain` and `blank` (the same with a blank at its end) shown by `css`: the one
    with the blank carries the mark, the other none, and they are drawn at different widths."""
    shown = {t: (mark, width) for t, mark, width in d.execute(SHOWN, css) if t in (plain, blank)}
    j.expect((what, sorted(shown)), (what, sorted([plain, blank])))
    j.expect((what, shown[plain][0], shown[blank][0]), (what, "none", '"\u2423"'))
    j.expect((what, shown[blank][1] > shown[plain][1]), (what, True))


def run(j):
    home = j.make_home()
    src = os.path.join(home, "wgm", "src")
    blank = src + " "
    for p in (src, blank):
        os.makedirs(p)
    open(os.path.join(blank, "in-blank.txt"), "w").close()

    def current(d):
        return d.execute("const t = document.querySelector('[data-testid=nav-tab][aria-selected=true]'); return t && t.title")

    def open_path(d, path):
        """A new tab on the folder: typed when its name has no blank at the end (the field trims
        what is typed), else opened from its parent's listing."""
        click_when_ready(j, d, "[data-testid=nav-new-tab]")
        j.wait_for(lambda: d.execute("return !!document.getElementById('address-input')"), "the path field")
        typed = path if path == path.rstrip() else os.path.dirname(path)
        d.execute("const i = document.querySelector('#address-input'); i.value = arguments[0];"
                  "i.dispatchEvent(new Event('input', {bubbles: true}))", typed)
        d.type("#address-input", ENTER)
        j.wait_for(lambda: current(d) == typed, f"the tab on {typed!r}")
        if typed != path:
            css = item_css(os.path.basename(path))
            j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", css), f"{path!r} listed")
            double_click(d, css)
            j.wait_for(lambda: current(d) == path, f"the tab on {path!r} (tab: {current(d)!r})")

    # the "add to members" button of the open tab whose path is exactly the one given
    TAB_BUTTON = ("const li = Array.from(document.querySelectorAll('[data-testid=wg-open-tab]'))"
                  ".find(li => (li.querySelector('small') || {}).textContent === arguments[0]);"
                  "const b = li && li.querySelector('[data-testid=wg-tab-to-member]');")

    def add_tab(d, path):
        j.wait_for(lambda: d.execute(TAB_BUTTON + "return !!b && !b.disabled", path),
                   f"an enabled add button on the open tab {path!r}")
        d.execute(TAB_BUTTON + "b.scrollIntoView({block: 'center'}); b.click()", path)
        j.wait_for(lambda: path in members(home), f"{path!r} among the members on disk (members: {members(home)!r})")

    row_of_member = ("return Array.from(document.querySelectorAll('[data-testid=wg-member]'))"
                     ".find(li => li.querySelector('small').textContent === arguments[0])")

    with j.AppSession(home) as d:
        def both_members():
            open_path(d, src)
            open_path(d, blank)
            # the tab strip and the address row's crumbs tell the two apart too
            tell_apart(j, d, "[data-testid=nav-tab] .vlr-nav-tab__label", "src", "src ", "the tabs' names")
            shown = d.execute(SHOWN, "[data-testid=crumb]")[-1]
            j.expect(("the current crumb", shown[:2]), ("the current crumb", ["src ", '"\u2423"']))
            both_themes(j, d, "tabs-and-crumbs-blank")
            d.click("[data-nav-id=work-groups]")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=wg-detail]')"), "the work-group detail")
            add_tab(d, blank)
            j.expect(members(home).count(src), 0)
            add_tab(d, src)
            j.expect([m for m in members(home) if m in (src, blank)], [blank, src])
            # each shown apart: the members' names and paths, and the open tabs'
            tell_apart(j, d, "[data-testid=wg-member-name]", "src", "src ", "the members' names")
            tell_apart(j, d, "[data-testid=wg-member] small", src, blank, "the members' paths")
            tell_apart(j, d, "[data-testid=wg-open-tab] small", src, blank, "the open tabs' paths")
            j.expect(d.execute("return [...document.querySelectorAll('[data-testid=wg-member-open]')].map(e => e.title)")
                     .count(src + "\u2423"), 1)
            both_themes(j, d, "work-group-members-blank")
        j.check('work groups: tabs on "src" and "src " become two members', both_members)

        def open_and_remove():
            row = row_of_member
            d.execute(row + ".querySelector('[data-testid=wg-member-open]').click()", blank)
            j.wait_for(lambda: current(d) == blank, f'the member "src " opens its own folder (tab: {current(d)!r})')
            j.wait_for(lambda: d.execute("return document.body.innerText.includes('in-blank.txt')"), 'the file inside "src "')
            d.click("[data-nav-id=work-groups]")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=wg-detail]')"), "the work-group detail")
            d.execute(row + ".querySelector('[data-testid=wg-remove-member]').click()", src)
            j.wait_for(lambda: src not in members(home), f"{src!r} gone from the members (members: {members(home)!r})")
            j.expect(blank in members(home), True)
        j.check('work groups: the member "src " opens itself, and removing "src" leaves it', open_and_remove)

        def listing_and_trash():
            # the listing of their folder shows the two names apart as well
            d.execute(row_of_member + ".querySelector('[data-testid=wg-member-open]').click()", blank)
            j.wait_for(lambda: current(d) == blank, "the folder \"src \"")
            d.execute("document.querySelector('[data-testid=nav-up]')?.click()")
            parent = os.path.dirname(src)
            j.wait_for(lambda: len(d.execute(SHOWN, "[data-testid=item-name]")) == 2, f"the listing of {parent}")
            tell_apart(j, d, "[data-testid=item-name]", "src", "src ", "the listing's names")
            # two files that differ by the blank, in the Trash
            for name in ("notes", "notes "):
                with open(os.path.join(parent, name), "w") as f:
                    f.write(name)
                ok, r = d.invoke("file_ops_delete", {"paths": [os.path.join(parent, name)]})
                j.expect((ok, r.get("ok")), ("ok", True))
            d.click('[data-testid="places-button"]')
            d.click('[data-testid="places-trash"]')
            j.wait_for(lambda: len(d.execute(SHOWN, "[data-testid=trash-name]")) == 2,
                       "the two Trash items", 40)
            tell_apart(j, d, "[data-testid=trash-name]", "notes", "notes ", "the Trash's names")
            tell_apart(j, d, "[data-testid=trash-origin]", os.path.join(parent, "notes"), os.path.join(parent, "notes "),
                       "the Trash's origins")
            both_themes(j, d, "trash-blank")
            j.expect(d.invoke("settings_set", {"patch": {"core.language": "de"}})[0], "ok")
            replace_page(j, d, "/navigator", "[data-testid=places-button]", "the navigator again")
            click_when_ready(j, d, '[data-testid="places-button"]')
            d.click('[data-testid="places-trash"]')
            j.wait_for(lambda: "Papierkorb" in " ".join(d.text("body")), "the Trash in German")
            j.wait_for(lambda: len(d.execute(SHOWN, "[data-testid=trash-name]")) == 2, "the two Trash items in German")
            tell_apart(j, d, "[data-testid=trash-name]", "notes", "notes ", "the Trash's names in German")
            painted_look(j, d, "trash-blank-de")
            d.click("[data-nav-id=work-groups]")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=wg-detail]')"), "the work-group detail")
            j.wait_for(lambda: ["src ", '"\u2423"'] in [x[:2] for x in d.execute(SHOWN, "[data-testid=wg-member-name]")],
                       'the member "src " marked in German')
            painted_look(j, d, "work-group-members-blank-de")
        j.check('work groups, listing and Trash: "src" and "src " are shown apart', listing_and_trash)


        def odd_name():
            odd = os.path.join(os.fsencode(home), b"wgm", b"caf\xe9")
            os.makedirs(odd)
            address = "file://" + quote_from_bytes(odd, safe="/-._~")
            shown = os.path.join(home, "wgm", "caf\ufffd")
            j.expect(d.invoke("settings_set", {"patch": {"core.language": "en"}})[0], "ok")
            ok, made = d.invoke("work_groups_create", {"name": "Odd"})
            j.expect(ok, "ok")
            gid = made["document"]["activeWorkGroupId"]
            j.expect(d.invoke("work_groups_add_member", {"workGroupId": gid, "memberPath": address})[0], "ok")
            # the window starts again in the group, on the tab the member opened
            replace_page(j, d, "/navigator", "[data-testid=nav-tab]", "the navigator in the new group")
            tab_names = "return [...document.querySelectorAll('[data-testid=nav-tab] .vlr-nav-tab__label')].map(e => e.textContent)"
            j.wait_for(lambda: "caf\ufffd" in d.execute(tab_names), f"the member's tab named by its bytes (tabs: {d.execute(tab_names)!r})")
            d.click("[data-nav-id=work-groups]")
            j.wait_for(lambda: d.execute("return !!document.querySelector('[data-testid=wg-member]')"), "the member")
            member = d.execute("const li = document.querySelector('[data-testid=wg-member]');"
                               "return [li.querySelector('[data-testid=wg-member-name]').textContent, li.querySelector('small').textContent]")
            j.expect(("the member", member), ("the member", ["caf\ufffd", shown]))
            tabs = d.execute("return [...document.querySelectorAll('[data-testid=wg-open-tab]')].map(li =>"
                             " [li.querySelector('[data-testid=wg-tab-name]').textContent, li.querySelector('small').textContent])")
            j.expect(("the open tabs", tabs), ("the open tabs", [["caf\ufffd", shown]]))
            both_themes(j, d, "work-group-member-not-utf8")
        j.check("work groups: a member whose name is not UTF-8 is named by its bytes, in the view and on its tab", odd_name)
