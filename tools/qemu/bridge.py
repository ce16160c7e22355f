"""Starts the bridge binary and finds out where it listens.

    with Bridge(mem_path, serial_log, pid=qemu_pid, qmp=socket) as b:
        print(b.url)
"""

import ctypes
import os
import re
import select
import signal
import subprocess
import sys
import threading

ADDRESS_LINE = re.compile(rb"http://([0-9.:a-fA-F\[\]]+):(\d+)/")
STOP_GRACE_S = 3.0
PR_SET_PDEATHSIG = 1


class BridgeError(Exception):
    pass


def bridge_binary(build_dir):
    path = os.path.join(build_dir, "tools", "bridge", "bridge")
    if not os.path.isfile(path):
        raise BridgeError("no bridge at %s (build it: cmake --build %s --target bridge)"
                          % (path, build_dir))
    return path


def _die_with_parent():
    # A launcher killed outright must not leave the bridge serving a dead VM.
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except (OSError, AttributeError):
        pass


class Bridge:
    def __init__(self, binary, mem_path, serial_log=None, pid=None, qmp=None, port=0,
                 listen="127.0.0.1", stdout=None, speed=None, asked_ips=None, allow_hosts=None,
                 stderr=None, fb_offset=None, instructions_per_frame=None,
                 ws_idle_seconds=None):
        self.args = [binary, "--mem", mem_path, "--port", str(port), "--listen", listen]
        if fb_offset is not None:
            self.args += ["--fb-offset", str(fb_offset)]
        if speed:
            self.args += ["--speed", speed]
        if asked_ips:
            self.args += ["--asked-ips", str(asked_ips)]
        if instructions_per_frame:
            self.args += ["--instructions-per-frame", str(round(instructions_per_frame))]
        if ws_idle_seconds:
            self.args += ["--ws-idle-seconds", str(ws_idle_seconds)]
        if allow_hosts:
            self.args += ["--allow-hosts", allow_hosts]
        if serial_log:
            self.args += ["--serial", serial_log]
        if pid:
            self.args += ["--pid", str(pid)]
        if qmp:
            self.args += ["--qmp", qmp]
        self.echo = stdout
        # Where the bridge's own messages go once it runs (its warnings).
        self.errors = stderr or sys.stderr
        self.proc = None
        self.url = self.port = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self, timeout=10.0):
        """Runs the bridge; returns once it listens (its first line names the
        address). A bridge that cannot listen raises BridgeError with its own
        words."""
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        line = self.proc.stdout.readline() if ready else b""
        match = ADDRESS_LINE.search(line)
        if not match:
            errors = self.proc.stderr
            self.stop()
            why = errors.read().decode(errors="replace").strip()
            errors.close()
            raise BridgeError(why or ("the bridge did not start within %.0f s" % timeout))
        threading.Thread(target=self._forward_errors, args=(self.proc.stderr,),
                         daemon=True).start()
        self.port = int(match.group(2))
        self.url = "http://%s:%d/" % (match.group(1).decode(), self.port)
        if self.echo:
            self.echo.write(line.decode())
            self.echo.flush()
        return self.url

    def _forward_errors(self, pipe):
        for line in iter(pipe.readline, b""):
            try:
                self.errors.write(line.decode(errors="replace"))
                self.errors.flush()
            except (OSError, ValueError):
                return

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(STOP_GRACE_S)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.proc = None
