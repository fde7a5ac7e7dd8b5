"""The generic fields of the settings view in the real window, from the native schema: every
choice of every drop-down reads as words of the page's language, never as the stored value
("details", "systemDefault"), and the preview choice names the previewer of this system; in
German no field keeps the schema's English description; looked at in English and German, light
and dark."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import both_themes, settings_section  # noqa: E402

# Every drop-down of a section: its key and its choices as value and shown text (the view's own
# fields only: the palette's rows carry keys of their own)
CHOICES = ("return [...document.querySelectorAll('.vlr-SettingsView [data-key] select')].map(s => [s.closest('[data-key]').dataset.key,"
           " [...s.options].map(o => [o.value, o.textContent.trim()])])")
# Every field of a section: its key and the description it shows.
DESCRIPTIONS = ("return [...document.querySelectorAll('.vlr-SettingsView .vlr-sfield[data-key]')].map(f => [f.dataset.key,"
                " f.querySelector('.vlr-sfield__desc')?.textContent.trim() ?? ''])")

PREVIEWER = {"en": "System previewer", "de": "Vorschauprogramm des Systems"}


def run(j):
    for lang in ("en", "de"):
        home = j.make_home('{"version": 21, "values": {"core.language": "%s", "core.theme": "light"}}' % lang)
        with j.AppSession(home) as d:
            def choices_in_words():
                seen = {}
                described = {}
                for section in ("core", "power", "experimental"):
                    settings_section(j, d, section)
                    j.wait_for(lambda: d.execute("return document.querySelectorAll('.vlr-SettingsView [data-key]').length > 0"),
                               f"the {section} fields")
                    for key, options in d.execute(CHOICES):
                        seen[key] = options
                    described.update(dict(d.execute(DESCRIPTIONS)))
                    if section == "core":
                        both_themes(j, d, f"settings-fields-core-{lang}")
                    if section == "experimental":
                        both_themes(j, d, f"settings-fields-experimental-{lang}")
                j.expect(sorted(k for k in ("core.navigatorViewMode", "core.navigatorGroupBy", "core.newTabBehavior",
                                            "core.fileDoubleClickAction", "preview.externalProvider") if k not in seen), [])
                raw = [(k, v) for k, options in seen.items() for v, text in options if text == v or not text]
                j.expect(raw, [])
                shown = dict(seen["preview.externalProvider"])
                j.expect(shown.get("quicklook"), PREVIEWER[lang])
                j.expect([k for k, text in described.items() if not text], [])
                if lang != "en":
                    ok, schema = d.invoke("settings_schema_get")
                    j.expect(ok, "ok")
                    english = {x["key"]: x.get("description") for x in schema["definitions"]}
                    j.expect(sorted(k for k, text in described.items() if text == english.get(k)), [])
            j.check(f"settings: every drop-down choice and description reads in {lang}, the previewer as this system's",
                    choices_in_words)
