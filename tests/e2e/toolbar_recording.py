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
import subprocess
import sys
import time

from atspi_app import App, click, log, private_env, recording_work, screenshot, wait_for, windows_of


def probe(path):
    out = subprocess.check_output(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path])
    return {s["codec_type"]: s for s in json.loads(out)["streams"]}


def main():
    executable = sys.argv[1]
    shots = sys.argv[2] if len(sys.argv) > 2 else None
    work, videos = recording_work("fv-toolbar-e2e-", camera=True)
    app = App(executable, work, private_env(work))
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
        screenshot(shots, "toolbar-region")
        click(app, "Start recording", "region")

        # Three seconds of countdown below the toolbar; then the widget
        # replaces the toolbar and the strip goes.
        wait_for("the countdown's cancel button",
                 lambda: any(app.button(f"Cancel · {n}") for n in (3, 2, 1)))
        stop = wait_for("the recording widget's Stop button", lambda: app.button("Stop recording"), 30)
        # The widget's controls reach the accessibility tree one by one.
        wait_for("the recording widget's Pause button", lambda: app.button("Pause recording"), 10)
        wait_for("the toolbar to give way to the widget", lambda: app.button("Area") is None, 10)
        wait_for("the region strip to go", lambda: "region" not in windows_of(app.proc.pid))
        log(f"recording, Stop at {stop['box']}")
        time.sleep(2)
        screenshot(shots, "toolbar-recording")
        click(app, "Stop recording", "main")

        saved = wait_for("the result entry", lambda: app.button("Saved"), 30)
        log(f"saved, result entry at {saved['box']}")
        wait_for("the results", lambda: "settings" in windows_of(app.proc.pid))
        screenshot(shots, "toolbar-saved")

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
        app.report_failure(shots, "toolbar-failure")
        raise
    finally:
        app.stop()
        shutil.rmtree(work, ignore_errors=True)
    log("recording from the toolbar ok")


if __name__ == "__main__":
    main()
