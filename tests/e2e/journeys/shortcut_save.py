"""The shortcut editor in the real window when the shortcut document cannot be written (its
name is taken by a folder, so the native side's save fails): a recorded chord is refused in
the page's words and the editor shows the chords as they stay; once the document can be
written, the same chord is kept and is in the document on disk. The refusal is also said in
French, Japanese and Traditional Chinese, without the system's English. In German and French the
chords read with the modifier names of the language's desktop (Strg, Umschalt; Maj) in the editor,
while the document on disk keeps the chord itself. Looked at in
light and dark."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import both_themes, click_in_view, settings_section  # noqa: E402
from file_actions import CTRL, keys  # noqa: E402

ALT = "\ue00a"
ROW = '.vlr-shortcuts__row[data-fn="navigator.goUp"]'
NOT_SAVED = {
    "en": "The shortcut was not saved.",
    "fr": "Le raccourci n’a pas été enregistré.",
    "ja": "ショートカットは保存されませんでした。",
    "zh-TW": "快速鍵未儲存。",
}
RAW = ("os error", "Is a directory", "shortcuts.", "settings.", "fileActions.")


def chords(d):
    return d.execute("return [...document.querySelectorAll(arguments[0] + ' kbd')].map(k => k.textContent.trim())", ROW)


def record(j, d):
    click_in_view(j, d, ROW + ' [data-action="add"]')
    j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0] + ' [data-testid=recording]')", ROW),
               "the editor recording a chord")
    keys(d, CTRL, ALT, "j")


def refuse(j, d, lang):
    """Records a chord the native side cannot save and checks the refusal, in `lang`."""
    settings_section(j, d, "shortcuts")
    j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", ROW), "the Go up row")
    j.expect(chords(d), ["Alt+↑"])
    record(j, d)

    def said():
        return d.execute("const e = document.querySelector('[data-testid=shortcut-error]'); return e && e.textContent") or ""
    j.wait_for(lambda: said().startswith(NOT_SAVED[lang]), f"the refusal said in {lang} (shown: {said()!r})")
    j.expect([raw for raw in RAW if raw in said()], [])
    j.wait_for(lambda: chords(d) == ["Alt+↑"], f"the chords as they stay (shown: {chords(d)!r})")
    j.expect(d.execute("return !!document.querySelector(arguments[0] + ' .vlr-badge')", ROW), False)
    both_themes(j, d, f"shortcut-not-saved-{lang}")


def run(j):
    home = j.make_home()
    doc = os.path.join(home, ".config", "com.velloran.app", "shortcut-overrides.json")
    os.makedirs(doc)  # a folder where the document goes: every save of it fails

    with j.AppSession(home) as d:
        j.check("shortcuts: a chord the native side cannot save is refused in the page's words and not shown",
                lambda: refuse(j, d, "en"))

        def saved():
            os.rmdir(doc)
            record(j, d)
            j.wait_for(lambda: chords(d) == ["Alt+↑", "Ctrl+Alt+J"], f"the new chord kept (shown: {chords(d)!r})")
            j.wait_for(lambda: os.path.isfile(doc), "the shortcut document on disk")
            with open(doc) as f:
                stored = json.load(f)
            j.expect(stored["overrides"]["navigator.goUp"][-1], {"ctrl": True, "alt": True, "key": "j"})
            j.expect(d.execute("return !!document.querySelector('[data-testid=shortcut-error]')"), False)
        j.check("shortcuts: once the document can be written, the same chord is kept and stored", saved)

    for lang in ("fr", "ja", "zh-TW"):
        home = j.make_home('{"version": 21, "values": {"core.language": "%s", "core.theme": "light"}}' % lang)
        os.makedirs(os.path.join(home, ".config", "com.velloran.app", "shortcut-overrides.json"))
        with j.AppSession(home) as d:
            j.check(f"shortcuts: the refusal of a chord that cannot be saved is said in {lang}",
                    lambda: refuse(j, d, lang))

    # the modifier names each language's desktop shows: the palette's chord, and one recorded here
    named = {"de": ("Strg+Umschalt+P", "Strg+Alt+J"), "fr": ("Ctrl+Maj+P", "Ctrl+Alt+J")}
    for lang, (palette, recorded) in named.items():
        home = j.make_home('{"version": 21, "values": {"core.language": "%s", "core.theme": "light"}}' % lang)
        doc = os.path.join(home, ".config", "com.velloran.app", "shortcut-overrides.json")
        with j.AppSession(home) as d:
            def in_words():
                settings_section(j, d, "shortcuts")
                toggle = '.vlr-shortcuts__row[data-fn="commandPanel.toggle"]'
                shown = "return [...document.querySelectorAll(arguments[0] + ' kbd')].map(k => k.textContent.trim())"
                j.wait_for(lambda: d.execute(shown, toggle) == [palette, "`"], f"the palette's chords in {lang}")
                record(j, d)
                j.wait_for(lambda: chords(d) == ["Alt+↑", recorded], f"the recorded chord in {lang} (shown: {chords(d)!r})")
                j.wait_for(lambda: os.path.isfile(doc), "the shortcut document on disk")
                with open(doc) as f:
                    j.expect(json.load(f)["overrides"]["navigator.goUp"][-1], {"ctrl": True, "alt": True, "key": "j"})
                # the row's chords (with their remove marks) stay clear of its buttons, in longer words too
                overlap = d.execute(
                    "const r = document.querySelector(arguments[0]); const a = r.querySelector('.vlr-shortcuts__actions').getBoundingClientRect();"
                    "return [...r.querySelectorAll('.vlr-shortcuts__chord')].filter(c => c.getBoundingClientRect().right > a.left).map(c => c.textContent.trim())",
                    ROW)
                j.expect(overlap, [])
                both_themes(j, d, f"shortcut-names-{lang}")
            j.check(f"shortcuts: chords read with the modifier names of {lang}, the stored chord unchanged", in_words)
