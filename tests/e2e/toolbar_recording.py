#!/usr/bin/python3
"""A whole recording made the way a person makes it: the real folvane, its
buttons found by their accessible names over AT-SPI and clicked with xdotool.
Area shows the region strip, Start counts down and turns the toolbar into the
recording widget, Stop saves a session folder and opens the results.

Usage: toolbar_recording.py FOLVANE [SCREENSHOTS]   (needs an X display without a window
manager, a session bus for AT-SPI, the synthetic cameras on GST_PLUGIN_PATH
and the private PulseAudio: run it under xvfb-run, dbus-run-session and
tests/fixtures/with-pulse)."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def log(text):
    print(text, flush=True)


def wait_for(what, find, timeout=20.0):
    end = time.time() + timeout
    while True:
        found = find()
        if found:
            return found
        if time.time() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.2)


class App:
    """folvane with its own home, stopped by its PID."""

    def __init__(self, executable, work, env):
        self.stderr = open(os.path.join(work, "stderr.txt"), "w")
        self.proc = subprocess.Popen([executable], env=env, stdout=subprocess.DEVNULL, stderr=self.stderr)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stderr.close()

    def accessible(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == self.proc.pid:
                    return app
            except GLib.Error:
                continue  # an application that went away meanwhile
        return None

    def button(self, name):
        """The shown button of that accessible name with its screen box, or None."""
        app = self.accessible()
        return find_button(app, name) if app is not None else None


def find_button(node, name, depth=0):
    try:
        role = node.get_role()
        if role in (Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON) and node.get_name() == name:
            states = node.get_state_set()
            if states.contains(Atspi.StateType.SHOWING):
                box = node.get_extents(Atspi.CoordType.SCREEN)
                if box.width > 0 and box.height > 0:
                    return {"enabled": states.contains(Atspi.StateType.SENSITIVE),
                            "box": (box.x, box.y, box.width, box.height)}
        if depth > 40:
            return None
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            found = child is not None and find_button(child, name, depth + 1)
            if found:
                return found
    except GLib.Error:
        pass  # a node that went away while it was read: the next look finds the new one
    return None


def alerts(node, depth=0):
    """The texts of the error lines under a node."""
    found = []
    try:
        if node.get_role() in (Atspi.Role.ALERT, Atspi.Role.NOTIFICATION):
            text = node.get_text_iface()
            found.append(text.get_text(0, -1) if text else node.get_name())
        for i in range(node.get_child_count() if depth < 40 else 0):
            child = node.get_child_at_index(i)
            if child is not None:
                found += alerts(child, depth + 1)
    except GLib.Error:
        pass
    return found


def windows_of(pid):
    """The viewable top-level windows of the process by WM_WINDOW_ROLE, with
    their frames on the screen."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    shown = {}
    for line in tree.splitlines():
        window = line.strip().split(" ", 1)[0]
        if not window.startswith("0x"):
            continue
        props = subprocess.run(["xprop", "-id", window, "_NET_WM_PID", "WM_WINDOW_ROLE"],
                               capture_output=True, text=True).stdout
        if f"_NET_WM_PID(CARDINAL) = {pid}" not in props or "WM_WINDOW_ROLE(STRING)" not in props:
            continue
        role = props.split("WM_WINDOW_ROLE(STRING) = ", 1)[1].split("\n", 1)[0].strip().strip('"')
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        fields = dict(part.strip().split(": ", 1) for part in info.splitlines() if ": " in part)
        if fields.get("Map State") == "IsViewable":
            shown[role] = tuple(int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                                          "Width", "Height"))
    return shown


def click(app, name, role):
    """Clicks the named button's centre once it lies in the window of that
    role: a strip is shown first and moved to its place after the next poll."""
    point = []

    def there():
        button = app.button(name)
        frame = windows_of(app.proc.pid).get(role)
        if not button or not button["enabled"] or not frame:
            return False
        x, y, w, h = button["box"]
        point[:] = [x + w // 2, y + h // 2]
        return frame[0] <= point[0] < frame[0] + frame[2] and frame[1] <= point[1] < frame[1] + frame[3]

    wait_for(f"the button {name} in the {role} window", there, 10)
    subprocess.run(["xdotool", "mousemove", "--sync", *map(str, point), "click", "1"], check=True)


def screenshot(folder, name):
    """The whole screen at a step, for a person to look at."""
    if folder:
        time.sleep(1)  # a window just shown or resized is painted a moment later
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(folder, f"e2e-toolbar-{name}.png")], check=True)


def probe(path):
    out = subprocess.check_output(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path])
    return {s["codec_type"]: s for s in json.loads(out)["streams"]}


def main():
    executable = sys.argv[1]
    shots = sys.argv[2] if len(sys.argv) > 2 else None
    work = tempfile.mkdtemp(prefix="fv-toolbar-e2e-")
    videos = os.path.join(work, "videos")
    config = os.path.join(work, "config", "folvane")
    os.makedirs(videos)
    os.makedirs(config)
    with open(os.path.join(config, "preferences.json"), "w") as f:
        json.dump({"recordingConfiguration": {"width": 640, "height": 360, "quality": 720, "camera": True,
                                              "microphone": True, "directory": videos}}, f)
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_DATA_HOME=os.path.join(work, "data"), XDG_CACHE_HOME=os.path.join(work, "cache"),
               LANG="C.UTF-8", LANGUAGE="en")
    env.pop("NO_AT_BRIDGE", None)  # the buttons are found over the accessibility bus
    env.pop("LC_ALL", None)
    app = App(executable, work, env)
    try:
        # The toolbar names the default camera, which is the synthetic one.
        area = wait_for("the toolbar's Area button", lambda: app.button("Area"), 30)
        assert area["enabled"], area
        wait_for("the camera button", lambda: app.button("Video · Folvane Test Camera"))
        log(f"toolbar shown, Area at {area['box']}")
        click(app, "Area", "main")

        start = wait_for("the region strip's Start button", lambda: app.button("Start recording"))
        assert start["enabled"], start
        log(f"region strip shown, Start at {start['box']}")
        screenshot(shots, "region")
        click(app, "Start recording", "region")

        # Three seconds of countdown below the toolbar; then the widget
        # replaces the toolbar and the strip goes.
        wait_for("the countdown's cancel button",
                 lambda: any(app.button(f"Cancel · {n}") for n in (3, 2, 1)))
        stop = wait_for("the recording widget's Stop button", lambda: app.button("Stop recording"), 30)
        assert app.button("Pause recording"), "the recording widget has no pause button"
        assert app.button("Area") is None, "the toolbar is still shown while recording"
        wait_for("the region strip to go", lambda: "region" not in windows_of(app.proc.pid))
        log(f"recording, Stop at {stop['box']}")
        time.sleep(2)
        screenshot(shots, "recording")
        click(app, "Stop recording", "main")

        saved = wait_for("the result entry", lambda: app.button("Saved"), 30)
        log(f"saved, result entry at {saved['box']}")
        wait_for("the results", lambda: "settings" in windows_of(app.proc.pid))
        screenshot(shots, "saved")

        sessions = [d for d in os.listdir(videos) if d.startswith("Session-")]
        assert len(sessions) == 1, sessions
        folder = os.path.join(videos, sessions[0])
        for name in ("screen.mp4", "camera.mp4"):
            streams = probe(os.path.join(folder, name))
            video, audio = streams["video"], streams["audio"]
            assert (video["codec_name"], video["width"], video["height"]) == ("h264", 1280, 720), (name, video)
            assert audio["codec_name"] == "aac", (name, audio)
            assert float(video["duration"]) > 1.5, (name, video["duration"])
        with open(os.path.join(folder, "session.json")) as f:
            summary = json.load(f)
        assert summary["saveResults"] == {"screen": "saved", "camera": "saved"}, summary["saveResults"]
        log(f"session {sessions[0]}: {sorted(os.listdir(folder))}")
    except BaseException:
        screenshot(shots, "failure")
        accessible = app.accessible()
        if accessible is not None:
            log(f"error lines shown: {alerts(accessible)}")
        app.stop()
        with open(os.path.join(work, "stderr.txt")) as f:
            sys.stderr.write(f.read()[-4000:])
        raise
    finally:
        app.stop()
        shutil.rmtree(work, ignore_errors=True)
    log("recording from the toolbar ok")


if __name__ == "__main__":
    main()
