"""One QEMU harness for every tool and test that boots the kernel image.

    with Qemu(image) as vm:
        vm.wait_for_serial(b"fb     : ", timeout=60)
        pixels = vm.screen()

The machine: `-kernel IMAGE` (QEMU's PVH loader), machine pc, q35 or microvm
(its own firmware and PVH path), TCG by
default, guest RAM from a file in /dev/shm shared with QEMU so that this
process reads guest physical memory directly, COM1 into a log file (a file
chardev always drains, so the guest never stalls on a full UART), a QMP socket
for status, stop/cont and quit, optionally a gdb stub and the debugcon port.

Guest RAM and the file: below 4 GiB the machine maps RAM linearly from
physical 0, so file offset = physical address for everything under the
low-RAM limit. pc puts all RAM low up to 0xE0000000 (3.5 GiB), q35 up to
0x80000000 (2 GiB) once RAM reaches 0xB0000000, microvm up to 3 GiB; at the
sizes used here (128 MiB to 2 GiB) the whole file is low RAM on all three.
read_phys refuses anything at or above min(RAM size, 2 GiB), where the
machines could differ.

Nothing outlives the harness: QEMU dies with this process (parent-death
signal), close() quits it over QMP, then terminates, then kills it, and the
memory file is unlinked as soon as QEMU has opened it unless a second reader
(the browser bridge of `make run`) needs its path.
"""

import atexit
import ctypes
import json
import mmap
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from qemu import layout
from qemu.elf import ElfError
from qemu.gdbremote import GdbRemote
from qemu.layout import (BACKDROP_BASE, FRAMEBUFFER_BASE, SCREEN_BYTES,  # noqa: F401
                         SCREEN_HEIGHT, SCREEN_WIDTH)
from qemu.paths import build_dir, source_dir  # noqa: F401

QEMU_BINARY = "qemu-system-x86_64"
MIB = 1 << 20
# Above this the machines may split RAM around the PCI hole.
LINEAR_RAM_LIMIT = 0x80000000
MACHINES = ("pc", "q35", "microvm")

# ISA debug console, the port QEMU's -debugcon listens on.
DEBUGCON_PORT = 0xE9

PR_SET_PDEATHSIG = 1
QUIT_GRACE_S = 3.0

_live = set()


def memory_file_prefix(pid):
    """Where the guest RAM files of the harness in process `pid` go: every
    name starting with this is one of them."""
    base = "/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir()
    return os.path.join(base, "quorvel-%d-" % pid)


class QemuError(Exception):
    pass


def memory_needed_mib(image):
    """The guest RAM, in whole MiB, that the image's fixed map needs; None for
    an image without the map's symbols (not a kernel image)."""
    try:
        return -(-layout.memory_needed(image) // MIB)
    except ElfError:
        return None


def find_qemu():
    path = os.environ.get("QUORVEL_QEMU") or shutil.which(QEMU_BINARY)
    if not path:
        raise QemuError("%s not found: install the Debian package qemu-system-x86 "
                        "(make setup)" % QEMU_BINARY)
    return path


def free_tcp_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# gdb_port=ANY_PORT: a free port of the harness's choosing. A port found free
# can still be taken by another process before QEMU binds it, so a start that
# loses that race picks another, up to PORT_ATTEMPTS times; a port the caller
# named is never swapped for another.
ANY_PORT = "any"
PORT_ATTEMPTS = 5
PORT_TAKEN = "Address already in use"


def _die_with_parent():
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    except (OSError, AttributeError):
        pass


def _close_all():
    for vm in list(_live):
        vm.close()


def _exit_on_signal(signum, _frame):
    raise SystemExit(128 + signum)


def _install_cleanup():
    """atexit covers normal exits and exceptions; SIGTERM and SIGHUP become
    SystemExit so that `with` blocks and atexit run for them too."""
    atexit.register(_close_all)
    for sig in (signal.SIGTERM, signal.SIGHUP):
        try:
            if signal.getsignal(sig) == signal.SIG_DFL:
                signal.signal(sig, _exit_on_signal)
        except ValueError:
            pass  # not the main thread: the parent-death signal still holds


_install_cleanup()


class Qmp:
    """QMP over a unix socket: one command at a time, events set aside."""

    def __init__(self, path, timeout):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.file = self.sock.makefile("rwb")
        self.events = []
        self._read()  # greeting
        self.command("qmp_capabilities")

    def _read(self):
        line = self.file.readline()
        if not line:
            raise QemuError("QMP connection closed")
        return json.loads(line)

    def command(self, name, **arguments):
        msg = {"execute": name}
        if arguments:
            msg["arguments"] = arguments
        self.file.write(json.dumps(msg).encode() + b"\n")
        self.file.flush()
        while True:
            reply = self._read()
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise QemuError("QMP %s: %s" % (name, reply["error"].get("desc")))
            self.events.append(reply)

    def close(self):
        for closer in (self.file.close, self.sock.close):
            try:
                closer()
            except OSError:
                pass


def parse_info_registers(text):
    """The HMP `info registers` text as {name: int}; HLT is 0 or 1."""
    regs = {}
    for name, value in re.findall(r"\b([A-Z][A-Z0-9]*)\s*=\s*([0-9a-fA-F]+)\b", text):
        regs.setdefault(name, int(value, 16))
    return regs


class Qemu:
    def __init__(self, image, machine="pc", memory_mib=128, cpu=None, accel="tcg",
                 serial="file", serial_log=None, debugcon_log=None, gdb_port=None,
                 stop_at_start=False, keep_memory_file=False, spare_qmp=False, extra_args=()):
        if machine not in MACHINES:
            raise QemuError("machine must be one of %s, not %s" % (", ".join(MACHINES), machine))
        if accel not in ("tcg", "kvm"):
            raise QemuError("accel must be tcg or kvm, not %s" % accel)
        if not os.path.isfile(image):
            raise QemuError("no kernel image at %s (build it: make image)" % image)
        need_mib = memory_needed_mib(image)
        if need_mib and memory_mib < need_mib:
            raise QemuError("%s needs at least %d MiB of guest RAM for its fixed memory map, "
                            "not %d MiB" % (os.path.basename(image), need_mib, memory_mib))
        self.image, self.machine, self.accel, self.cpu = image, machine, accel, cpu
        self.memory_bytes = memory_mib * MIB
        self.serial_mode, self.gdb_port = serial, gdb_port
        self._any_port = gdb_port == ANY_PORT
        self.stop_at_start, self.keep_memory_file = stop_at_start, keep_memory_file
        self.extra_args = list(extra_args)
        self.workdir = tempfile.mkdtemp(prefix="quorvel-qemu-")
        self.serial_log = serial_log or os.path.join(self.workdir, "serial.log")
        self.debugcon_log = debugcon_log
        self.qmp_path = os.path.join(self.workdir, "qmp.sock")
        # A second QMP socket for another process (the browser bridge): a QMP
        # server takes one client at a time and the harness holds the first.
        self.spare_qmp_path = os.path.join(self.workdir, "qmp-spare.sock") if spare_qmp else None
        self.stderr_path = os.path.join(self.workdir, "qemu.stderr")
        self.mem_path = self._memory_file_path()
        self.proc = self.qmp = self.memory = None
        self._gdb = None

    @staticmethod
    def _memory_file_path():
        return memory_file_prefix(os.getpid()) + secrets.token_hex(4)

    # -- life cycle --

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def command_line(self):
        args = [find_qemu(),
                "-machine", "%s,memory-backend=mem,accel=%s" % (self.machine, self.accel),
                "-m", "%dM" % (self.memory_bytes // MIB),
                "-object", "memory-backend-file,id=mem,size=%dM,mem-path=%s,share=on"
                % (self.memory_bytes // MIB, self.mem_path),
                "-nodefaults", "-display", "none", "-no-reboot",
                "-chardev", self._serial_chardev(), "-serial", "chardev:com1",
                "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path,
                "-kernel", self.image]
        if self.spare_qmp_path:
            args += ["-qmp", "unix:%s,server=on,wait=off" % self.spare_qmp_path]
        if self.cpu:
            args += ["-cpu", self.cpu]
        if self.debugcon_log:
            args += ["-debugcon", "file:%s" % self.debugcon_log]
        if self.gdb_port:
            args += ["-gdb", "tcp:127.0.0.1:%d" % self.gdb_port]
        if self.stop_at_start:
            args.append("-S")
        return args + self.extra_args

    def _serial_chardev(self):
        if self.serial_mode == "stdio":
            # signal=on: Ctrl-C on the terminal stops QEMU (and this script).
            return "stdio,id=com1,signal=on,logfile=%s" % self.serial_log
        return "file,id=com1,path=%s" % self.serial_log

    def _create_memory_file(self):
        fd = os.open(self.mem_path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            os.ftruncate(fd, self.memory_bytes)
            self.memory = mmap.mmap(fd, self.memory_bytes, mmap.MAP_SHARED, mmap.PROT_READ)
        finally:
            os.close(fd)

    def start(self, timeout=30.0):
        for attempt in range(1, PORT_ATTEMPTS + 1):
            if self._any_port:
                self.gdb_port = free_tcp_port()
            try:
                return self._start_once(timeout)
            except QemuError as e:
                if not self._any_port or PORT_TAKEN not in str(e) or attempt == PORT_ATTEMPTS:
                    raise
                self._discard_failed_start()

    def _discard_failed_start(self):
        """Undoes what a start that QEMU exited from left, so it can be tried
        again: the exited process and the guest RAM file."""
        self.proc = None
        if self.memory is not None:
            self.memory.close()
            self.memory = None
        self._unlink_memory_file()

    def _start_once(self, timeout):
        args = self.command_line()
        _live.add(self)
        self._create_memory_file()
        open(self.serial_log, "wb").close()
        stdio = self.serial_mode == "stdio"
        with open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(
                args, stdin=None if stdio else subprocess.DEVNULL,
                stdout=None if stdio else subprocess.DEVNULL, stderr=err,
                preexec_fn=_die_with_parent, start_new_session=not stdio)
        self.qmp = self._connect_qmp(timeout)
        # QMP answers only after the machine is built, so QEMU has the file open.
        if not self.keep_memory_file:
            self._unlink_memory_file()
        return self

    def _connect_qmp(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise QemuError("QEMU exited with %d: %s" % (self.proc.returncode, self.stderr()))
            try:
                return Qmp(self.qmp_path, timeout)
            except (OSError, QemuError):
                # Not there yet, or QEMU hung up while dying (the loop's
                # next look at the process says why).
                if time.monotonic() > deadline:
                    raise QemuError("QEMU did not open its QMP socket within %.0f s" % timeout)
                time.sleep(0.05)

    def stderr(self):
        try:
            with open(self.stderr_path, errors="replace") as f:
                return f.read().strip()
        except OSError:
            return ""

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def close(self):
        """Quit QEMU (QMP quit, then SIGTERM, then SIGKILL) and remove every
        file it used. Safe to call more than once."""
        if self._gdb:
            self._gdb.close()
            self._gdb = None
        if self.proc is not None:
            self._stop_process()
        if self.qmp:
            self.qmp.close()
            self.qmp = None
        if self.memory is not None:
            self.memory.close()
            self.memory = None
        self._unlink_memory_file()
        shutil.rmtree(self.workdir, ignore_errors=True)
        _live.discard(self)

    def _stop_process(self):
        if self.proc.poll() is None and self.qmp:
            try:
                self.qmp.sock.settimeout(QUIT_GRACE_S)
                self.qmp.command("quit")
            except (OSError, QemuError, ValueError):
                pass
        for stop in (None, self.proc.terminate, self.proc.kill):
            if stop:
                stop()
            try:
                self.proc.wait(QUIT_GRACE_S)
                return
            except subprocess.TimeoutExpired:
                continue

    def _unlink_memory_file(self):
        try:
            os.unlink(self.mem_path)
        except FileNotFoundError:
            pass

    # -- serial and debugcon --

    def serial(self):
        with open(self.serial_log, "rb") as f:
            return f.read()

    def debugcon(self):
        try:
            with open(self.debugcon_log, "rb") as f:
                return f.read()
        except (OSError, TypeError):
            return b""

    def _wait(self, what, ready, timeout, poll=0.05):
        deadline = time.monotonic() + timeout
        while True:
            result = ready()
            if result:
                return result
            if not self.alive():
                raise QemuError("QEMU exited (%s) while waiting for %s; serial so far: %r"
                                % (self.proc.returncode, what, self.serial()))
            if time.monotonic() > deadline:
                raise QemuError("%s did not arrive within %.0f s; serial so far: %r; %s"
                                % (what, timeout, self.serial(), self.where()))
            time.sleep(poll)

    def wait_for_serial(self, pattern, timeout):
        """Serial output so far once it contains `pattern` (bytes, or a
        compiled bytes regex)."""
        if isinstance(pattern, bytes):
            return self._wait(repr(pattern), lambda: pattern in (s := self.serial()) and s,
                              timeout)
        return self._wait(pattern.pattern, lambda: pattern.search(s := self.serial()) and s,
                          timeout)

    def wait_for_debugcon(self, timeout):
        return self._wait("a byte on the debug console", self.debugcon, timeout)

    # -- guest memory --

    def read_phys(self, addr, size):
        limit = min(self.memory_bytes, LINEAR_RAM_LIMIT)
        if addr < 0 or size < 0 or addr + size > limit:
            raise QemuError("physical range %#x+%#x is outside linear RAM (limit %#x)"
                            % (addr, size, limit))
        return self.memory[addr:addr + size]

    def screen(self):
        return self.read_phys(FRAMEBUFFER_BASE, SCREEN_BYTES)

    def backdrop(self):
        return self.read_phys(BACKDROP_BASE, SCREEN_BYTES)

    # -- QMP --

    def status(self):
        return self.qmp.command("query-status")["status"]

    def pause(self):
        self.qmp.command("stop")

    def resume(self):
        self.qmp.command("cont")

    def monitor(self, command_line):
        """The text answer of a human-monitor command, e.g. "info registers"."""
        return self.qmp.command("human-monitor-command", **{"command-line": command_line})

    def registers(self):
        """CPU 0's registers from `info registers`: RIP, RFL, CR0, CR3, CR4,
        EFER, the selectors (CS, SS, ...) and HLT (1 while in hlt)."""
        return parse_info_registers(self.monitor("info registers"))

    def where(self):
        if not self.alive() or not self.qmp:
            return "QEMU not running"
        try:
            r = self.registers()
            return "CPU at RIP=%#x HLT=%d" % (r.get("RIP", 0), r.get("HLT", 0))
        except (OSError, QemuError, ValueError):
            return "CPU state unknown"

    def wait_halted(self, timeout):
        """Registers once the CPU sits in hlt. QMP's status stays "running"
        for a halted guest; the HLT flag of `info registers` tells."""
        return self._wait("the CPU to halt", lambda: (r := self.registers()).get("HLT") and r,
                          timeout, poll=0.1)

    def wait_screen_stable(self, timeout, quiet_s=0.5):
        """The screen once two reads `quiet_s` apart are equal."""
        last = [None]

        def settled():
            now = self.screen()
            same, last[0] = now == last[0], now
            return same and now

        return self._wait("a stable screen", settled, timeout, poll=quiet_s)

    # -- gdb --

    def gdb(self, timeout=30.0):
        if not self.gdb_port:
            raise QemuError("started without a gdb stub (gdb_port)")
        if self._gdb is None:
            self._gdb = GdbRemote(self.gdb_port, timeout=timeout)
        return self._gdb
