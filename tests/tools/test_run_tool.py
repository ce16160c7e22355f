"""`make run` and `make debug` (tools/qemu/run.py) as a user meets them, on a
terminal of their own (a pty): how a run ends (QEMU killed, QEMU ending by
itself, Ctrl-C, the terminal closed), a second run in the same build
folder, a bridge that cannot start, a busy gdb port. Each run gets a build
folder of its own that links the real image and bridge."""
# ctest-timeout: 240

import fcntl
import glob
import json
import os
import select
import signal
import socket
import subprocess
import sys
import termios
import time

import pytest

from qemu.harness import memory_file_prefix, source_dir
from qemu.transcript import STEADY_STATE_ROW, TRANSCRIPT

RUN_PY = os.path.join(source_dir(), "tools", "qemu", "run.py")
READY = b"Ctrl-C stops QEMU"
START_TIMEOUT_S = 60
END_TIMEOUT_S = 30


@pytest.fixture
def run_build(tmp_path, build, kernel_image, qemu):
    """A build folder with the real image and bridge, so that the runs here
    never touch the checkout's own build/run or serial log."""
    bridge = os.path.join(build, "tools", "bridge", "bridge")
    if not os.path.isfile(bridge):
        pytest.fail("no %s (cmake --build %s --target bridge)" % (bridge, build))
    os.makedirs(tmp_path / "tools" / "bridge")
    os.symlink(kernel_image, tmp_path / "kernel.elf")
    # The build's measure of the image, from which the pace in frames is chosen.
    os.symlink(os.path.join(build, "frame_cost.json"), tmp_path / "frame_cost.json")
    os.symlink(bridge, tmp_path / "tools" / "bridge" / "bridge")
    return str(tmp_path)


def _controlling_terminal():
    # A session of its own with the pty as its terminal, as a shell gives a
    # command: Ctrl-C and a hang-up reach its whole foreground group.
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Run:
    """run.py on a pty; .out collects everything it and QEMU print."""

    def __init__(self, build, *args):
        self.master, slave = os.openpty()
        self.slave = slave
        env = dict(os.environ, QUORVEL_BUILD=build,
                   PYTHONPATH=os.path.join(source_dir(), "tools"))
        self.proc = subprocess.Popen([sys.executable, RUN_PY, *args], stdin=slave,
                                     stdout=slave, stderr=slave, env=env,
                                     start_new_session=True, preexec_fn=_controlling_terminal)
        self.out = b""
        self.build = build

    def read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            try:
                self.out += os.read(self.master, 65536)
            except OSError:  # EIO: every writer has gone
                return False
        return bool(ready)

    def wait_for(self, text, timeout=START_TIMEOUT_S):
        deadline = time.monotonic() + timeout
        while text not in self.out:
            if time.monotonic() > deadline or (self.proc.poll() is not None and
                                               not self.read(0.1)):
                pytest.fail("no %r from run.py; it printed: %r" % (text, self.out[-2000:]))
            self.read(0.2)

    def finish(self, timeout=END_TIMEOUT_S):
        """run.py's exit status, once it has ended."""
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None:
            if time.monotonic() > deadline:
                self.proc.kill()
                pytest.fail("run.py did not end within %.0f s: %r" % (timeout, self.out[-2000:]))
            self.read(0.1)
        while self.read(0.1):
            pass
        return self.proc.returncode

    def terminal_is_sane(self):
        lflag = termios.tcgetattr(self.slave)[3]
        return bool(lflag & termios.ECHO) and bool(lflag & termios.ICANON)

    def state(self):
        with open(os.path.join(self.build, "run", "state.json")) as f:
            return json.load(f)

    def close(self):
        """Ends a run still going as a user's `kill` would: run.py answers
        SIGTERM by closing QEMU and removing its files, which SIGKILL would
        leave behind; SIGKILL only for a run that does not end."""
        if self.proc.poll() is None:
            self.proc.terminate()
            deadline = time.monotonic() + END_TIMEOUT_S
            while self.proc.poll() is None and time.monotonic() < deadline:
                self.read(0.1)  # a full terminal must not hold run.py up
            if self.proc.poll() is None:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


@pytest.fixture
def runs():
    started = []

    def start(build, *args):
        run = Run(build, *args)
        started.append(run)
        return run

    yield start
    for run in started:
        run.close()
    left = [f for run in started for f in glob.glob(memory_file_prefix(run.proc.pid) + "*")]
    assert not left, "guest RAM files left behind: %s" % left


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("how, said", [
    ("SIGKILL", b"QEMU was killed by SIGKILL"),
    ("SIGTERM", b"QEMU ended by itself with exit status 0: QEMU got a signal"),
])
def test_qemu_ending_is_reported_and_the_terminal_restored(run_build, runs, how, said):
    run = runs(run_build, "--bridge", "--port", "0")
    run.wait_for(READY)
    pid, state_path = run.state()["pid"], os.path.join(run_build, "run", "state.json")
    os.kill(pid, getattr(signal, how))
    assert run.finish() == 1, run.out[-2000:]
    assert said in run.out, run.out[-2000:]
    assert run.terminal_is_sane(), "the terminal was left without echo"
    assert not os.path.exists(state_path)


def test_the_terminal_shows_exactly_the_log_and_ctrl_c_ends_quietly(run_build, runs):
    run = runs(run_build, "--bridge", "--port", "0")
    run.wait_for(READY)
    run.wait_for(STEADY_STATE_ROW.rstrip())
    time.sleep(0.5)  # paced: anything QEMU says of its pace comes by now
    run.read(0.1)
    # The pty turns each \n into \r\n on its way out.
    shown = run.out[run.out.index(READY):].replace(b"\r\r\n", b"\r\n")
    assert TRANSCRIPT in shown, shown
    assert shown.split(TRANSCRIPT, 1)[1].strip() == b"", "more than the log: %r" % shown
    # Before the log: the pace, in frames.
    assert b"frames a second at" in run.out[:run.out.index(READY)], run.out[:2000]
    assert run.terminal_is_sane()
    os.write(run.master, b"\x03")
    assert run.finish() == 0, run.out[-2000:]
    assert b"QEMU ended" not in run.out and b"Traceback" not in run.out, run.out[-2000:]
    assert run.terminal_is_sane()


def test_a_closed_terminal_leaves_nothing_behind(run_build, runs):
    run = runs(run_build, "--bridge", "--port", "0")
    run.wait_for(READY)
    state = run.state()
    os.close(run.master)  # the terminal window goes: SIGHUP
    deadline = time.monotonic() + END_TIMEOUT_S
    while run.proc.poll() is None and time.monotonic() < deadline:
        time.sleep(0.1)
    assert run.proc.poll() is not None, "run.py outlived its terminal"
    assert run.proc.returncode != 0
    assert not os.path.exists(os.path.join(run_build, "run", "state.json"))
    assert not os.path.exists(state["mem_path"])
    with pytest.raises(ProcessLookupError):
        os.kill(state["pid"], 0)


def test_second_run_in_the_same_build_folder_is_refused(run_build, runs):
    first = runs(run_build, "--bridge", "--port", "0")
    first.wait_for(READY)
    state = first.state()
    with open(os.path.join(run_build, "serial.log"), "rb") as f:
        log = f.read()
    for args in (("--bridge", "--port", "0"), ("--debug", "--gdb-port", str(free_port()))):
        second = runs(run_build, *args)
        assert second.finish() == 1, second.out[-2000:]
        assert b"another `make run` or `make debug` is using" in second.out, second.out
        assert state["bridge_url"].encode() in second.out
    # The first run's state and log are as they were.
    assert first.state() == state
    with open(os.path.join(run_build, "serial.log"), "rb") as f:
        assert f.read().startswith(log)
    assert first.proc.poll() is None


def test_a_bridge_that_cannot_start_stops_the_run(run_build, runs):
    with socket.socket() as busy:
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        port = busy.getsockname()[1]
        run = runs(run_build, "--bridge", "--port", str(port))
        assert run.finish() == 1, run.out[-2000:]
    assert b"the browser view cannot start" in run.out, run.out
    assert b"Address already in use" in run.out, run.out
    assert b"Traceback" not in run.out
    # QEMU never started: it would have created the serial log.
    assert not os.path.exists(os.path.join(run_build, "serial.log"))


def test_busy_debug_port_says_so_every_time(run_build, runs):
    with socket.socket() as busy:
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        port = busy.getsockname()[1]
        for _ in range(3):
            run = runs(run_build, "--debug", "--gdb-port", str(port))
            assert run.finish() == 1, run.out[-2000:]
            assert b"port %d is in use" % port in run.out, run.out
            assert b"Traceback" not in run.out, run.out
