#!/usr/bin/python3
"""Our windows on a 1920 × 1080 desktop under openbox, with or without a
compositing manager, used the way a person uses them: nothing of ours hides
another window's controls, the language list chooses with one click and
with the keyboard, the prompter's strip reads over a page of text (opaque
without a compositor, clear at 0 % with one, its controls drawn), a take
leaves every window at its place, and the results come up over the
prompter with nothing of the section shown before.

Usage: desktop_layout.py FOLVANE SCREENSHOTS [--compositor]   (needs a
1920 × 1080 X display without a window manager, a session bus for AT-SPI,
the synthetic cameras on GST_PLUGIN_PATH and the private PulseAudio: run it
under xvfb-run, dbus-run-session and tests/fixtures/with-pulse)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy

from atspi_app import (App, Atspi, Desktop, click, contrast, grab, log, private_env, recording_work, root_child,
                       screenshot, slider_value, wait_for, window_at, windows_of)

TOOLBAR_BUTTONS = ("Quit Folvane", "Area", "Video · Folvane Test Camera", "Script", "Save location", "Settings")


def overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def intersection(a, b):
    x0, y0 = max(a[0], b[0]), max(a[1], b[1])
    x1, y1 = min(a[0] + a[2], b[0] + b[2]), min(a[1] + a[3], b[1] + b[3])
    return (x0, y0, x1 - x0, y1 - y0) if x1 > x0 and y1 > y0 else None


def centre(box):
    return (box[0] + box[2] // 2, box[1] + box[3] // 2)


def hold_click(point):
    """A click as a hand makes it: pressed a moment before it is released."""
    subprocess.run(["xdotool", "mousemove", "--sync", *map(str, point), "mousedown", "1"], check=True)
    time.sleep(0.15)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)


def drag(start, end):
    """A press that moves the pointer to end in steps, then lets go."""
    subprocess.run(["xdotool", "mousemove", "--sync", *map(str, start), "mousedown", "1"], check=True)
    for step in range(1, 11):
        subprocess.run(["xdotool", "mousemove", "--sync", str(start[0] + (end[0] - start[0]) * step // 10),
                        str(start[1] + (end[1] - start[1]) * step // 10)], check=True)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)


def keys(*names):
    for name in names:
        subprocess.run(["xdotool", "key", name], check=True)
        time.sleep(0.15)


def save_image(pixels, path):
    """An array of r, g, b as a PNG, for a person to look at."""
    h, w, _ = pixels.shape
    with open(path + ".ppm", "wb") as f:
        f.write(b"P6 %d %d 255\n" % (w, h) + pixels.tobytes())
    subprocess.run(["convert", path + ".ppm", path], check=True)
    os.remove(path + ".ppm")


class Check:
    def __init__(self, app, shots, mode):
        self.app, self.shots, self.mode = app, shots, mode

    def frames(self):
        return windows_of(self.app.proc.pid)

    def shot(self, name):
        screenshot(self.shots, f"layout-{self.mode}-{name}")

    def corners_never_black(self, roles):
        """The corner areas of these windows show the desktop or the window's
        own paint, never the black of alpha on a screen without a
        compositor."""
        for role in roles:
            x, y, w, h = self.frames()[role]
            for cx, cy in ((x, y), (x + w - 18, y), (x, y + h - 18), (x + w - 18, y + h - 18)):
                corner = grab((cx, cy, 18, 18)).astype(int)
                black = int((corner.max(axis=2) < 40).sum())
                assert black == 0, f"{black} black pixels in the {role} window's corner at {(cx, cy)}"
        log(f"no black in the corners of {', '.join(roles)}")

    def apart(self, roles):
        """These windows overlap nowhere (touching is not overlapping)."""
        frames = self.frames()
        shown = [r for r in roles if r in frames]
        for i, a in enumerate(shown):
            for b in shown[i + 1:]:
                assert not overlap(frames[a], frames[b]), f"{a} {frames[a]} overlaps {b} {frames[b]}"
        log(f"apart: {', '.join(f'{r} {frames[r]}' for r in shown)}")

    def on_top(self, names, role):
        """A press at the centre of each of these buttons reaches the window
        of that role: no window lies over them."""
        window = root_child(windows_of(self.app.proc.pid, ids=True)[role])
        for name in names:
            button = self.app.button(name)
            assert button, f"no button {name}"
            at = window_at(centre(button["box"]))
            assert at == window, f"{name} at {centre(button['box'])} is under window {at:#x}, not the {role} window"
        log(f"on top in the {role} window: {', '.join(names)}")


def choose_language_by_click_and_keyboard(app, check):
    click(app, "Settings", "main")
    wait_for("the settings", lambda: "settings" in check.frames())
    language = wait_for("the language list", lambda: app.controls("Language", (Atspi.Role.COMBO_BOX,)))
    time.sleep(0.5)
    before = check.frames()["settings"]
    click(app, "Language", "settings", (Atspi.Role.COMBO_BOX,))
    chinese = wait_for("the item 简体中文", lambda: app.controls("简体中文", (Atspi.Role.LIST_ITEM, Atspi.Role.MENU_ITEM)))
    check.shot("language-list")
    hold_click(centre(chinese[0]["box"]))
    wait_for("the pages in Chinese", lambda: app.controls("语言", (Atspi.Role.COMBO_BOX,)), 10)
    time.sleep(0.5)
    after = check.frames()["settings"]
    # Its height follows the texts; it grows and shrinks from its bottom
    # edge, which stays, as does its left edge.
    assert after[0] == before[0] and abs(after[1] + after[3] - before[1] - before[3]) <= 1, (before, after)
    log(f"简体中文 chosen with one click; the settings stayed at {after}")
    # The keyboard, from the list that has the focus again: Down opens it at
    # the chosen item, Down moves, Enter chooses.
    keys("Down")
    wait_for("the list open again", lambda: app.controls("English", (Atspi.Role.LIST_ITEM, Atspi.Role.MENU_ITEM)))
    keys("Down", "Return")
    wait_for("the pages in English", lambda: app.controls("Language", (Atspi.Role.COMBO_BOX,)), 10)
    log(f"English chosen with the keyboard (list at {language[0]['box']})")
    keys("Escape")
    wait_for("the settings to close", lambda: "settings" not in check.frames())


def open_prompter(app, check, percent):
    click(app, "Script", "main")
    wait_for("the prompter and its strip", lambda: {"prompter", "prompter-panel"} <= set(check.frames()), 15)
    def opacity():
        value = slider_value(app, "Background")
        return None if value is None else round(value)

    wait_for(f"the opacity at {percent} %", lambda: opacity() == percent, 10)
    time.sleep(1)


def prompter_strip_reads_over_text(app, check):
    """Without a compositor the strip stays opaque at the prompter's 40 %
    (stored so), its text readable over a page of text."""
    open_prompter(app, check, 40)
    x, y, w, h = check.frames()["prompter"]
    # The strip's own padding at its left end, above its rounded corner: one
    # colour, whatever the page of text behind it shows.
    padding = grab((x + 1, y + 4, 4, h - 16)).astype(int)
    spread = int((padding.max(axis=(0, 1)) - padding.min(axis=(0, 1))).max())
    assert spread <= 6, f"the desktop shows through the strip's background (spread {spread})"
    background = tuple(int(v) for v in numpy.median(padding.reshape(-1, 3), axis=0))
    strip = grab((x, y, w, h)).astype(int)
    darkest = tuple(strip.reshape(-1, 3)[strip.sum(axis=2).argmin()])
    ratio = contrast(background, darkest)
    assert ratio >= 4.5, f"the strip's text {darkest} on {background}: contrast {ratio:.2f}"
    log(f"prompter strip at 40 %: background {background}, text {darkest}, contrast {ratio:.1f}")
    check.shot("prompter-40")


def prompter_strip_clear_over_text(app, check):
    """With a compositor, at the prompter's 0 % (stored so) the strip's
    background is fully transparent: the page of text behind it shows as it
    is without the strip; its controls are still drawn."""
    open_prompter(app, check, 0)
    box = check.frames()["prompter"]
    shown = grab(box).astype(int)
    check.shot("prompter-0")
    click(app, "Close", "prompter")
    wait_for("the prompter to close", lambda: "prompter" not in check.frames(), 10)
    time.sleep(1)
    behind = grab(box).astype(int)
    _, _, w, h = box
    # The strip's own padding at its left end, below its top border.
    padding = (slice(4, h - 16), slice(1, 5))
    assert int(numpy.ptp(behind[padding])) > 60, "no text behind the strip's padding: nothing to see through"
    through = int(numpy.abs(shown[padding] - behind[padding]).max())
    assert through <= 8, f"the strip's background hides the desktop (difference {through})"
    drawn = int((numpy.abs(shown - behind).max(axis=2) > 60).sum())
    assert drawn > 800, f"only {drawn} pixels of the strip's controls drawn"
    log(f"prompter strip at 0 %: the desktop through its background (difference {through}), {drawn} pixels of controls")
    open_prompter(app, check, 0)


def prompter_to_the_middle(check):
    # Dragged by its text into the middle of the screen, where the results
    # of the take will have to lie over it.
    drag(centre(check.frames()["prompter-panel"]), (960, 640))
    wait_for("the prompter in the middle", lambda: centre(check.frames()["prompter-panel"]) == (960, 640), 10)


def take(app, check):
    click(app, "Area", "main")
    wait_for("the region strip's Start button", lambda: app.button("Start recording"))
    click(app, "Start recording", "region")
    wait_for("the recording widget's Stop button", lambda: app.button("Stop recording"), 30)

    # The widget above the region, centred on it, from its own size.
    def beside():
        frames = check.frames()
        main, region = frames.get("main"), frames.get("region-frame")
        if not main or not region:
            return False
        top, middle = region[1] + 2, region[0] + region[2] / 2
        return abs(main[0] + main[2] / 2 - middle) <= 1 and main[1] + main[3] == top - 12

    try:
        wait_for("the recording widget centred above the region", beside, 10)
    except AssertionError:
        raise AssertionError(f"the recording widget at {check.frames().get('main')} is not centred 12 above the "
                             f"region {check.frames().get('region-frame')}") from None
    log(f"recording, the widget at {check.frames()['main']}")
    time.sleep(2)
    check.shot("recording")
    click(app, "Stop recording", "main")
    wait_for("the result entry", lambda: app.button("Saved"), 30)
    wait_for("the results", lambda: "settings" in check.frames())
    time.sleep(2)
    check.shot("saved")


def results_over_the_prompter(app, check):
    """Where the results lie over the prompter, they are above it."""
    results, panel = check.frames()["settings"], check.frames()["prompter-panel"]
    common = intersection(panel, results)
    assert common, f"the results {results} do not lie over the prompter {panel}: nothing to see"
    at = window_at(centre(common))
    settings = root_child(windows_of(app.proc.pid, ids=True)["settings"])
    assert at == settings, f"at {centre(common)}, over the prompter {panel}, window {at:#x} lies above the results"
    log(f"the results {results} over the prompter {panel}")


def results_show_nothing_old_from_their_first_frame(app, check):
    # Opened from their entry in the toolbar, the results come up beside it.
    click(app, "Close", "settings")
    wait_for("the results to close", lambda: "settings" not in check.frames())
    click(app, "Saved", "main")
    wait_for("the results", lambda: "settings" in check.frames())
    time.sleep(1)
    results = check.frames()["settings"]
    click(app, "Close", "settings")
    wait_for("the results to close", lambda: "settings" not in check.frames())
    # The settings window's page shows another section last.
    click(app, "Settings", "main")
    wait_for("the app settings", lambda: app.controls("App settings", (Atspi.Role.DIALOG,)))
    time.sleep(1)
    keys("Escape")
    wait_for("the app settings to close", lambda: "settings" not in check.frames())
    time.sleep(0.5)

    before = grab(results)
    saved = app.button("Saved")
    subprocess.run(["xdotool", "mousemove", "--sync", *map(str, centre(saved["box"])), "click", "1"], check=True)
    frames, end_at = [], time.time() + 3
    while time.time() < end_at:
        frames.append(grab(results))
    assert check.frames()["settings"] == results, f"the results came up at {check.frames()['settings']} now"
    final = grab(results)
    # Where the results leave the screen as it was, every frame does: no
    # line of the section shown before, below the results or in a corner.
    untouched = numpy.abs(final.astype(int) - before.astype(int)).max(axis=2) <= 6
    shown = [f for f in frames if (numpy.abs(f.astype(int) - before.astype(int)).max(axis=2) > 6).any()]
    assert shown, "the results never showed"
    save_image(shown[0], os.path.join(check.shots, f"e2e-layout-{check.mode}-results-first-frame.png"))
    for i, frame in enumerate(shown):
        stale = int(((numpy.abs(frame.astype(int) - before.astype(int)).max(axis=2) > 6) & untouched).sum())
        assert stale == 0, f"frame {i} of the results shows {stale} pixels where the results show nothing"
    log(f"{len(shown)} frames of the results, none with anything but the results")
    results_over_the_prompter(app, check)
    check.shot("results-again")


def main():
    executable, shots = sys.argv[1], sys.argv[2]
    composited = "--compositor" in sys.argv[3:]
    mode = "composited" if composited else "plain"
    work, _ = recording_work("fv-layout-e2e-", camera=True, promptOpacity=0 if composited else 0.4)
    desktop = Desktop(work, compositor=composited, text=True)
    app = App(executable, work, private_env(work))
    check = Check(app, shots, mode)
    try:
        wait_for("the toolbar's Area button", lambda: app.button("Area"), 60)
        wait_for("the camera button", lambda: app.button("Video · Folvane Test Camera"))
        wait_for("the toolbar to show", lambda: "main" in check.frames())
        time.sleep(1)
        check.corners_never_black(["main"])
        check.shot("start")

        choose_language_by_click_and_keyboard(app, check)
        if composited:
            prompter_strip_clear_over_text(app, check)
        else:
            prompter_strip_reads_over_text(app, check)
        prompter_to_the_middle(check)
        take(app, check)

        check.apart(["main", "region", "settings", "camera-bubble"])
        check.on_top(TOOLBAR_BUTTONS, "main")
        check.on_top(("Start recording", "Cancel area selection"), "region")
        check.corners_never_black(["main", "region", "settings"])
        results_over_the_prompter(app, check)
        results_show_nothing_old_from_their_first_frame(app, check)
    except BaseException:
        app.report_failure(shots, f"layout-{mode}-failure")
        raise
    finally:
        app.stop()
        desktop.stop()
        shutil.rmtree(work, ignore_errors=True)
    log(f"desktop layout ({mode}) ok")


if __name__ == "__main__":
    main()
