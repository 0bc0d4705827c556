#!/usr/bin/env python3
"""A whole recording driven through fvreq, one request line at a time, the
way a person would type it: configure camera and microphone, show the region,
start, pause, resume, stop; then the session folder is checked with ffprobe.

Usage: fvreq_recording.py FVREQ   (needs an X display, the synthetic cameras
on GST_PLUGIN_PATH and the private PulseAudio)."""
import json
import os
import subprocess
import sys
import tempfile
import time

from fvreq_driver import Fvreq


def main():
    work = tempfile.mkdtemp(prefix="fv-e2e-")
    out_dir = os.path.join(work, "videos")
    os.makedirs(out_dir)
    fvreq = Fvreq(sys.argv[1], work)
    value = fvreq.value

    try:
        camera = fvreq.camera("Folvane Test Camera 2")
        s = value({"action": "configure", "width": 640, "height": 360, "quality": 720,
                   "camera": True, "cameraID": camera, "microphone": True, "directory": out_dir})
        assert s["monitoringActive"] and s["cameraReady"] and s["microphoneReady"], s
        value({"action": "area"})
        s = value({"action": "start"})  # answered after the countdown and the start
        assert s["phase"] == "recording", s
        time.sleep(1.5)
        assert value({"action": "pause"})["phase"] == "paused"
        time.sleep(1.0)
        assert value({"action": "resume"})["phase"] == "recording"
        time.sleep(1.5)
        s = value({"action": "stop"})
        assert s["phase"] == "saved", s["result"]
        s = value({"action": "status"})
        result = s["result"]
        assert result["saveResults"] == {"screen": "saved", "camera": "saved"}, result
        sessions = [d for d in os.listdir(out_dir) if d.startswith("Session-")]
        assert len(sessions) == 1, sessions
        folder = os.path.join(out_dir, sessions[0])
        assert 2.5 < result["recordingElapsed"] < 3.6, result["recordingElapsed"]
        for name, size in (("screen.mp4", (1280, 720)), ("camera.mp4", (1280, 720))):
            path = os.path.join(folder, name)
            probe = json.loads(subprocess.check_output(
                ["ffprobe", "-v", "error", "-show_streams", "-of", "json", path]))
            streams = {st["codec_type"]: st for st in probe["streams"]}
            assert streams["video"]["codec_name"] == "h264" and streams["video"]["pix_fmt"] == "yuv420p", streams
            assert (streams["video"]["width"], streams["video"]["height"]) == size, (name, streams["video"])
            assert streams["audio"]["codec_name"] == "aac" and streams["audio"]["sample_rate"] == "48000", streams
        assert not [f for f in os.listdir(folder) if f.endswith(".partial.mp4")]
    finally:
        fvreq.close()
        subprocess.run(["rm", "-rf", work])
    print("recording through fvreq ok")


if __name__ == "__main__":
    main()
