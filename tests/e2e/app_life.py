#!/usr/bin/python3
"""The real folvane keeps a take through what happens to it around the pages,
used the way a person uses it (buttons found over AT-SPI, clicked with
xdotool):

  web-process  the pages' web process is killed mid-take: every window comes
               back, and Stop on the reloaded toolbar saves the whole take;
  menu-quit    the application menu's Quit, chosen twice within a few seconds
               while recording, asks both times and the take goes on.

Usage: app_life.py CASE FOLVANE [SCREENSHOTS]   (needs an X display without a
window manager, a session bus for AT-SPI and the private PulseAudio: run it
under xvfb-run, dbus-run-session and tests/fixtures/with-pulse)."""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

from atspi_app import (App, Atspi, click, inside, log, private_env, reaches, recording_work, screenshot, wait_for,
                       wait_for_quit_section, windows_of)


def web_processes(pid):
    """The WebKit web processes started by the program."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state, parent = stat[stat.rindex(")") + 2:].split()[:2]
        if int(parent) == pid and state != "Z" and name.startswith("WebKitWebProces"):
            found.append(int(entry))
    return found


def duration(path):
    out = subprocess.check_output(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "json", path])
    return float(json.loads(out)["format"]["duration"])


def start_recording(app):
    wait_for("the toolbar's Area button", lambda: app.button("Area"), 60)
    click(app, "Area", "main")
    wait_for("the region strip's Start button", lambda: app.button("Start recording"))
    click(app, "Start recording", "region")
    wait_for("the recording widget's Stop button", lambda: app.button("Stop recording"), 30)
    return time.time()


def stop_and_check(app, videos, started, shots, name):
    click(app, "Stop recording", "main")
    wait_for("the result entry", lambda: app.button("Saved"), 30)
    took = time.time() - started
    sessions = [d for d in os.listdir(videos) if d.startswith("Session-")]
    assert len(sessions) == 1, sessions
    screen = os.path.join(videos, sessions[0], "screen.mp4")
    recorded = duration(screen)
    log(f"{name}: {recorded:.1f} s recorded of {took:.1f} s from the recording widget to Stop")
    # The whole take, not only what came after the trouble.
    assert recorded > took - 3, (recorded, took)
    screenshot(shots, f"life-{name}-saved")


def web_process(app, videos, shots):
    started = start_recording(app)
    time.sleep(2)
    before = web_processes(app.proc.pid)
    assert len(before) == 1, before
    os.kill(before[0], signal.SIGKILL)
    log(f"killed the web process {before[0]} mid-take")
    # The pages load anew; the toolbar shows the recording again.
    wait_for("the web process to go", lambda: before[0] not in web_processes(app.proc.pid), 10)
    stop = wait_for("the reloaded toolbar's Stop button", lambda: app.button("Stop recording"), 40)
    after = web_processes(app.proc.pid)
    assert len(after) == 1 and after != before, (before, after)
    log(f"toolbar back in web process {after[0]}, Stop at {stop['box']}")
    screenshot(shots, "life-web-process-back")
    stop_and_check(app, videos, started, shots, "web-process")


def menu_quit(app, videos, shots):
    started = start_recording(app)

    def choose_quit():
        # A point of the toolbar that the settings window does not cover, once
        # the toolbar has become the recording widget and stays put: a press
        # there reaches it.
        point, last = [], [None]

        def steady_point():
            shown = windows_of(app.proc.pid)
            toolbar, settings = shown.get("main"), shown.get("settings")
            steady, last[0] = toolbar is not None and toolbar == last[0], toolbar
            if not steady:
                return False
            for dx in range(8, toolbar[2] - 8, 8):
                candidate = (toolbar[0] + dx, toolbar[1] + toolbar[3] // 2)
                if (not settings or not inside(candidate, settings)) and reaches(app, candidate, "main"):
                    point[:] = candidate
                    return True
            return False

        wait_for("a point of the toolbar to right-click", steady_point, 10)
        subprocess.run(["xdotool", "mousemove", "--sync", *map(str, point), "click", "3"], check=True)
        item = wait_for("the application menu's Quit",
                        lambda: app.controls("退出 / Quit", (Atspi.Role.MENU_ITEM,)), 10)[0]
        x, y, w, h = item["box"]
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1"], check=True)

    for attempt in (1, 2):
        choose_quit()
        wait_for_quit_section(app)
        assert app.proc.poll() is None, "folvane ended"
        assert app.button("Stop recording"), "the recording stopped"
        log(f"Quit chosen from the menu ({attempt}): the quit section asks, the take goes on")
        screenshot(shots, f"life-menu-quit-{attempt}")
    time.sleep(2)
    assert app.proc.poll() is None, "folvane ended"
    stop_and_check(app, videos, started, shots, "menu-quit")


CASES = {"web-process": web_process, "menu-quit": menu_quit}


def main():
    case, executable = sys.argv[1], sys.argv[2]
    shots = sys.argv[3] if len(sys.argv) > 3 else None
    work, videos = recording_work(f"fv-life-{case}-", camera=False)
    app = App(executable, work, private_env(work))
    try:
        CASES[case](app, videos, shots)
    except BaseException:
        app.report_failure(shots, f"life-{case}-failure")
        raise
    finally:
        app.stop()
        shutil.rmtree(work, ignore_errors=True)
    log(f"{case} ok")


if __name__ == "__main__":
    main()
