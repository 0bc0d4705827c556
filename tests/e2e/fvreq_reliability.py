#!/usr/bin/env python3
"""The recorder under strain, driven through fvreq: status polls that must not
wear out the process, a sound server that dies and comes back, hostile
request texts and preference files, hard kills under full-screen motion and a
disk that fills up during a take.

Usage: fvreq_reliability.py CASE FVREQ [more]   (needs an X display; see each
case for what else). Every process it starts is stopped by its PID."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WITH_PULSE = os.path.join(HERE, "..", "fixtures", "with-pulse")


def log(text):
    print(text, flush=True)


class Fvreq:
    """fvreq with its own config folder; one request line at a time."""

    def __init__(self, fvreq, work, env=None, preexec=None, command=None):
        self.work = work
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"),
                        XDG_DATA_HOME=os.path.join(work, "data"), HOME=work,
                        # An accessibility bus under this temporary home would be
                        # published on the display the other tests share.
                        NO_AT_BRIDGE="1")
        self.env.update(env or {})
        self.proc = subprocess.Popen(command or [fvreq], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     env=self.env, preexec_fn=preexec)
        self.line = 0

    def send(self, request):
        text = request if isinstance(request, str) else json.dumps(request)
        self.line += 1
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        reply = self.proc.stdout.readline()
        assert reply, f"fvreq ended without answering line {self.line}"
        number, body = reply.rstrip("\n").split("\t", 1)
        assert int(number) == self.line, (number, self.line)
        return json.loads(body)

    def value(self, request):
        reply = self.send(request)
        assert reply["ok"], (request, reply)
        return reply["value"]

    def status(self):
        return self.value({"action": "status"})

    def wait_status(self, check, timeout, what):
        end = time.monotonic() + timeout
        while True:
            s = self.status()
            if check(s):
                return s
            assert time.monotonic() < end, f"{what}: {json.dumps({k: s[k] for k in ('phase', 'error', 'monitorError', 'microphoneReady', 'cameraReady')})}"
            time.sleep(0.3)

    def proc_counts(self):
        pid = self.proc.pid
        rss = 0
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        return len(os.listdir(f"/proc/{pid}/fd")), len(os.listdir(f"/proc/{pid}/task")), rss

    def kill(self):
        self.proc.kill()
        self.proc.wait()

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.kill()


class Pulse:
    """A private PulseAudio (tests/fixtures/with-pulse) at a fixed socket, so
    that one can be stopped and another started where it was."""

    def __init__(self, work):
        self.folder = os.path.join(work, "pulse")
        os.makedirs(self.folder, exist_ok=True)
        self.socket = os.path.join(self.folder, "native")
        self.client_config = os.path.join(self.folder, "client.conf")
        with open(self.client_config, "w") as f:
            f.write("autospawn = no\n")
        self.wrapper = None
        self.daemon = 0

    def env(self):
        return {"PULSE_SERVER": "unix:" + self.socket, "PULSE_CLIENTCONFIG": self.client_config, "PULSE_COOKIE": ""}

    def start(self):
        report = os.path.join(self.folder, "pids")
        if os.path.exists(report):
            os.remove(report)
        env = dict(os.environ, FV_PULSE_SOCKET=self.socket)
        self.wrapper = subprocess.Popen(
            [WITH_PULSE, "/bin/sh", "-c", f'echo "$FV_PULSE_PIDS" > {report}.part && mv {report}.part {report}; exec sleep 600'],
            env=env, stdin=subprocess.DEVNULL)
        end = time.monotonic() + 20
        while not os.path.exists(report):
            assert self.wrapper.poll() is None and time.monotonic() < end, "the private PulseAudio did not start"
            time.sleep(0.05)
        with open(report) as f:
            self.daemon = int(f.read().split()[0])

    def kill_daemon(self):
        """The sound server dies outright; the wrapper then stops the rest."""
        os.kill(self.daemon, signal.SIGKILL)
        self.stop()

    def stop(self):
        if self.wrapper and self.wrapper.poll() is None:
            self.wrapper.terminate()
            self.wrapper.wait(timeout=20)
        self.wrapper = None


def probe(path):
    out = subprocess.check_output(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                   "stream=codec_type,codec_name,nb_read_frames,duration", "-of", "json", path])
    return {s["codec_type"]: s for s in json.loads(out)["streams"]}


def decode_errors(path):
    run = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"],
                         capture_output=True, text=True)
    return run.stderr.strip() + ("" if run.returncode == 0 else f" (exit {run.returncode})")


def session_folder(out_dir):
    sessions = [d for d in os.listdir(out_dir) if d.startswith("Session-")]
    assert len(sessions) == 1, sessions
    return os.path.join(out_dir, sessions[0])


# ---- the cases ---------------------------------------------------------------

def case_pulse_loss(fvreq, work):
    """A sound server started after the recorder is found without a restart.
    One that dies mid-take ends the take as a device failure does, both
    movies finished and playable, the session summary written. Dying while
    idle shows in "monitorError"; a server started again brings the
    microphone back."""
    pulse = Pulse(work)
    out_dir = os.path.join(work, "videos")
    os.makedirs(out_dir)
    app = Fvreq(fvreq, work, pulse.env())
    try:
        camera = app.wait_status(lambda s: s["catalog"].get("cameras"), 15, "the synthetic camera")["catalog"]["cameras"][0]["id"]
        assert app.status()["catalog"]["microphones"] == []
        pulse.start()
        app.wait_status(lambda s: any(m["name"] == "Folvane Test Microphone" for m in s["catalog"]["microphones"]), 15,
                        "the sound server started later was not found")
        s = app.value({"action": "configure", "width": 640, "height": 360, "quality": 720, "camera": True,
                       "cameraID": camera, "microphone": True, "directory": out_dir})
        assert s["microphoneReady"] and s["cameraReady"], s
        app.value({"action": "area"})
        assert app.value({"action": "start"})["phase"] == "recording"
        time.sleep(2.0)
        pulse.kill_daemon()
        s = app.wait_status(lambda s: s["phase"] not in ("recording", "saving"), 30, "the take did not end")
        log(f"after the server died mid-take: phase {s['phase']}, error {s['error']!r}, monitorError {s['monitorError']!r}")
        assert s["error"], s["error"]
        assert not s["microphoneReady"]
        folder = session_folder(out_dir)
        summary = json.load(open(os.path.join(folder, "session.json")))
        assert summary["state"] in ("saved", "partial-or-failed"), summary["state"]
        assert summary["fatalError"] == s["error"], summary["fatalError"]
        assert summary["saveResults"] == {"screen": "saved", "camera": "saved"}, summary["saveResults"]
        for name in ("screen.mp4", "camera.mp4"):
            path = os.path.join(folder, name)
            streams = probe(path)
            assert streams["video"]["codec_name"] == "h264" and int(streams["video"]["nb_read_frames"]) >= 30, streams
            assert streams["audio"]["codec_name"] == "aac", streams
            assert decode_errors(path) == "", decode_errors(path)

        # Back while idle: the microphone returns by itself.
        pulse.start()
        s = app.wait_status(lambda s: s["microphoneReady"] and s["monitorError"] == "", 30, "the microphone did not come back")
        # Gone while idle: the monitoring capture says so.
        pulse.kill_daemon()
        s = app.wait_status(lambda s: s["monitorError"] != "" and not s["microphoneReady"], 20, "no word of the lost server")
        log(f"after the server died while idle: monitorError {s['monitorError']!r}")
        assert s["phase"] not in ("recording", "saving")
        pulse.start()
        app.wait_status(lambda s: s["microphoneReady"] and s["monitorError"] == "", 30, "the microphone did not come back")
        assert any(m["name"] == "Folvane Test Microphone" for m in app.status()["catalog"]["microphones"])
    finally:
        app.close()
        pulse.stop()


def case_status_flat(fvreq, work):
    """Thousands of status polls leave descriptors, threads and memory where
    they were, with no sound server and with the private PulseAudio."""
    nowhere = Pulse(work)  # never started: nothing listens at its socket
    setups = [("no sound server", nowhere.env())]
    if os.environ.get("PULSE_SERVER"):
        setups.append(("the private PulseAudio", {}))
    for what, env in setups:
        app = Fvreq(fvreq, os.path.join(work, what.replace(" ", "-")), env)
        try:
            app.send({"action": "configure", "microphone": True})
            for _ in range(300):
                app.status()
            before = app.proc_counts()
            started = time.monotonic()
            for _ in range(3000):
                app.status()
            after = app.proc_counts()
            log(f"{what}: descriptors, threads, RSS kB {before} -> {after} over 3000 polls "
                f"({(time.monotonic() - started) / 3:.2f} ms each)")
            assert after[0] <= before[0], f"{what}: descriptors {before[0]} -> {after[0]}"
            assert after[1] <= before[1], f"{what}: threads {before[1]} -> {after[1]}"
            assert after[2] - before[2] < 4096, f"{what}: RSS {before[2]} -> {after[2]} kB"
        finally:
            app.close()


def video_end(path):
    """Seconds up to the end of the last video frame in the file."""
    run = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                          "packet=pts_time,duration_time", "-of", "csv=p=0", path], capture_output=True, text=True)
    assert run.returncode == 0, f"ffprobe refused {path}: {run.stderr.strip()}"
    out = run.stdout
    ends = [float(a) + float(b or 0) for a, b in (line.split(",")[:2] for line in out.split() if "," in line)]
    return max(ends, default=0.0)


def case_hard_kill(fvreq, work, scene):
    """kill -9 at several moments under full-screen motion: each partial movie
    keeps at least the time recorded less one second and decodes to its end
    (needs the synthetic cameras and the private PulseAudio)."""
    motion = MotionScene(scene)
    try:
        for moment in (1.6, 2.9, 4.3):
            folder_work = os.path.join(work, f"kill-{moment}")
            out_dir = os.path.join(folder_work, "videos")
            os.makedirs(out_dir)
            app = Fvreq(fvreq, folder_work)
            try:
                cams = app.wait_status(lambda s: s["catalog"].get("cameras"), 15, "the synthetic camera")["catalog"]["cameras"]
                app.value({"action": "configure", "width": 1920, "height": 1080, "quality": 720, "camera": True,
                           "cameraID": cams[0]["id"], "microphone": True, "directory": out_dir})
                app.value({"action": "area"})
                app.value({"action": "region", "x": 0, "y": 0, "width": 1920, "height": 1080})
                assert app.value({"action": "start"})["phase"] == "recording"
                started = time.monotonic()
                time.sleep(moment)
                # The take's own clock: under load its first frame can come
                # well after the reply.
                elapsed = app.status()["elapsed"]
                wall = time.monotonic() - started
                app.kill()
            finally:
                app.close()
            folder = session_folder(out_dir)
            for name in ("screen", "camera"):
                path = os.path.join(folder, name + ".partial.mp4")
                kept = video_end(path)
                log(f"killed after {elapsed:.2f} s of recording ({wall:.2f} s after the start): {name} keeps {kept:.2f} s")
                assert kept >= elapsed - 1.0, f"{name}: {kept:.2f} s of {elapsed:.2f} s"
                assert decode_errors(path) == "", decode_errors(path)
                assert probe(path)["audio"]["codec_name"] == "aac"
    finally:
        motion.stop()


def case_hostile_input(fvreq, work):
    """Texts beyond the reader's limits each get exactly one reply, an error,
    and the recorder goes on; a preferences file beyond them is set aside and
    the recorder starts with its defaults."""
    config = os.path.join(work, "config", "folvane")
    os.makedirs(config)
    deep = "[" * 200_000 + "]" * 200_000
    with open(os.path.join(config, "preferences.json"), "w") as f:
        f.write('{"recordingConfiguration": ' + deep + "}")
    app = Fvreq(fvreq, work)
    try:
        s = app.status()
        assert s["quality"] == 1080 and s["width"] == 1080, s
        kept = [n for n in os.listdir(config) if n.startswith("preferences.json.corrupt-")]
        assert len(kept) == 1, os.listdir(config)
        assert os.path.getsize(os.path.join(config, kept[0])) == 400_000 + len('{"recordingConfiguration": }')

        for what, text in (("200,000 nested brackets", deep),
                           ("200,000 nested objects", '{"a":' * 200_000 + "1" + "}" * 200_000),
                           ("10 MB of open brackets", "[" * (10 << 20)),
                           ("a request over 16 MB", '{"action":"script","text":"' + "x" * (16 << 20) + '"}')):
            reply = app.send(text)
            log(f"{what}: {json.dumps(reply)[:120]}")
            assert reply["ok"] is False and reply["error"].startswith("parse error"), reply
        # A long script is no hostile input; one beyond what the prompter
        # takes is refused and changes nothing.
        script = "第一行\n" + ("line " * 3000 + "\n") * 16
        assert app.value({"action": "script", "text": script})["scriptText"] == script
        refused = app.send(json.dumps({"action": "script", "text": "line " * 200_000}))
        assert refused == {"ok": False, "error": "script_too_long"}, refused
        assert app.status()["scriptText"] == script
        assert app.status()["phase"] == "idle"
    finally:
        app.close()


def small_disk(folder, size_mb, file_limit):
    """How fvreq gets a small disk at folder: a tmpfs of size_mb in a mount
    namespace of its own where the machine allows one (as root, or in a user
    namespace), else a limit of file_limit bytes on each file it writes.
    Gives (command prefix, preexec, "tmpfs" or "fsize")."""
    mount = f'mount -t tmpfs -o size={size_mb}m fv-small-disk "$0" && exec "$@"'
    for flags in (["-m"], ["-Urm"]):
        probe = subprocess.run(["unshare", *flags, "--propagation", "private", "sh", "-c", mount, folder, "true"],
                               capture_output=True)
        if probe.returncode == 0:
            return ["unshare", *flags, "--propagation", "private", "sh", "-c", mount, folder], None, "tmpfs"

    def limit():
        import resource
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails instead of killing
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
    return [], limit, "fsize"


class MotionScene:
    """bench/record's record_scene: a window over the whole screen whose every
    pixel changes on every frame."""

    def __init__(self, scene):
        self.proc = subprocess.Popen([scene, "motion"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready", "record_scene did not start"

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def fill(folder):
    """Writes a file into folder until the disk is full."""
    fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT | os.O_APPEND)
    try:
        block = b"\0" * (64 << 10)
        while True:
            try:
                os.write(fd, block)
            except OSError:
                if len(block) == 1:
                    break
                block = block[:len(block) // 2]  # the last bytes too
    finally:
        os.close(fd)


def check_kept_movies(folder, error):
    """Both movies of a take the full disk ended: each cut back to its last
    whole fragment (or saved whole) and decoding to its end, and the summary
    rewritten with the failure and what was kept."""
    summary = json.load(open(os.path.join(folder, "session.json")))
    assert summary["state"] == "partial-or-failed" and summary["fatalError"] == error, summary
    for name in ("screen", "camera"):
        result = summary["saveResults"][name]
        assert result in ("saved", error), (name, result)
        path = os.path.join(folder, name + (".mp4" if result == "saved" else ".partial.mp4"))
        streams = probe(path)
        frames = int(streams["video"]["nb_read_frames"])
        log(f"  {name}: {result}, {frames} frames, {os.path.getsize(path)} bytes")
        assert frames >= 10 and streams["audio"]["codec_name"] == "aac", streams
        assert decode_errors(path) == "", (name, decode_errors(path))
        if result != "saved":
            kept = summary[name]["keptSeconds"]
            assert abs(kept - video_end(path)) < 0.05, (kept, video_end(path))
    return summary


def case_full_disk(fvreq, work, scene):
    """The disk fills at the start, during a take under full-screen motion,
    during a pause and during the stop: a start with no room refuses before
    it announces a take; otherwise both movies are cut back to their last
    whole fragment and play to their end, "session.json" says what happened
    and what was kept, and so do the status and the reply, in words of ours.
    Once there is room again the next take records (needs the private
    PulseAudio and the synthetic cameras)."""
    motion = MotionScene(scene)
    disk = os.path.join(work, "disk")
    os.makedirs(disk)
    # A tmpfs of 24 MB, or files of at most 1.5 MB.
    prefix, preexec, kind = small_disk(disk, 24, 3 << 19)
    log(f"small disk: {kind}")
    app = Fvreq("", work, preexec=preexec, command=prefix + [fvreq])
    # The process's own view of the folder: the tmpfs is mounted only there.
    seen = f"/proc/{app.proc.pid}/root{disk}" if kind == "tmpfs" else disk
    try:
        app.status()  # answered by fvreq: the disk is mounted by now
        cams = app.wait_status(lambda s: s["catalog"].get("cameras"), 15, "the synthetic camera")["catalog"]["cameras"]
        s = app.value({"action": "configure", "width": 640, "height": 360, "quality": 720, "camera": True,
                       "cameraID": cams[0]["id"], "microphone": True, "directory": disk})
        assert s["microphoneReady"], s
        app.value({"action": "area"})
        # Without a tmpfs only a file that outgrows its limit can be had.
        moments = ("start", "recording", "pause", "stop") if kind == "tmpfs" else ("recording",)
        for moment in moments:
            log(f"full {'before the' if moment == 'start' else 'during the'} {moment}")
            for name in os.listdir(seen):
                shutil.rmtree(os.path.join(seen, name)) if os.path.isdir(os.path.join(seen, name)) \
                    else os.remove(os.path.join(seen, name))
            if moment == "start":
                fill(seen)
                reply = app.send({"action": "start"})
                assert reply == {"ok": False, "error": "disk_full"}, reply
                s = app.status()
                assert s["phase"] not in ("recording", "paused", "saving") and s["error"] == "disk_full", s
                assert not [d for d in os.listdir(seen) if d.startswith("Session-")], os.listdir(seen)
                continue
            assert app.value({"action": "start"})["phase"] == "recording"
            time.sleep(1.5)
            if moment == "recording":
                if kind == "tmpfs":
                    fill(seen)
                s = app.wait_status(lambda s: s["phase"] not in ("recording", "saving"), 40, "the disk never filled")
            else:
                if moment == "pause":
                    assert app.value({"action": "pause"})["phase"] == "paused"
                    time.sleep(0.5)
                fill(seen)
                time.sleep(0.5)
                s = app.value({"action": "stop"})
            log(f"  phase {s['phase']}, error {s['error']!r}")
            error = "disk_full" if kind == "tmpfs" else "file_too_large"
            assert s["phase"] in ("failed", "partial") and s["error"] == error, (s["phase"], s["error"])
            summary = check_kept_movies(session_folder(seen), error)
            assert s["result"] == summary, "the status and session.json differ"

        # Room again: the next take records.
        os.remove(os.path.join(seen, "filler")) if os.path.exists(os.path.join(seen, "filler")) else None
        for name in os.listdir(seen):
            shutil.rmtree(os.path.join(seen, name))
        assert app.value({"action": "start"})["phase"] == "recording"
        time.sleep(1.0)
        s = app.value({"action": "stop"})
        assert s["phase"] == "saved", (s["error"], s["result"].get("saveResults"))
        movie = os.path.join(session_folder(seen), "screen.mp4")
        assert int(probe(movie)["video"]["nb_read_frames"]) >= 20 and decode_errors(movie) == ""
    finally:
        app.close()
        motion.stop()


CASES = {
    "full-disk": case_full_disk,
    "hostile-input": case_hostile_input,
    "hard-kill": case_hard_kill,
    "pulse-loss": case_pulse_loss,
    "status-flat": case_status_flat,
}


def main():
    case, fvreq = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix=f"fv-{case}-")
    try:
        CASES[case](fvreq, work, *sys.argv[3:])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    log(f"{case} ok")


if __name__ == "__main__":
    main()
