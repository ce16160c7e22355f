"""The real kernel in our own machine (build/quorvel-vm): the image writes the
COM1 transcript byte for byte and nothing after it within a budget of guest
instructions well past its first frames, and the capture image, stopped after
frames 0, 1, 2, 102, 697 and 1680, shows exactly the golden surface of that
frame over a backdrop that is exactly the golden boot screen."""
# ctest-timeout: 900

from concurrent.futures import ThreadPoolExecutor

import pytest

from kit.images import machine, variants
from kit.images.expect import BOOT_BUDGET, FRAME_BUDGET, boot_screen, frame, transcript_difference
from kit.checks import first_difference
from qemu.transcript import TRANSCRIPT
from testenv import built

CAPTURE_FRAMES = (0, 1, 2, 102, 697, 1680)
CAPTURE_CELL = "capture_stop_frame"
RUN_TIMEOUT_S = 600


@pytest.fixture(scope="module")
def codes():
    built(machine.RUNNER)
    return machine.exit_codes()


@pytest.fixture(scope="module")
def captures(codes, capture_image):
    """{frame: Run} of the capture image stopped after each frame, the runs
    side by side."""
    def one(n):
        return machine.boot(capture_image, FRAME_BUDGET, cells={CAPTURE_CELL: n},
                            timeout=RUN_TIMEOUT_S)

    with ThreadPoolExecutor(max_workers=min(variants.jobs(), len(CAPTURE_FRAMES))) as pool:
        return dict(zip(CAPTURE_FRAMES, pool.map(one, CAPTURE_FRAMES)))


def test_serial_transcript(codes, kernel_image):
    run = machine.boot(kernel_image, BOOT_BUDGET, timeout=RUN_TIMEOUT_S)
    assert run.status == codes["BUDGET"], run.describe()
    assert run.serial == TRANSCRIPT, transcript_difference(run.serial)


@pytest.mark.parametrize("n", CAPTURE_FRAMES)
def test_captured_frame(n, codes, captures):
    run = captures[n]
    assert run.status == codes["HALTED"], run.describe()
    assert len(run.debugcon) == 1, "debug console: %r" % run.debugcon
    assert run.serial == TRANSCRIPT, transcript_difference(run.serial)
    diff = first_difference(run.screen, frame(n))
    assert diff is None, "frame %d differs from its golden at %s" % (n, diff)
    diff = first_difference(run.backdrop, boot_screen())
    assert diff is None, "frame %d: the backdrop differs from the boot screen at %s" % (n, diff)
