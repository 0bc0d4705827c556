#!/usr/bin/python3
"""The camera enhancement in the real folvane, used the way a person uses it,
for minutes: the bubble's settings button, "Beauty & Lighting…", the switch,
two sliders and hold-to-compare in its panel; then the app left running with
the enhancement on while its pages poll, a take recorded with it, the app
quit and started again with the enhancement still on. All the while the
toolbar window must answer the desktop's pings (its main thread runs), and
the face must come out lit in the bubble and in camera.mp4.

Usage: enhancement_app.py FOLVANE X_PING [SCREENSHOTS] [SOAK_SECONDS]   (needs
an X display without a window manager, a session bus for AT-SPI, the synthetic
cameras on GST_PLUGIN_PATH and the private PulseAudio: run it under xvfb-run,
dbus-run-session and tests/fixtures/with-pulse)."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

from atspi_app import (App, Atspi, BUTTONS, click, inside, log, private_env, quit_from_quit_section, recording_work,
                       screenshot, slider_value, wait_for, wait_for_quit_section, windows_of)
from fvreq_enhancement import FACE, FACE_CENTRE, brightness

# The longest a desktop may wait for an answer before the program counts as
# hanging; a loaded machine stalls the main loop for a moment now and then.
WORST_ANSWER_MS = 3000
MENU_ITEMS = (Atspi.Role.MENU_ITEM, Atspi.Role.CHECK_MENU_ITEM, Atspi.Role.RADIO_MENU_ITEM)


class Pinger:
    """x_ping on the toolbar window for as long as it runs."""

    def __init__(self, x_ping, pid):
        self.proc = subprocess.Popen([x_ping, str(pid), "main"], stdout=subprocess.PIPE, text=True)

    def result(self):
        self.proc.send_signal(signal.SIGTERM)
        out, _ = self.proc.communicate(timeout=10)
        assert self.proc.returncode == 0, f"x_ping ended with {self.proc.returncode}"
        sent, answered, worst = re.match(r"pings (\d+) answered (\d+) worst_ms ([\d.]+)", out).groups()
        return int(sent), int(answered), float(worst)

    def check(self, what):
        sent, answered, worst = self.result()
        log(f"{what}: {answered} of {sent} pings answered, the longest wait {worst:.0f} ms")
        assert sent > 10 and answered >= sent - 1, f"{what}: the app stopped answering ({answered} of {sent})"
        assert worst < WORST_ANSWER_MS, f"{what}: the main thread stalled for {worst:.0f} ms"


def two_cpus():
    """The first two CPUs this test may use: the app runs on as many as CI has."""
    return ",".join(map(str, sorted(os.sched_getaffinity(0))[:2]))


def start(executable, work):
    env = private_env(work)
    env["FV_TEST_CAMERA_IMAGE"] = FACE
    app = App(executable, work, env, prefix=("taskset", "-c", two_cpus()))
    wait_for("the toolbar's Settings button", lambda: app.button("Settings"), 90)
    wait_for("the toolbar", lambda: "main" in windows_of(app.proc.pid), 10)
    return app


def luma(x, y, w, h):
    """The mean luma of a rectangle of the screen as the X server has it."""
    raw = subprocess.check_output(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "-colorspace", "gray",
                                   "-depth", "8", "gray:-"])
    return sum(raw) / len(raw)


def bubble_face(app):
    """The brightness of the face's middle in the camera bubble (mirrored or
    not, the patch lies on her face)."""
    x, y, w, h = windows_of(app.proc.pid)["camera-bubble"]
    return luma(x + int(w * 0.45), y + int(h * 0.21), max(4, int(w * 0.1)), max(4, int(h * 0.08)))


def raw_face():
    """The same patch of the picture the test camera shows, unprocessed."""
    raw = subprocess.check_output(["ffmpeg", "-nostdin", "-v", "error", "-i", FACE, "-vf", "scale=720:720",
                                   "-pix_fmt", "gray", "-f", "rawvideo", "-"])
    x0, y0 = FACE_CENTRE[0] - 280 - 8, FACE_CENTRE[1] - 8
    values = [raw[(y0 + y) * 720 + x0 + x] for y in range(16) for x in range(16)]
    return sum(values) / len(values)


def control(app, name, roles, role_window):
    """The enabled control of that name in the window of that role."""
    found = []

    def there():
        frame = windows_of(app.proc.pid).get(role_window)
        found[:] = [c for c in app.controls(name, roles) if frame and c["enabled"] and
                    inside((c["box"][0] + c["box"][2] // 2, c["box"][1] + c["box"][3] // 2), frame)]
        return bool(found)

    wait_for(f"{name} in the {role_window} window", there, 20)
    return found[0]["box"]


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def enable_from_the_bubble(app, shots):
    """Bubble gear → "Beauty & Lighting…" → the switch, two sliders, compare."""
    x, y, w, h = wait_for("the camera bubble", lambda: windows_of(app.proc.pid).get("camera-bubble"), 30)
    raw_in_bubble = bubble_face(app)
    xdotool("mousemove", "--sync", x + w - 26, y + 24, "click", 1)
    item = wait_for("the menu's Beauty & Lighting…",
                    lambda: app.controls("Beauty & Lighting…", MENU_ITEMS), 10)[0]["box"]
    xdotool("mousemove", "--sync", item[0] + item[2] // 2, item[1] + item[3] // 2, "click", 1)
    wait_for("the settings window", lambda: "settings" in windows_of(app.proc.pid), 10)
    switch = control(app, "Enable beauty & lighting", BUTTONS + (Atspi.Role.CHECK_BOX,), "settings")
    screenshot(shots, "enhancement-panel")
    xdotool("mousemove", "--sync", switch[0] + switch[2] // 2, switch[1] + switch[3] // 2, "click", 1)

    # Two sliders moved to four fifths of their track.
    for name in ("Smoothing", "Front fill"):
        box = control(app, name, (Atspi.Role.SLIDER,), "settings")
        xdotool("mousemove", "--sync", box[0] + box[2] * 4 // 5, box[1] + box[3] // 2, "click", 1)
        wait_for(f"{name} to move", lambda: (slider_value(app, name) or 0) >= 60, 10)
    log(f"smoothing {slider_value(app, 'Smoothing')}, front fill {slider_value(app, 'Front fill')}")

    # The face model and the kernel are prepared in the background first.
    wait_for("the bubble to show the lit face", lambda: bubble_face(app) > raw_in_bubble + 8, 60)
    lit = bubble_face(app)
    screenshot(shots, "enhancement-on")
    hold = control(app, "Hold to compare", BUTTONS, "settings")
    xdotool("mousemove", "--sync", hold[0] + hold[2] // 2, hold[1] + hold[3] // 2, "mousedown", 1)
    try:
        wait_for("the bubble to show the face unprocessed while compare is held",
                 lambda: abs(bubble_face(app) - raw_in_bubble) < 4, 10)
    finally:
        xdotool("mouseup", 1)
    wait_for("the lit face back after compare", lambda: bubble_face(app) > raw_in_bubble + 8, 10)
    log(f"bubble face {raw_in_bubble:.1f} unprocessed, {lit:.1f} enhanced")


def record_a_take(app, videos, seconds):
    """Area, Start, a take of that many seconds, Stop. What only the status
    polls show comes too: the countdown's steps, the recording widget while
    the start is still answered, the results opened after the stop."""
    click(app, "Area", "main")
    click(app, "Start recording", "region")
    wait_for("the countdown", lambda: any(app.button(f"Cancel · {n}") for n in (3, 2, 1)))
    wait_for("the recording widget's Stop button", lambda: app.button("Stop recording"), 30)
    time.sleep(seconds)
    click(app, "Stop recording", "main")
    wait_for("the result entry", lambda: app.button("Saved"), 30)
    wait_for("the results", lambda: app.button("Open folder"), 20)
    sessions = [d for d in os.listdir(videos) if d.startswith("Session-")]
    assert len(sessions) == 1, sessions
    return os.path.join(videos, sessions[0])


def quit_app(app):
    # Asked as the desktop asks at logout: the question comes in the settings
    # window wherever the toolbar stands.
    app.proc.send_signal(signal.SIGTERM)
    wait_for_quit_section(app)
    quit_from_quit_section(app, 30)


def main():
    executable, x_ping = sys.argv[1], sys.argv[2]
    shots = sys.argv[3] if len(sys.argv) > 3 else None
    soak = float(sys.argv[4]) if len(sys.argv) > 4 else 120
    work, videos = recording_work("fv-enhancement-e2e-", camera=True)
    config = os.path.join(work, "config", "folvane")
    app = None
    try:
        app = start(executable, work)
        pinger = Pinger(x_ping, app.proc.pid)
        enable_from_the_bubble(app, shots)

        log(f"the enhancement on, the app left alone for {soak:.0f} s")
        end = time.time() + soak
        while time.time() < end:
            time.sleep(5)
            assert app.proc.poll() is None, "folvane ended"
        pinger.check("with the enhancement on")

        # The toolbar still opens the settings.
        pinger = Pinger(x_ping, app.proc.pid)
        click(app, "Settings", "main")
        wait_for("the appearance section", lambda: app.controls("Dark", (Atspi.Role.RADIO_BUTTON,)), 10)
        log("the toolbar's Settings opened the settings")

        folder = record_a_take(app, videos, 10)
        screenshot(shots, "enhancement-saved")
        pinger.check("during the take")
        with open(os.path.join(folder, "session.json")) as f:
            summary = json.load(f)
        assert summary["saveResults"] == {"screen": "saved", "camera": "saved"}, summary["saveResults"]
        movie = os.path.join(folder, "camera.mp4")
        raw, recorded = raw_face(), brightness(movie, 5)
        log(f"face in camera.mp4 {recorded:.1f}, in the camera's own picture {raw:.1f}")
        assert recorded > raw + 15, (raw, recorded)

        quit_app(app)
        with open(os.path.join(config, "preferences.json")) as f:
            stored = json.load(f)["beautySettings"]
        assert stored["enabled"] is True and stored["front"] >= 60, stored
        log("quit with the enhancement stored as on; starting again")

        app = start(executable, work)
        pinger = Pinger(x_ping, app.proc.pid)
        x, y, w, h = wait_for("the camera bubble", lambda: windows_of(app.proc.pid).get("camera-bubble"), 30)
        time.sleep(60)
        assert app.proc.poll() is None, "folvane ended"
        pinger.check("after a start with the enhancement stored as on")
        click(app, "Settings", "main")
        wait_for("the settings", lambda: "settings" in windows_of(app.proc.pid), 10)
        screenshot(shots, "enhancement-restarted")
        quit_app(app)
    except BaseException:
        if app is not None:
            app.report_failure(shots, "enhancement-failure")
        raise
    finally:
        if app is not None:
            app.stop()
        shutil.rmtree(work, ignore_errors=True)
    log("camera enhancement in the running app ok")


if __name__ == "__main__":
    main()
