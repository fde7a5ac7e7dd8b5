"""Helpers the journeys share for reaching views in the real window."""


def settings_section(j, d, section):
    """Shows one section of the settings view (its chunk loads on first use)."""
    d.click("[data-nav-id=settings]")
    css = f"[data-section={section}]"
    j.wait_for(lambda: d.execute("return !!document.querySelector(arguments[0])", css), f"the {section} section button")
    d.click(css)


def click_in_view(j, d, css):
    """Clicks an element once it is enabled, brought to the middle of the window first."""
    j.wait_for(lambda: d.execute("const e = document.querySelector(arguments[0]); return !!e && !e.disabled", css),
               f"{css} to be enabled")
    d.execute("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})", css)
    d.click(css)
