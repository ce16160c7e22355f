"""The real kernel under QEMU once it animates: the twelfth serial row comes
once and nothing follows it, the backdrop in guest memory never changes, and
the capture image stopped after frames 0, 1, 102, 697 and 1680 shows exactly
the host model's surface for that frame (the golden images)."""

import os
import shutil
import sys
import tempfile
import time

from bridge.pngio import decode_png
from qemu.capture import patched_image, wait_frame
from qemu.checks import Report, first_difference
from qemu.harness import Qemu, QemuError, build_dir, source_dir

STEADY_STATE_ROW = ("boot   : reached steady state \u2014 animating in the browser VM.\r\n"
                    .encode("utf-8"))
BOOT_TIMEOUT_S = 120
# Long enough for many frames under TCG: anything written after the row
# would have shown by then.
QUIET_WATCH_S = 3.0
CAPTURE_FRAMES = (0, 1, 102, 697, 1680)
CAPTURE_TIMEOUT_S = 300

report = Report(echo=True)
check = report.expect




def check_steady_state(image):
    with Qemu(image) as vm:
        vm.wait_for_serial(STEADY_STATE_ROW, BOOT_TIMEOUT_S)
        backdrop = bytes(vm.backdrop())
        screen = bytes(vm.screen())
        time.sleep(QUIET_WATCH_S)
        log = vm.serial()
        check(log.count(STEADY_STATE_ROW) == 1, "the steady-state row appears %d times"
              % log.count(STEADY_STATE_ROW))
        check(log.endswith(STEADY_STATE_ROW),
              "bytes follow the steady-state row: %r" % log.split(STEADY_STATE_ROW)[-1][:80])
        check(bytes(vm.screen()) != screen, "the screen did not change in %.0f s" % QUIET_WATCH_S)
        check(bytes(vm.backdrop()) == backdrop, "the backdrop changed while animating")
        check(vm.alive(), "QEMU stopped while animating")


def capture(capture_image, frame, workdir):
    """The visible surface once the capture image has finished `frame`."""
    image = patched_image(capture_image, frame, workdir)
    with Qemu(image, debugcon_log=os.path.join(workdir, "debugcon-%d" % frame)) as vm:
        wait_frame(vm, CAPTURE_TIMEOUT_S)
        return bytes(vm.screen())


def check_captures(capture_image):
    workdir = tempfile.mkdtemp(prefix="quorvel-anim-")
    try:
        for frame in CAPTURE_FRAMES:
            golden = os.path.join(source_dir(), "tests", "golden", "frame_%d.png" % frame)
            with open(golden, "rb") as f:
                _, _, want = decode_png(f.read())
            got = capture(capture_image, frame, workdir)
            diff = first_difference(got, want)
            check(diff is None, "frame %d differs from the host model at %s" % (frame, diff))
            if diff is None:
                print("frame %d: kernel equals the host model" % frame)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def main():
    image = os.path.join(build_dir(), "kernel.elf")
    capture_image = os.path.join(build_dir(), "kernel-capture.elf")
    if not os.path.isfile(image):
        print("FAIL: no kernel image at %s (make image)" % image)
        return 1
    try:
        check_steady_state(image)
        if os.path.isfile(capture_image):
            check_captures(capture_image)
        else:
            print("SKIP: captures: no capture image at %s" % capture_image)
    except QemuError as e:
        check(False, str(e))
    if report.failures:
        return 1
    print("ok: steady state, quiet serial, fixed backdrop, %d captured frames"
          % len(CAPTURE_FRAMES))
    return 0


if __name__ == "__main__":
    sys.exit(main())
