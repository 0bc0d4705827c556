#!/usr/bin/python3
"""The settings window of the real folvane, used the way a person uses it:
the toolbar's Settings opens the appearance section beside it, 240 wide and
as high as its content; Dark chosen there turns the toolbar dark; Exit in the
quit section ends folvane with status 0.

Usage: settings_popover.py FOLVANE [SCREENSHOTS]   (needs an X display without a
window manager and a session bus for AT-SPI: run it under xvfb-run and
dbus-run-session)."""
import re
import shutil
import subprocess
import sys
import tempfile

from atspi_app import (App, Atspi, click, log, private_env, quit_from_quit_section, screenshot, wait_for,
                       wait_for_quit_section, windows_of)

LIGHT = (255, 255, 255)
DARK = (0x20, 0x22, 0x26)


def pixel(x, y):
    """The screen's colour at a point, as the X server has it."""
    out = subprocess.check_output(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                                  text=True)
    return tuple(int(v) for v in re.search(r"\((\d+),(\d+),(\d+)", out).groups())


def toolbar_colour(app):
    """The toolbar's own background: inside its left padding, halfway down
    (the panel around it has 6 px of transparent margin)."""
    x, y, w, h = windows_of(app.proc.pid)["main"]
    return pixel(x + 6 + 5, y + h // 2)


def main():
    executable = sys.argv[1]
    shots = sys.argv[2] if len(sys.argv) > 2 else None
    work = tempfile.mkdtemp(prefix="fv-settings-e2e-")
    app = App(executable, work, private_env(work))
    try:
        wait_for("the toolbar's Settings button", lambda: app.button("Settings"), 90)
        wait_for("the toolbar", lambda: "main" in windows_of(app.proc.pid), 10)
        wait_for("the toolbar painted light", lambda: toolbar_colour(app) == LIGHT, 20)

        click(app, "Settings", "main")
        wait_for("the settings window", lambda: "settings" in windows_of(app.proc.pid))
        dialogs = []

        def sized():
            # The window takes the panel's height once the page has reported it.
            dialogs[:] = app.controls("App settings", (Atspi.Role.DIALOG,))
            frame = windows_of(app.proc.pid).get("settings")
            return bool(dialogs and frame) and frame[2] == 240 and abs(frame[3] - (dialogs[0]["box"][3] + 16)) <= 1

        wait_for("the appearance section sized to its content", sized, 20)
        frame = windows_of(app.proc.pid)["settings"]
        log(f"appearance shown at {frame}, its panel {dialogs[0]['box']}")
        assert frame[3] != 350, "the window kept the section's default height"
        screenshot(shots, "settings-appearance")

        click(app, "Dark", "settings", (Atspi.Role.RADIO_BUTTON,))
        wait_for("the toolbar to turn dark", lambda: toolbar_colour(app) == DARK, 20)
        log("dark chosen: the toolbar is dark")
        screenshot(shots, "settings-dark")

        # The toolbar's close button opens the quit section, whose Exit has the same name.
        click(app, "Quit Folvane", "main")
        wait_for_quit_section(app)
        screenshot(shots, "settings-quit")
        quit_from_quit_section(app, 20)
        log("exit in the quit section ended folvane with 0")
    except BaseException:
        app.report_failure(shots, "settings-failure")
        raise
    finally:
        app.stop()
        shutil.rmtree(work, ignore_errors=True)
    log("settings popover ok")


if __name__ == "__main__":
    main()
