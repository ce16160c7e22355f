"""`make run` and `make debug`: boot the kernel image in QEMU with COM1 on
this terminal and in build/serial.log.

QEMU writes COM1 into build/serial.log and this process copies what is
appended to the terminal, byte for byte. QEMU itself never has the terminal:
its own messages (under -icount align=on it prints "The guest is now late
by ..." on its standard output) would land in the middle of the log, and a
QEMU that dies outright could not give the terminal's modes back.

Guest RAM lives in a shared-memory file for as long as QEMU runs; its path
and the serial log are written to build/run/state.json so that another
process can map the screen and tail the log. With --bridge, run.py first
starts the browser bridge (which holds QEMU's second QMP socket: pause,
resume and restart from the page) and then QEMU; a bridge that cannot start
stops the run before QEMU does.

QEMU runs at a fixed guest instruction rate (--speed, tools/qemu/pace.py):
speed 1 is the power of two nearest to the animation's designed frame rate
at the image's instructions per frame as the build measured them, and the
run says what frame rate that gives; "max" runs it unpaced.

--debug stops the CPU before its first instruction with a gdb stub and
writes build/kernel.gdb, which loads the symbols, attaches and puts a
hardware breakpoint on kernel_main.

One run per build folder: a second one is refused while the first holds
build/run/lock. Ctrl-C stops QEMU and exits 0; QEMU ending any other way
(killed, or the guest shutting it down) is reported and exits 1. The
terminal's modes are put back as they were on every way out, and nothing
is left behind.
"""

import argparse
import errno
import fcntl
import json
import os
import signal
import socket
import subprocess
import sys
import termios

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from qemu import pace  # noqa: E402
from qemu.harness import (BACKDROP_BASE, FRAMEBUFFER_BASE, SCREEN_BYTES, Qemu,  # noqa: E402
                          QemuError, build_dir)

DEFAULT_GDB_PORT = 1234
# How often the serial log is copied to the terminal and QEMU looked at.
WATCH_S = 0.05


class RunError(Exception):
    pass


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--accel", choices=("tcg", "kvm"), default="tcg")
    p.add_argument("--machine", choices=("pc", "q35"), default="pc")
    p.add_argument("--memory", type=int, default=128, help="guest RAM in MiB (up to 2048)")
    p.add_argument("--cpu", help="QEMU CPU model (default: QEMU's)")
    p.add_argument("--image", help="kernel image (default: BUILD/kernel.elf)")
    p.add_argument("--debug", action="store_true", help="stop at the first instruction, gdb stub")
    p.add_argument("--gdb-port", type=int, default=DEFAULT_GDB_PORT)
    p.add_argument("--speed", default=pace.DEFAULT_SPEED,
                   help="guest pace: %s (times the pace nearest to %d frames a second; "
                   "max: unpaced)" % (", ".join(pace.SPEEDS), pace.FRAMES_PER_SECOND))
    p.add_argument("--bridge", action="store_true",
                   help="also start the browser bridge (tools/bridge) and print its address")
    p.add_argument("--port", type=int, default=8080, help="the bridge's port (0: any free one)")
    p.add_argument("--listen", default="127.0.0.1",
                   help="the bridge's listen address (0.0.0.0 to let other machines watch)")
    p.add_argument("--allow-hosts", default="",
                   help="more host names the bridge answers to (a reverse proxy's)")
    args = p.parse_args(argv)
    try:
        pace.check_speed(args.speed)
    except pace.SpeedError as e:
        p.error(str(e))
    return args


def write_gdb_script(path, image, port):
    with open(path, "w") as f:
        f.write("file %s\n" % image)
        f.write("set architecture i386:x86-64\n")
        f.write("target remote 127.0.0.1:%d\n" % port)
        # A hardware breakpoint: KVM handles software ones badly, and under
        # TCG both work.
        f.write("hbreak kernel_main\n")


def write_state(path, vm, speed, paced, bridge=None):
    state = {
        "pid": vm.proc.pid,
        "run_pid": os.getpid(),
        "image": vm.image,
        "mem_path": vm.mem_path,
        "memory_bytes": vm.memory_bytes,
        "framebuffer_offset": FRAMEBUFFER_BASE,
        "backdrop_offset": BACKDROP_BASE,
        "surface_bytes": SCREEN_BYTES,
        "serial_log": vm.serial_log,
        "gdb_port": vm.gdb_port,
        "speed": speed,
        "asked_ips": paced.asked_ips(speed),
        "frames_per_second": paced.frames_per_second(speed),
        "bridge_url": bridge.url if bridge else None,
    }
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(state, f, indent=2)
    os.replace(tmp, path)


def read_state(run_dir):
    try:
        with open(os.path.join(run_dir, "state.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def take_lock(run_dir):
    """The run's claim on this build folder, held until the process ends
    (the kernel drops it even if the process is killed outright)."""
    fd = os.open(os.path.join(run_dir, "lock"), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        os.close(fd)
        if e.errno not in (errno.EAGAIN, errno.EACCES):
            raise
        other = read_state(run_dir)
        where = " (pid %s, %s)" % (other.get("run_pid", "?"), other["bridge_url"]) \
            if other.get("bridge_url") else ""
        raise RunError("another `make run` or `make debug` is using %s%s: stop it first, or "
                       "give this one a build folder of its own (BUILD=...)"
                       % (os.path.dirname(run_dir), where))
    return fd


def lock_held(run_dir):
    """Whether a run holds this build folder (for the tools that read its
    state)."""
    try:
        fd = os.open(os.path.join(run_dir, "lock"), os.O_RDONLY | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        return False
    except OSError:
        return True
    finally:
        os.close(fd)


def check_port_free(port, what, setting):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            raise RunError("port %d is in use (%s); pick another with %s=N" % (port, what, setting))


def start_bridge(vm, build, args, paced):
    from qemu.bridge import Bridge, BridgeError, bridge_binary
    try:
        # No --pid: QEMU is not started yet; its monitor hanging up tells the
        # bridge that it ended.
        bridge = Bridge(bridge_binary(build), vm.mem_path, vm.serial_log,
                        qmp=vm.spare_qmp_path, port=args.port, listen=args.listen,
                        fb_offset=FRAMEBUFFER_BASE,
                        speed=args.speed, asked_ips=paced.asked_ips(args.speed),
                        instructions_per_frame=paced.instructions_per_frame,
                        allow_hosts=args.allow_hosts)
        bridge.start()
        return bridge
    except BridgeError as e:
        raise RunError("the browser view cannot start, so QEMU is not started either:\n%s\n"
                       "(PORT=N picks another port)" % e)


def say_how_to_attach(script, port):
    print("run: CPU stopped at its first instruction; gdb stub on 127.0.0.1:%d" % port,
          file=sys.stderr)
    print("run: attach with:  gdb -x %s   then: continue" % script, file=sys.stderr)


class Terminal:
    """The terminal's modes as they were when the run started, put back
    however it ends."""

    def __init__(self, stream=sys.stdin):
        self.fd, self.saved = None, None
        try:
            if stream.isatty():
                self.fd = stream.fileno()
                self.saved = termios.tcgetattr(self.fd)
        except (OSError, ValueError, termios.error):
            self.fd = None

    def restore(self):
        if self.saved is None:
            return
        try:
            termios.tcsetattr(self.fd, termios.TCSADRAIN, self.saved)
        except termios.error:
            pass


# QEMU's SHUTDOWN event reasons, in words.
SHUTDOWN_REASONS = {
    "guest-reset": "the guest reset the machine (a triple fault, or a reset it asked for), "
                   "which ends QEMU under -no-reboot",
    "guest-shutdown": "the guest switched the machine off",
    "guest-panic": "the guest reported a panic",
    "host-signal": "QEMU got a signal",
    "host-qmp-quit": "QEMU was told to quit over QMP",
    "host-ui": "QEMU's window was closed",
}


def shutdown_reason(vm):
    """The reason of the SHUTDOWN event QEMU sent on its way out, if any."""
    if not vm.qmp:
        return None
    events = list(vm.qmp.events)
    try:
        vm.qmp.sock.settimeout(0.2)
        while line := vm.qmp.file.readline():
            events.append(json.loads(line))
    except (OSError, ValueError):
        pass
    for event in events:
        if event.get("event") == "SHUTDOWN":
            return event.get("data", {}).get("reason")
    return None


def why_qemu_ended(vm):
    code = vm.proc.returncode
    if code is not None and code < 0:
        try:
            name = signal.Signals(-code).name
        except ValueError:
            name = "signal %d" % -code
        return "QEMU was killed by %s" % name
    reason = shutdown_reason(vm)
    words = SHUTDOWN_REASONS.get(reason, reason)
    last = vm.stderr().splitlines()[-1:]
    detail = "".join(": %s" % x for x in [words] + last if x)
    return "QEMU ended by itself with exit status %s%s" % (code, detail)


class SerialEcho:
    """Copies what QEMU appends to the serial log onto this process's
    standard output."""

    def __init__(self, path, out=None):
        self.path, self.done = path, 0
        self.out = out or sys.stdout.buffer

    def pump(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.done)
                data = f.read()
        except OSError:
            return
        if data:
            self.done += len(data)
            try:
                self.out.write(data)
                self.out.flush()
            except (OSError, ValueError):
                pass  # the terminal has gone; the log file still has it all


def wait(vm, bridge, echo):
    """Until QEMU ends; why, in words, if that was not asked for."""
    while True:
        echo.pump()
        try:
            vm.proc.wait(WATCH_S)
            echo.pump()
            return why_qemu_ended(vm)
        except subprocess.TimeoutExpired:
            pass
        if bridge and not bridge.alive():
            return "the browser view stopped (bridge exit status %s); stopping QEMU" \
                % bridge.proc.returncode


def run(args):
    build = build_dir()
    image = os.path.abspath(args.image or os.path.join(build, "kernel.elf"))
    run_dir = os.path.join(build, "run")
    os.makedirs(run_dir, exist_ok=True)
    if args.debug:
        check_port_free(args.gdb_port, "a gdb stub of another QEMU?", "GDB_PORT")
    lock = take_lock(run_dir)
    paced = pace.Pace.of_image(image, build)
    state_path = os.path.join(run_dir, "state.json")
    vm = Qemu(image, machine=args.machine, memory_mib=args.memory, cpu=args.cpu,
              accel=args.accel, serial="file", serial_log=os.path.join(build, "serial.log"),
              gdb_port=args.gdb_port if args.debug else None, stop_at_start=args.debug,
              keep_memory_file=True, spare_qmp=args.bridge,
              extra_args=paced.icount_args(args.speed))
    terminal = Terminal()
    bridge = None
    ended = None
    try:
        if args.bridge:
            bridge = start_bridge(vm, build, args, paced)
        try:
            vm.start()
        except QemuError as e:
            # Taken between the look above and QEMU's bind.
            if args.debug and "tcp:127.0.0.1:%d" % args.gdb_port in str(e):
                check_port_free(args.gdb_port, "taken just now", "GDB_PORT")
            raise
        write_state(state_path, vm, args.speed, paced, bridge)
        if args.debug:
            script = os.path.join(build, "kernel.gdb")
            write_gdb_script(script, image, args.gdb_port)
            say_how_to_attach(script, args.gdb_port)
        if bridge:
            print("run: browser view at %s" % bridge.url, file=sys.stderr)
        print("run: speed %s: %s" % (args.speed, paced.describe(args.speed)), file=sys.stderr)
        print("run: COM1 also in %s; Ctrl-C stops QEMU" % vm.serial_log, file=sys.stderr)
        ended = wait(vm, bridge, SerialEcho(vm.serial_log))
    except KeyboardInterrupt:
        ended = None
    finally:
        try:
            if bridge:
                bridge.stop()
            vm.close()
            if os.path.exists(state_path):
                os.unlink(state_path)
        finally:
            terminal.restore()
            os.close(lock)
    if ended:
        print("\nrun: %s" % ended, file=sys.stderr)
        return 1
    return 0


def main(argv=None):
    try:
        return run(parse_args(argv))
    except (QemuError, RunError) as e:
        print("run: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
