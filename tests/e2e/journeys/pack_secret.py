"""A pack's secret field in the real window, with an unlocked keyring on the session bus: the
value typed into the pack's settings form is kept in the credential store, never in the settings
document; the form shows it again after a reload, and saving another field of the form leaves it
as it is."""
import importlib.util
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from _views import click_in_view, reload_page, show_screen  # noqa: E402

_spec = importlib.util.spec_from_file_location("journey_field_contrast_packs", os.path.join(HERE, "field_contrast.py"))
fc = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(fc)
_spec = importlib.util.spec_from_file_location("journey_voice_keyring", os.path.join(HERE, "voice_input.py"))
vi = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(vi)

FORM = "[data-config-pack='e2e.form'] form"
TOKEN = FORM + " [data-setting='ext.e2e.form.token'] input"
LABEL = FORM + " [data-setting='ext.e2e.form.label'] input"
TYPE = "const el = document.querySelector(arguments[0]); el.value = arguments[1]; el.dispatchEvent(new Event('input'));"


def run(j):
    home = j.make_home()
    packs = os.path.join(home, ".config", "com.velloran.app", "feature-packs")
    os.makedirs(packs)
    with open(os.path.join(packs, "state.json"), "w") as f:
        json.dump({"enabled": {}}, f)
    fc.install_form_pack(home)
    settings = os.path.join(home, ".config", "com.velloran.app", "settings.json")
    keyring = None
    try:
        with j.AppSession(home) as d:
            keyring = subprocess.run(["gnome-keyring-daemon", "--replace", "--unlock", "--components=secrets"],
                                     input="pw", env=dict(os.environ, HOME=home), capture_output=True, text=True)
            j.wait_for(lambda: "--replace" in vi.secrets_daemon(j), "the unlocked keyring to hold the bus name")

            def save(field, value):
                show_screen(j, d, "/extensions/config", "[data-testid=extensions-view]")
                j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", field), "the pack's form")
                d.execute(TYPE, field, value)
                click_in_view(j, d, FORM + " button[type=submit]")
                j.wait_for(lambda: any("saved" in t.lower() for t in d.text(".vlr-toast")), "the saved note")

            def secret_in_store():
                save(TOKEN, "tok-s3cret")
                with open(settings) as f:
                    j.expect("tok-s3cret" in f.read(), False)
                ok, doc = d.invoke("settings_get")
                j.expect((ok, doc["values"].get("ext.e2e.form.token")), ("ok", "tok-s3cret"))
                # the form after a reload shows the stored value; saving another field keeps it
                reload_page(j, d, "[data-testid=extensions-view]")
                save(LABEL, "mine")
                j.wait_for(lambda: d.execute("return document.querySelector(arguments[0]).value", TOKEN) == "tok-s3cret",
                           "the secret back in its field")
                ok, doc = d.invoke("settings_get")
                j.expect((doc["values"].get("ext.e2e.form.token"), doc["values"].get("ext.e2e.form.label")), ("tok-s3cret", "mine"))
                with open(settings) as f:
                    text = f.read()
                j.expect(("tok-s3cret" in text, json.loads(text)["values"].get("ext.e2e.form.label")), (False, "mine"))
            j.check("pack settings: a secret field is kept in the credential store and stays after another field is saved",
                    secret_in_store)
    finally:
        vi.stop_keyring(keyring)
