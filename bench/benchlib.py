"""What the benchmark drivers share: children stopped by their PID, a private
Xvfb, a tool installed from Debian when missing, the processes below a PID and
their CPU time, the synthetic camera alone, and small readers."""

import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import time


class Interrupted(Exception):
    pass


class Failure(Exception):
    pass


def on_signal(number, _frame):
    raise Interrupted(signal.Signals(number).name)


_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    _libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG: nothing outlives a killed driver


class Processes:
    """Children started here, stopped here by their PID."""

    def __init__(self):
        self.running = []

    def start(self, args, **kwargs):
        # Own session: Ctrl-C reaches only this script, which stops the rest in order.
        p = subprocess.Popen(args, start_new_session=True, preexec_fn=_die_with_parent, **kwargs)
        self.running.append(p)
        return p

    def wait(self, p, timeout):
        """Exit code, CPU seconds (user + system, with its reaped children) and peak resident kB, or None on timeout."""
        end = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid == p.pid:
                p.returncode = os.waitstatus_to_exitcode(status)
                self.running.remove(p)
                return p.returncode, usage.ru_utime + usage.ru_stime, usage.ru_maxrss
            if time.monotonic() >= end:
                return None
            time.sleep(0.02)

    @staticmethod
    def exited(p):
        """Whether it has ended, without reaping it (its PID stays ours until wait)."""
        return os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None

    def stop(self, p, grace=10, sig=signal.SIGTERM):
        if p not in self.running:
            return
        # Signals go to the PID directly: Popen's own helpers would reap it behind wait4's back.
        os.kill(p.pid, sig)
        if self.wait(p, grace) is None:
            os.kill(p.pid, signal.SIGKILL)
            self.wait(p, 30)

    def stop_all(self):
        for p in reversed(list(self.running)):
            self.stop(p)


def read_line(stream, timeout):
    ready, _, _ = select.select([stream], [], [], timeout)
    return stream.readline().decode(errors="replace").strip() if ready else ""


def tail(path, lines=15):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


def ensure_tool(tool, package):
    if shutil.which(tool):
        return
    print(f"{tool} is missing: installing the Debian package {package}", flush=True)
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = sudo + ["apt-get", "install", "-y", "-q", package]
    if subprocess.run(install, env=env).returncode != 0:
        subprocess.run(sudo + ["apt-get", "update", "-q"], env=env)
        if subprocess.run(install, env=env).returncode != 0:
            raise Failure(f"could not install {package}")
    if not shutil.which(tool):
        raise Failure(f"{tool} is still not on PATH after installing {package}")


def start_xvfb(procs, work, width, height):
    read_end, write_end = os.pipe()
    log = open(os.path.join(work, f"xvfb-{width}x{height}.log"), "wb")
    server = procs.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                          "-nolisten", "tcp", "-noreset"],
                         stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(write_end,))
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        number = read_line(pipe, 20)
    if not number.isdigit():
        raise Failure("Xvfb did not start:\n" + tail(log.name))
    return server, ":" + number


def in_private_pulse(root, script, argv):
    """Runs the script again inside tests/fixtures/with-pulse unless it already has a PulseAudio of its own."""
    if os.environ.get("PULSE_SERVER"):
        return
    with_pulse = os.path.join(root, "tests", "fixtures", "with-pulse")
    os.execv(with_pulse, [with_pulse, sys.executable, os.path.abspath(script)] + argv)


def cpu_seconds(pid):
    """User + system seconds of a running process (all its threads)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_of():
    """Parent PID → child PIDs, for every process now."""
    tree = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        tree.setdefault(ppid, []).append(int(name))
    return tree


def descendants(pid):
    tree, out, todo = children_of(), [], [pid]
    while todo:
        p = todo.pop()
        for child in tree.get(p, []):
            out.append(child)
            todo.append(child)
    return out


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Orphaned descendants (an app's web processes) become this script's children, for stop_family to collect."""
    _libc.prctl(PR_SET_CHILD_SUBREAPER, 1)


def stop_family(procs, app, grace=5):
    """Stops app by its PID, then waits for the processes below it, which end when it goes (killing them by their
    PID when they do not); they are collected as this script's children once it is a subreaper."""
    family = descendants(app.pid)
    procs.stop(app, grace=grace, sig=signal.SIGKILL)
    end = time.monotonic() + 10
    for pid in family:
        while True:
            try:
                done, _ = os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                done = pid if not os.path.exists(f"/proc/{pid}") else 0
            if done == pid:
                break
            if time.monotonic() > end:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                end = time.monotonic() + 10
            time.sleep(0.02)


# The first synthetic camera's id, as the app lists it (its node has no
# kernel index, so its name tells the nodes apart).
SYNTHETIC_CAMERA_ID = "v4l2:usb-0000:00:14.0-1/Folvane Test Camera#folvane-test-video0"


def start_synthetic_camera(build, procs, caps):
    """The synthetic camera (tests/devices) alone, giving caps (a GStreamer caps text) to a sink that takes every
    frame, started; None without gst-launch-1.0."""
    if not shutil.which("gst-launch-1.0"):
        return None
    env = dict(os.environ, GST_PLUGIN_PATH=os.path.join(build, "tests", "devices"))
    return procs.start(["gst-launch-1.0", "-q", "folvanetestcamerasrc", "camera=0", "!", caps, "!", "fakesink",
                        "sync=false"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=env)


def synthetic_camera_cost(build, procs, caps, seconds=10):
    """CPU seconds per second of the synthetic camera alone (start_synthetic_camera); None without gst-launch-1.0."""
    p = start_synthetic_camera(build, procs, caps)
    if p is None:
        return None
    time.sleep(2)  # past its start
    try:
        c0, t0 = cpu_seconds(p.pid), time.monotonic()
        time.sleep(seconds)
        cost = (cpu_seconds(p.pid) - c0) / (time.monotonic() - t0)
    except OSError:
        cost = None
    procs.stop(p)
    return cost
