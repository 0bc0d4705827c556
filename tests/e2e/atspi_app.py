"""The real folvane driven as a person drives it: its controls found by their
accessible names over AT-SPI, clicked with xdotool, its windows found by
WM_WINDOW_ROLE. Shared by the whole-app tests written in Python."""
import ctypes
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

import gi
import numpy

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


def recording_work(prefix, camera, **preferences):
    """A work folder for the program and the videos folder in it, with the
    preferences of a small 720-level recording into that folder (and any
    others given)."""
    work = tempfile.mkdtemp(prefix=prefix)
    videos = os.path.join(work, "videos")
    config = os.path.join(work, "config", "folvane")
    os.makedirs(videos)
    os.makedirs(config)
    with open(os.path.join(config, "preferences.json"), "w") as f:
        json.dump({"recordingConfiguration": {"width": 640, "height": 360, "quality": 720, "camera": camera,
                                              "microphone": True, "directory": videos}, **preferences}, f)
    return work, videos


class Desktop:
    """A desktop on the test's display: openbox (its own home in work), a
    background colour, optionally xcompmgr and a window full of text under
    everything; stopped by their PIDs."""

    COLOUR = (0x3a, 0x6e, 0xa5)

    def __init__(self, work, compositor=False, text=False):
        self.children = []
        home = os.path.join(work, "openbox")
        os.makedirs(home, exist_ok=True)
        ready = os.path.join(work, "openbox-ready")
        self.children.append(subprocess.Popen(
            ["openbox", "--sm-disable", "--startup", f"touch {ready}"],
            env=dict(os.environ, HOME=home, XDG_CONFIG_HOME=home),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for("openbox to manage windows", lambda: os.path.exists(ready), 20)
        subprocess.run(["xsetroot", "-solid", "#%02x%02x%02x" % self.COLOUR], check=True)
        if compositor:
            self.children.append(subprocess.Popen(["xcompmgr"], stderr=subprocess.DEVNULL))
        if text:
            self.children.append(subprocess.Popen([sys.executable, "-c", TEXT_WINDOW]))
        time.sleep(1)

    def stop(self):
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                child.wait(timeout=10)


# A window of the desktop filled with black text on white, as large as the
# screen, below every window of ours.
TEXT_WINDOW = """
import gi
import numpy
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title="text")
window.set_decorated(False)
window.move(0, 0)
window.set_default_size(*Gtk.Window().get_screen().get_root_window().get_geometry()[2:])
label = Gtk.Label(label="\\n".join("The quick brown fox jumps over the lazy dog 0123456789 " * 8 for _ in range(90)))
label.set_xalign(0)
label.set_yalign(0)
window.add(label)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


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


def top_level_windows():
    """The root's children and the windows a window manager manages inside
    its frames (_NET_CLIENT_LIST), as hexadecimal ids."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    found = [line.strip().split(" ", 1)[0] for line in tree.splitlines()]
    managed = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], capture_output=True, text=True).stdout
    if "#" in managed:
        found += [w.strip() for w in managed.split("#", 1)[1].split(",")]
    return list(dict.fromkeys(w for w in found if w.startswith("0x")))


def windows_of(pid, ids=False):
    """The viewable top-level windows of the process by WM_WINDOW_ROLE, with
    their frames on the screen (the client's own, inside any frame of a
    window manager); with ids, their window ids instead."""
    shown = {}
    for window in top_level_windows():
        props = subprocess.run(["xprop", "-id", window, "_NET_WM_PID", "WM_WINDOW_ROLE"],
                               capture_output=True, text=True).stdout
        if f"_NET_WM_PID(CARDINAL) = {pid}" not in props or "WM_WINDOW_ROLE(STRING)" not in props:
            continue
        role = props.split("WM_WINDOW_ROLE(STRING) = ", 1)[1].split("\n", 1)[0].strip().strip('"')
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        fields = dict(part.strip().split(": ", 1) for part in info.splitlines() if ": " in part)
        if fields.get("Map State") == "IsViewable":
            shown[role] = int(window, 16) if ids else tuple(
                int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
    return shown


def root_child(window):
    """The root's child that holds the window: a window manager's frame
    around it, or the window itself."""
    for _ in range(16):
        tree = subprocess.run(["xwininfo", "-tree", "-id", hex(window)], capture_output=True, text=True).stdout
        parent = [line for line in tree.splitlines() if "Parent window id:" in line]
        if not parent or "(the root window)" in parent[0]:
            return window
        window = int(parent[0].split("Parent window id:", 1)[1].split()[0], 16)
    return window


class _X:
    """libX11, for the one question no command answers."""
    lib = None
    display = None

    @classmethod
    def open(cls):
        if cls.lib is None:
            cls.lib = ctypes.CDLL("libX11.so.6")
            cls.lib.XOpenDisplay.restype = ctypes.c_void_p
            cls.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
            cls.lib.XDefaultRootWindow.restype = ctypes.c_ulong
            cls.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            cls.lib.XTranslateCoordinates.argtypes = [
                ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
            cls.lib.XGetImage.restype = ctypes.POINTER(_XImage)
            cls.lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
            cls.display = cls.lib.XOpenDisplay(None)
        return cls.lib, cls.display


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


def grab(box):
    """The screen's pixels in a box (x, y, w, h) as the X server shows them:
    an h × w × 3 array of r, g, b, fast enough to catch a window's first
    frames."""
    lib, display = _X.open()
    x, y, w, h = box
    image = lib.XGetImage(display, lib.XDefaultRootWindow(display), x, y, w, h, 0xffffffff, 2)  # ZPixmap
    if not image:
        raise AssertionError(f"no pixels at {box}")
    try:
        line = image.contents.bytes_per_line
        raw = ctypes.string_at(image.contents.data, line * h)
    finally:
        image.contents.destroy_image(ctypes.cast(image, ctypes.c_void_p))
    bgrx = numpy.frombuffer(raw, dtype=numpy.uint8).reshape(h, line // 4, 4)[:, :w]
    return bgrx[:, :, 2::-1].copy()


def contrast(a, b):
    """The contrast ratio of two sRGB colours (WCAG)."""
    def luminance(colour):
        def channel(v):
            v /= 255
            return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
        r, g, b = (channel(v) for v in colour)
        return 0.2126 * r + 0.7152 * g + 0.0722 * b
    light, dark = sorted((luminance(a), luminance(b)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


def window_at(point):
    """The root's child that a press at the point reaches, shapes included."""
    lib, display = _X.open()
    root = lib.XDefaultRootWindow(display)
    x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
    lib.XTranslateCoordinates(display, root, root, int(point[0]), int(point[1]), ctypes.byref(x), ctypes.byref(y),
                              ctypes.byref(child))
    return child.value


def reaches(app, point, role):
    """A press at the point reaches the window of that role."""
    window = windows_of(app.proc.pid, ids=True).get(role)
    return window is not None and window_at(point) == root_child(window)


def slider_value(app, name):
    """The value of the first slider of that accessible name, or None."""
    values = []

    def read(node, depth=0):
        try:
            if node.get_role() == Atspi.Role.SLIDER and node.get_name() == name:
                values.append(Atspi.Value.get_current_value(node))
            for i in range(node.get_child_count() if depth < 40 else 0):
                child = node.get_child_at_index(i)
                if child is not None:
                    read(child, depth + 1)
        except GLib.Error:
            pass  # a node that went away while it was read

    accessible = app.accessible()
    if accessible is not None:
        read(accessible)
    return values[0] if values else None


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
    # As a person clicks what shows: once a press there reaches the window.
    wait_for(f"the control {name} to show in the {role} window", lambda: reaches(app, point, role), 10)
    subprocess.run(["xdotool", "mousemove", "--sync", *map(str, point), "click", "1"], check=True)


def wait_for_quit_section(app):
    """The quit question, shown in the settings window."""
    return wait_for("the quit section", lambda: app.controls("Before you quit", (Atspi.Role.ALERT, Atspi.Role.DIALOG)))


def quit_from_quit_section(app, timeout):
    """Chooses Quit in the quit section shown; the program must then end with 0."""
    click(app, "Quit Folvane", "settings")
    try:
        status = app.proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise AssertionError("folvane still runs after Quit") from None
    assert status == 0, f"folvane ended with {status}"


def screenshot(folder, name):
    """The whole screen at a step, for a person to look at."""
    if folder:
        time.sleep(1)  # a window just shown or resized is painted a moment later
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(folder, f"e2e-{name}.png")], check=True)
