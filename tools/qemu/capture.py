"""`make capture OUT=DIR [FRAME=N]`: boot the kernel headless under TCG and
write what it produced: DIR/serial.log, DIR/screen.rgba and DIR/backdrop.rgba
(the 1,024,000 bytes of each surface as they are in guest memory, alpha
included) and DIR/screen.png, DIR/backdrop.png (the same bytes as RGBA PNG).

Without FRAME: waits until the boot screen is complete: the steady-state line
on COM1 (the backdrop is copied before it); the machine is paused there and
read.

--boot-screen --output FILE (`make docs`): writes only the finished boot
screen as one PNG: the backdrop, which holds the screen exactly as it was
before the first frame.

With FRAME=N: boots a copy of build/kernel-capture.elf whose
capture_stop_frame cell holds N; that image writes one byte to the debug
console after frame N is drawn and halts, and the surfaces are read then.
"""

import argparse
import os
import shutil
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from qemu.pngio import encode_png  # noqa: E402
from qemu import readout  # noqa: E402
from qemu.elf import Elf, ElfError  # noqa: E402
from qemu.harness import (MACHINES, SCREEN_HEIGHT, SCREEN_WIDTH, Qemu, QemuError,  # noqa: E402
                          build_dir, source_dir)
from qemu.transcript import LAST_BOOT_ROW, STEADY_STATE_ROW  # noqa: E402

STOP_CELL = "capture_stop_frame"
MAX_FRAME = 0xFFFFFFFF
POLL_S = 0.1
# The frame rate is measured over this long before the wait for a frame;
# a wait above MAX_WAIT_S is refused unless insisted on, and one above
# SAY_WAIT_S is announced.
RATE_SAMPLE_S = 1.0
MAX_WAIT_S = 600
SAY_WAIT_S = 5


class CaptureError(Exception):
    pass


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--out", help="directory for the files")
    p.add_argument("--boot-screen", action="store_true",
                   help="write only the finished boot screen, as PNG, to --output")
    p.add_argument("--output", help="PNG file for --boot-screen")
    p.add_argument("--frame", type=int, help="stop after this frame (capture image)")
    p.add_argument("--image", help="image to boot (default: BUILD/kernel.elf, or "
                   "BUILD/kernel-capture.elf with --frame)")
    p.add_argument("--machine", choices=MACHINES, default="pc")
    p.add_argument("--memory", type=int, default=128, help="guest RAM in MiB (up to 2048)")
    p.add_argument("--timeout", type=float, default=300.0, help="seconds until giving up")
    p.add_argument("--insist", action="store_true",
                   help="wait for --frame even when that takes longer than %d s" % MAX_WAIT_S)
    args = p.parse_args(argv)
    if args.frame is not None and not 0 <= args.frame <= MAX_FRAME:
        p.error("--frame must be 0..%d" % MAX_FRAME)
    if args.boot_screen and (not args.output or args.frame is not None):
        p.error("--boot-screen takes --output FILE and no --frame")
    if not args.boot_screen and not args.out:
        p.error("--out DIR is required")
    return args


def patched_image(source, frame, workdir):
    """A copy of the capture image with its stop cell set to `frame`."""
    elf = Elf.load(source)
    sym = elf.symbol(STOP_CELL)
    if sym is None:
        raise QemuError("%s has no %s cell: build the capture image "
                        "(cmake --build BUILD --target kernel-capture.elf)" % (source, STOP_CELL))
    data = bytearray(elf.data)
    struct.pack_into("<I", data, elf.file_offset(sym.value), frame)
    path = os.path.join(workdir, "kernel-capture-%d.elf" % frame)
    with open(path, "wb") as f:
        f.write(data)
    return path


def wait_boot_screen(vm, timeout):
    """Block until the boot screen is complete (see the module text), then
    pause the machine."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if STEADY_STATE_ROW in vm.serial():
            vm.pause()
            return
        if not vm.alive():
            raise QemuError("QEMU exited before the boot screen was complete")
        time.sleep(POLL_S)
    if LAST_BOOT_ROW not in vm.serial():
        raise QemuError("the image did not boot: no boot log within %.0f s; serial: %r; %s"
                        % (timeout, vm.serial(), vm.where()))
    raise QemuError("the boot screen was not complete within %.0f s; %s" % (timeout, vm.where()))


def duration(seconds):
    if seconds < 120:
        return "%.0f s" % seconds
    if seconds < 2 * 3600:
        return "%.0f min" % (seconds / 60)
    if seconds < 2 * 86400:
        return "%.1f h" % (seconds / 3600)
    return "%.0f days" % (seconds / 86400)


def frame_wait(vm, frame, timeout, insist):
    """How long frame `frame` is from now at the frame rate this machine
    shows, said when it is long and refused beyond MAX_WAIT_S unless
    insisted on; returns the time limit for the wait."""
    vm.wait_for_serial(STEADY_STATE_ROW, timeout)
    decoder = readout.FramesReadout(source_dir())
    samples = []
    for pause in (0, RATE_SAMPLE_S):
        time.sleep(pause)
        if vm.debugcon():  # already there
            return timeout
        samples.append(readout.frame_now(vm, decoder))
    (t0, f0), (t1, f1) = samples
    rate = (f1 - f0) / (t1 - t0)
    if rate <= 0:
        return timeout
    left = max(0.0, (frame - f1) / rate)
    if left > MAX_WAIT_S and not insist:
        raise CaptureError("frame %d is about %s away at the %.0f frames a second measured "
                           "here; refused beyond %s (FORCE=1, or --insist, waits anyway)"
                           % (frame, duration(left), rate, duration(MAX_WAIT_S)))
    if left > SAY_WAIT_S:
        print("capture: frame %d in about %s (%.0f frames a second here)"
              % (frame, duration(left), rate), file=sys.stderr)
    return max(timeout, left * 1.5 + 30)


def wait_frame(vm, timeout):
    vm.wait_for_debugcon(timeout)
    vm.wait_halted(timeout)


def prepare_folder(path):
    """The output folder, made before anything boots so that a bad OUT is
    one line up front."""
    if os.path.exists(path) and not os.path.isdir(path):
        raise CaptureError("OUT=%s is a file, not a folder" % path)
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as e:
        raise CaptureError("cannot make the folder %s: %s" % (path, e.strerror or e))
    if not os.access(path, os.W_OK | os.X_OK):
        raise CaptureError("cannot write in the folder %s" % path)


def prepare_file(path):
    if os.path.isdir(path):
        raise CaptureError("%s is a folder, not a PNG file name" % path)
    prepare_folder(os.path.dirname(os.path.abspath(path)))


def write_outputs(out, vm):
    files = {"serial.log": vm.serial(), "screen.rgba": vm.screen(),
             "backdrop.rgba": vm.backdrop()}
    files["screen.png"] = encode_png(files["screen.rgba"], SCREEN_WIDTH, SCREEN_HEIGHT)
    files["backdrop.png"] = encode_png(files["backdrop.rgba"], SCREEN_WIDTH, SCREEN_HEIGHT)
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


def write_boot_screen(path, vm):
    rgba = vm.backdrop()
    with open(path, "wb") as f:
        f.write(encode_png(rgba, SCREEN_WIDTH, SCREEN_HEIGHT))


def capture(args):
    build = build_dir()
    default = "kernel-capture.elf" if args.frame is not None else "kernel.elf"
    image = args.image or os.path.join(build, default)
    if args.boot_screen:
        prepare_file(args.output)
    else:
        prepare_folder(args.out)
    workdir = tempfile.mkdtemp(prefix="quorvel-capture-")
    try:
        if args.frame is not None:
            image = patched_image(image, args.frame, workdir)
        debugcon = os.path.join(workdir, "debugcon.log") if args.frame is not None else None
        with Qemu(image, machine=args.machine, memory_mib=args.memory,
                  debugcon_log=debugcon) as vm:
            if args.boot_screen:
                wait_boot_screen(vm, args.timeout)
                write_boot_screen(args.output, vm)
            elif args.frame is None:
                wait_boot_screen(vm, args.timeout)
                write_outputs(args.out, vm)
            else:
                wait_frame(vm, frame_wait(vm, args.frame, args.timeout, args.insist))
                write_outputs(args.out, vm)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print("capture: wrote %s" % (args.output if args.boot_screen else args.out))
    return 0


def main(argv=None):
    args = parse_args(argv)
    try:
        return capture(args)
    except (QemuError, ElfError, CaptureError, RuntimeError) as e:
        print("capture: %s" % e, file=sys.stderr)
        return 1
    except OSError as e:
        where = " (%s)" % e.filename if getattr(e, "filename", None) else ""
        print("capture: %s%s" % (e.strerror or e, where), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("capture: interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main())
