"""The machine's runner, build/quorvel-vm, driven from Python: one boot of an
image for a bounded number of guest instructions, with COM1, the debug
console and the two surfaces collected.

    run = machine.boot(image, max_instructions=10**9, cells={"capture_stop_frame": 2})
    run.status == machine.EXIT["HALTED"], run.serial, run.screen, run.backdrop

The exit codes are read from the runner's own header, vm/host/exit_codes.h."""

import os
import re
import subprocess
import tempfile
from dataclasses import dataclass

from qemu.harness import build_dir, source_dir

RUNNER = "quorvel-vm"
EXIT_CODES_HEADER = os.path.join("vm", "host", "exit_codes.h")
INSTRUCTIONS = re.compile(r" after (\d+) instructions$", re.M)


class MachineError(Exception):
    pass


def runner():
    """The runner's path (it may not exist)."""
    return os.path.join(build_dir(), RUNNER)


def exit_codes():
    """{"HALTED": 0, "BUDGET": 4, ...} from vm/host/exit_codes.h."""
    path = os.path.join(source_dir(), EXIT_CODES_HEADER)
    with open(path) as f:
        codes = dict((name, int(value)) for name, value in re.findall(
            r"constexpr int EXIT_([A-Z_]+) = (\d+);", f.read()))
    if not codes:
        raise MachineError("no exit codes in %s" % path)
    return codes


@dataclass
class Run:
    status: int
    stop: str  # the runner's stderr: the stop reason in words
    serial: bytes
    debugcon: bytes
    screen: bytes
    backdrop: bytes
    instructions: int

    def describe(self):
        return "exit %d: %s" % (self.status, self.stop.strip())


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def boot(image, max_instructions, cells=None, memory_mib=None, timeout=600):
    """One run of `image` in the machine. cells: {symbol: u32} patched into
    the loaded image before it starts."""
    with tempfile.TemporaryDirectory(prefix="quorvel-vm-") as tmp:
        files = {name: os.path.join(tmp, name)
                 for name in ("serial", "debugcon", "screen", "backdrop")}
        args = [runner(), image, "--max-instructions", str(max_instructions),
                "--serial", files["serial"], "--debugcon", files["debugcon"],
                "--screen-out", files["screen"], "--backdrop-out", files["backdrop"]]
        if memory_mib is not None:
            args += ["--memory", str(memory_mib)]
        for symbol, value in (cells or {}).items():
            args += ["--set", "%s=%d" % (symbol, value)]
        try:
            done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise MachineError("%s did not stop within %d s" % (" ".join(args), timeout))
        counted = INSTRUCTIONS.findall(done.stderr)
        return Run(done.returncode, done.stderr, _read(files["serial"]), _read(files["debugcon"]),
                   _read(files["screen"]), _read(files["backdrop"]),
                   int(counted[-1]) if counted else -1)


def implemented_mnemonics():
    """The decoder's own list (`quorvel-vm --list-mnemonics`)."""
    done = subprocess.run([runner(), "--list-mnemonics"], capture_output=True, text=True,
                          timeout=60)
    if done.returncode != 0:
        raise MachineError("%s --list-mnemonics: exit %d: %s"
                           % (runner(), done.returncode, done.stderr.strip()))
    names = {line.strip() for line in done.stdout.splitlines() if line.strip()}
    if not names:
        raise MachineError("%s --list-mnemonics printed nothing" % runner())
    return names
