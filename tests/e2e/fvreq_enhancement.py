#!/usr/bin/env python3
"""A recording through fvreq with the camera filming a face, the enhancement
switched on mid-take: the face is brighter in camera.mp4 after it, the screen
movie keeps its 30 frames per second and the take is saved.

Usage: fvreq_enhancement.py FVREQ   (needs an X display, the synthetic cameras
on GST_PLUGIN_PATH and the private PulseAudio)."""
import json
import os
import subprocess
import sys
import tempfile
import time

from fvreq_driver import Fvreq

FACE = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"
# The middle of the astronaut's face where the test camera shows her in a
# 1280x720 frame (her picture fills the height, centred).
FACE_CENTRE = (595, 179)


def brightness(movie, at):
    """Mean luma of a 16x16 patch at the face's centre in the frame at `at`
    seconds ("end" for the last frame)."""
    seek = ["-sseof", "-0.2"] if at == "end" else ["-ss", str(at)]
    raw = subprocess.check_output(["ffmpeg", "-nostdin", "-v", "error", *seek, "-i", movie, "-frames:v", "1",
                                   "-pix_fmt", "gray", "-f", "rawvideo", "-"])
    assert len(raw) == 1280 * 720, len(raw)
    x0, y0 = FACE_CENTRE[0] - 8, FACE_CENTRE[1] - 8
    values = [raw[(y0 + y) * 1280 + x0 + x] for y in range(16) for x in range(16)]
    return sum(values) / len(values)


def main():
    work = tempfile.mkdtemp(prefix="fv-e2e-enhancement-")
    out_dir = os.path.join(work, "videos")
    os.makedirs(out_dir)
    fvreq = Fvreq(sys.argv[1], work, FV_TEST_CAMERA_IMAGE=FACE)
    value = fvreq.value

    try:
        camera = fvreq.camera("Folvane Test Camera")
        value({"action": "configure", "width": 640, "height": 360, "quality": 720,
               "camera": True, "cameraID": camera, "microphone": True, "directory": out_dir})
        value({"action": "area"})
        assert value({"action": "start"})["phase"] == "recording"
        time.sleep(1.5)
        s = value({"action": "beauty", "enabled": True, "front": 100})
        assert s["beauty"]["enabled"] and s["beauty"]["front"] == 100, s["beauty"]
        # The face model and the kernel are prepared in the background.
        time.sleep(5.0)
        s = value({"action": "stop"})
        assert s["phase"] == "saved", s["result"]
        result = s["result"]
        assert result["saveResults"] == {"screen": "saved", "camera": "saved"}, result
        folder = os.path.join(out_dir, [d for d in os.listdir(out_dir) if d.startswith("Session-")][0])

        before, after = brightness(os.path.join(folder, "camera.mp4"), 0.5), \
            brightness(os.path.join(folder, "camera.mp4"), "end")
        print(f"face brightness {before:.1f} before, {after:.1f} after", flush=True)
        assert after > before + 15, (before, after)

        probe = json.loads(subprocess.check_output(
            ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v", "-show_streams", "-of", "json",
             os.path.join(folder, "screen.mp4")]))["streams"][0]
        assert probe["r_frame_rate"] == "30/1" and probe["avg_frame_rate"] == "30/1", probe
        frames = int(probe["nb_read_frames"])
        assert abs(frames - result["recordingElapsed"] * 30) <= 2, (frames, result["recordingElapsed"])
        assert result["screenRepeatedFrames"] < frames, result["screenRepeatedFrames"]
    finally:
        fvreq.close()
        subprocess.run(["rm", "-rf", work])
    print("enhanced recording through fvreq ok")


if __name__ == "__main__":
    main()
