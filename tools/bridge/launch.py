"""Starts the bridge binary and finds out where it listens.

    with Bridge(mem_path, serial_log, pid=qemu_pid, qmp=socket) as b:
        print(b.url)
"""

import ctypes
import os
import re
import signal
import subprocess
import time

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
                 listen="127.0.0.1", stdout=None):
        self.args = [binary, "--mem", mem_path, "--port", str(port), "--listen", listen]
        if serial_log:
            self.args += ["--serial", serial_log]
        if pid:
            self.args += ["--pid", str(pid)]
        if qmp:
            self.args += ["--qmp", qmp]
        self.echo = stdout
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
        address)."""
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                     preexec_fn=_die_with_parent)
        deadline = time.monotonic() + timeout
        line = self.proc.stdout.readline()
        match = ADDRESS_LINE.search(line)
        if not match or time.monotonic() > deadline:
            self.stop()
            raise BridgeError("the bridge did not start: %r" % line)
        self.port = int(match.group(2))
        host = match.group(1).decode()
        self.url = "http://%s:%d/" % ("127.0.0.1" if host == "0.0.0.0" else host, self.port)
        if self.echo:
            self.echo.write(line.decode())
            self.echo.flush()
        return self.url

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
