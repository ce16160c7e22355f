"""The real kernel under QEMU once it animates: the twelfth serial row comes
once and nothing follows it, the backdrop in guest memory never changes, and
the capture image stopped after frames 0, 1, 102, 697 and 1680 shows exactly
the host model's surface for that frame (the golden images)."""

import os
import time

import pytest

from qemu.pngio import decode_png
from qemu.capture import patched_image, wait_frame
from kit.checks import first_difference
from qemu.harness import Qemu
from qemu.transcript import STEADY_STATE_ROW, TRANSCRIPT
from testenv import expect_none

BOOT_TIMEOUT_S = 120
# Long enough for many frames under TCG: anything written after the row
# would have shown by then.
QUIET_WATCH_S = 3.0
CAPTURE_FRAMES = (0, 1, 102, 697, 1680)
CAPTURE_TIMEOUT_S = 300


def test_steady_state(qemu, kernel_image):
    with Qemu(kernel_image) as vm:
        vm.wait_for_serial(STEADY_STATE_ROW, BOOT_TIMEOUT_S)
        backdrop = bytes(vm.backdrop())
        screen = bytes(vm.screen())
        time.sleep(QUIET_WATCH_S)
        failures = []
        log = vm.serial()
        if log != TRANSCRIPT:
            failures.append("COM1 is not the transcript alone: it ends %r" % log[-120:])
        if bytes(vm.screen()) == screen:
            failures.append("the screen did not change in %.0f s" % QUIET_WATCH_S)
        if bytes(vm.backdrop()) != backdrop:
            failures.append("the backdrop changed while animating")
        if not vm.alive():
            failures.append("QEMU stopped while animating")
        expect_none(failures)


@pytest.mark.parametrize("frame", CAPTURE_FRAMES)
def test_capture_equals_host_model(qemu, capture_image, source, tmp_path, frame):
    """The visible surface once the capture image has finished `frame`."""
    with open(os.path.join(source, "tests", "golden", "frame_%d.png" % frame), "rb") as f:
        _, _, want = decode_png(f.read())
    image = patched_image(capture_image, frame, str(tmp_path))
    with Qemu(image, debugcon_log=str(tmp_path / "debugcon")) as vm:
        wait_frame(vm, CAPTURE_TIMEOUT_S)
        got = bytes(vm.screen())
    diff = first_difference(got, want)
    assert diff is None, "frame %d differs from the host model at %s" % (frame, diff)
