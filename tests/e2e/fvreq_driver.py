"""Typing native requests into fvreq, one line each, as the end-to-end tests
do: a private config and data folder, replies read in order."""
import json
import os
import subprocess
import time


class Fvreq:
    def __init__(self, fvreq, work, **env):
        environment = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"),
                           XDG_DATA_HOME=os.path.join(work, "data"), **env)
        self.proc = subprocess.Popen([fvreq], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     env=environment)
        self.line = 0

    def send(self, request):
        """The reply envelope of one request."""
        self.line += 1
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        number, reply = self.proc.stdout.readline().rstrip("\n").split("\t", 1)
        assert int(number) == self.line, (number, self.line)
        reply = json.loads(reply)
        print(f"> {json.dumps(request)}\n< ok={reply['ok']} " +
              (reply["value"]["phase"] if reply["ok"] else reply["error"]), flush=True)
        return reply

    def value(self, request):
        """The status record of a request that must succeed."""
        reply = self.send(request)
        assert reply["ok"], reply
        return reply["value"]

    def camera(self, name):
        """The catalog's ID of the camera of that name."""
        deadline = time.time() + 15
        while time.time() < deadline:
            cameras = [c for c in self.value({"action": "status"})["catalog"]["cameras"] if c["name"] == name]
            if cameras:
                return cameras[0]["id"]
            time.sleep(2.1)  # the catalog is rebuilt at most every 2 s
        raise AssertionError(f"the camera {name!r} is not listed")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
