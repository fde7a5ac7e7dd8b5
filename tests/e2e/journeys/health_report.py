"""The health report in the page's language, in the real window on this machine: every card's title,
detail and fix come from the page's catalogue, with what the probes found (the gateway address,
the rclone path) kept in the text. English and German show no Chinese text; no language shows a
raw catalogue key, and the offline gateway's cause is said in the page's words, its native error
only a tooltip. Looked at in English, German, Japanese and Chinese, light and dark."""
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _views import look, settings_section  # noqa: E402

CJK = re.compile(r"[\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff]")
CARDS = "Array.from(document.querySelectorAll('.vlr-health__card'))"


def run(j):
    for lang in ("en", "de", "ja", "zh-CN"):
        for theme in ("light", "dark"):
            home = j.make_home('{"version": 21, "values": {"core.language": "%s", "core.theme": "%s"}}' % (lang, theme))
            # an rclone the probe finds, so its card carries a measured path
            bin_dir = os.path.join(home, "bin")
            os.makedirs(bin_dir)
            rclone = os.path.join(bin_dir, "rclone")
            with open(rclone, "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
            os.chmod(rclone, 0o755)
            with j.AppSession(home, {"DORQ_RCLONE_EXE": rclone}) as d:
                journey(j, d, lang, theme, rclone)
            shutil.rmtree(home, ignore_errors=True)


def journey(j, d, lang, theme, rclone):
    def cards_in_the_page_language():
        settings_section(j, d, "health")
        j.wait_for(lambda: d.execute(f"return {CARDS}.length") >= 8 and
                   not d.execute("return document.querySelector('[data-view=HealthView]').getAttribute('aria-busy') === 'true'"),
                   "the report's cards", 30)
        cards = d.execute(f"return {CARDS}.map(c => [c.dataset.item, c.innerText])")
        text = "\n".join(t for _, t in cards)
        assert "health.deps" not in text and not re.search(r"\{\w+\}", text), text
        if lang in ("en", "de"):
            assert not CJK.search(text), [t for _, t in cards if CJK.search(t)]
        assert "macOS" not in text and "brew" not in text, text
        by_id = dict(cards)
        assert rclone in by_id["rclone"], by_id["rclone"]
        assert "127.0.0.1:18787" in by_id["dorq_gateway"], by_id["dorq_gateway"]
        # nothing answers at the gateway's address: the card says so in the page's words, the
        # native half's English error is only the detail's tooltip
        assert not re.search(r"gateway request|connect to|unreachable", by_id["dorq_gateway"]), by_id["dorq_gateway"]
        hint = d.execute("return document.querySelector('[data-item=dorq_gateway] .vlr-health__detail').title")
        assert hint.startswith("dorq-file gateway request failed (http://127.0.0.1:18787/"), hint
        look(j, f"health-{lang}-{theme}")
        # the rest of the cards: every scrolling box around them to its end
        d.execute(f"for (let e = {CARDS}.at(-1).parentElement; e; e = e.parentElement)"
                  " if (e.scrollHeight > e.clientHeight) e.scrollTop = e.scrollHeight")
        j.wait_for(lambda: d.execute(f"return {CARDS}.at(-1).getBoundingClientRect().bottom <= window.innerHeight"),
                   "the last card in view")
        look(j, f"health-{lang}-{theme}-end")
    j.check(f"health report ({lang}, {theme}): every card in the page's language with what was found", cards_in_the_page_language)
