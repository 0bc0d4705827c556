"""The real folvane driven as a person drives it: its controls found by their
accessible names over AT-SPI, clicked with xdotool, its windows found by
WM_WINDOW_ROLE. Shared by the whole-app tests written in Python."""
import json
import os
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


def private_env(work):
    """This environment with the program's home and XDG folders in work, in
    English, and the accessibility bus on. On Xvfb what WebKit's DMA-BUF
    renderer paints never reaches the X server, so screenshots and pixels
    would show empty windows: the pages paint through shared memory here."""
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_DATA_HOME=os.path.join(work, "data"), XDG_CACHE_HOME=os.path.join(work, "cache"),
               LANG="C.UTF-8", LANGUAGE="en", WEBKIT_DISABLE_DMABUF_RENDERER="1")
    env.pop("NO_AT_BRIDGE", None)  # the controls are found over the accessibility bus
    env.pop("LC_ALL", None)
    return env


def recording_work(prefix, camera):
    """A work folder for the program and the videos folder in it, with the
    preferences of a small 720-level recording into that folder."""
    work = tempfile.mkdtemp(prefix=prefix)
    videos = os.path.join(work, "videos")
    config = os.path.join(work, "config", "folvane")
    os.makedirs(videos)
    os.makedirs(config)
    with open(os.path.join(config, "preferences.json"), "w") as f:
        json.dump({"recordingConfiguration": {"width": 640, "height": 360, "quality": 720, "camera": camera,
                                              "microphone": True, "directory": videos}}, f)
    return work, videos


class App:
    """folvane with its own home, stopped by its PID."""

    def __init__(self, executable, work, env, prefix=()):
        """prefix: a command that execs the program (taskset, say), so the
        process keeps its PID."""
        self.work = work
        self.stderr = open(os.path.join(work, "stderr.txt"), "w")
        self.proc = subprocess.Popen([*prefix, executable], env=env, stdout=subprocess.DEVNULL, stderr=self.stderr)

    def report_failure(self, shots, name):
        """What a failed test leaves: a screenshot, the error lines shown, and
        the end of the program's standard error."""
        screenshot(shots, name)
        accessible = self.accessible()
        if accessible is not None:
            log(f"error lines shown: {alerts(accessible)}")
        self.stop()
        with open(os.path.join(self.work, "stderr.txt")) as f:
            sys.stderr.write(f.read()[-4000:])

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

    def controls(self, name, roles=None):
        """The shown controls of that accessible name (buttons unless roles
        are given), each with its screen box."""
        app = self.accessible()
        return find_controls(app, name, roles or BUTTONS) if app is not None else []

    def button(self, name):
        """The first shown button of that accessible name, or None."""
        found = self.controls(name)
        return found[0] if found else None


BUTTONS = (Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON)


def find_controls(node, name, roles, depth=0):
    found = []
    try:
        if node.get_role() in roles and node.get_name() == name:
            states = node.get_state_set()
            if states.contains(Atspi.StateType.SHOWING):
                box = node.get_extents(Atspi.CoordType.SCREEN)
                if box.width > 0 and box.height > 0:
                    found.append({"enabled": states.contains(Atspi.StateType.SENSITIVE),
                                  "box": (box.x, box.y, box.width, box.height)})
        for i in range(node.get_child_count() if depth < 40 else 0):
            child = node.get_child_at_index(i)
            if child is not None:
                found += find_controls(child, name, roles, depth + 1)
    except GLib.Error:
        pass  # a node that went away while it was read: the next look finds the new one
    return found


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


def inside(point, frame):
    return frame[0] <= point[0] < frame[0] + frame[2] and frame[1] <= point[1] < frame[1] + frame[3]


def click(app, name, role, roles=None):
    """Clicks the centre of the enabled control of that name that lies in the
    window of that role, once there is one: a strip is shown first and moved
    to its place after the next poll, and two windows may hold the same name."""
    point = []

    def there():
        frame = windows_of(app.proc.pid).get(role)
        if not frame:
            return False
        for control in app.controls(name, roles):
            x, y, w, h = control["box"]
            centre = [x + w // 2, y + h // 2]
            if control["enabled"] and inside(centre, frame):
                point[:] = centre
                return True
        return False

    wait_for(f"the control {name} in the {role} window", there, 10)
    subprocess.run(["xdotool", "mousemove", "--sync", *map(str, point), "click", "1"], check=True)


def screenshot(folder, name):
    """The whole screen at a step, for a person to look at."""
    if folder:
        time.sleep(1)  # a window just shown or resized is painted a moment later
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(folder, f"e2e-{name}.png")], check=True)
