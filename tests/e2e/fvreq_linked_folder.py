#!/usr/bin/env python3
"""The default output folder ~/Videos/Folvane linked by its user to another
disk: a take started with nothing configured records into the folder the
link leads to, and the status names that folder.

Usage: fvreq_linked_folder.py FVREQ   (needs an X display and the private
PulseAudio)."""
import os
import subprocess
import sys
import tempfile
import time

from fvreq_driver import Fvreq


def main():
    work = tempfile.mkdtemp(prefix="fv-e2e-linked-")
    other_disk = os.path.join(work, "other-disk", "recordings")
    os.makedirs(other_disk)
    os.makedirs(os.path.join(work, "Videos"))
    os.symlink(other_disk, os.path.join(work, "Videos", "Folvane"))
    # No user-dirs.dirs in the config folder: the videos folder is ~/Videos.
    fvreq = Fvreq(sys.argv[1], work, HOME=work)
    value = fvreq.value
    try:
        s = value({"action": "configure", "width": 640, "height": 360, "quality": 720})
        assert s["directory"] == os.path.realpath(other_disk), s["directory"]
        value({"action": "area"})
        assert value({"action": "start"})["phase"] == "recording"
        time.sleep(1.0)
        s = value({"action": "stop"})
        assert s["phase"] == "saved" and s["error"] == "", (s["phase"], s["error"], s["result"])
        sessions = [d for d in os.listdir(other_disk) if d.startswith("Session-")]
        assert len(sessions) == 1, sessions
        assert os.path.isfile(os.path.join(other_disk, sessions[0], "screen.mp4"))
    finally:
        fvreq.close()
        subprocess.run(["rm", "-rf", work])
    print("a linked default folder records ok")


if __name__ == "__main__":
    main()
