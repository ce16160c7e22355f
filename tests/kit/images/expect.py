"""What a sound boot of the kernel shows, in any machine and from any
variant: the golden surfaces under tests/golden/ (the host model's
rendering), the COM1 transcript, and the guest-instruction budgets within
which our machine must show them."""

import functools
import os

from qemu.pngio import decode_png
from qemu.harness import SCREEN_BYTES, source_dir
from qemu.transcript import TRANSCRIPT

# Guest instructions for the image to write the whole transcript and run on
# for a few hundred frames: a byte written after the last row would show.
BOOT_BUDGET = 200_000_000
# Guest instructions within which the capture image of any variant must stop
# after frame 1680 (the last frame captured): a few times what -O1..-Os
# need, half as much again as the -O0 images need.
FRAME_BUDGET = 9_000_000_000


@functools.lru_cache(maxsize=None)
def _golden(name):
    with open(os.path.join(source_dir(), "tests", "golden", name), "rb") as f:
        width, height, rgba = decode_png(f.read())
    assert len(rgba) == SCREEN_BYTES, "%s is %dx%d" % (name, width, height)
    return rgba


def boot_screen():
    """The finished boot screen: the backdrop of every frame."""
    return _golden("boot_screen.png")


def frame(n):
    """The visible surface at the end of frame n."""
    return _golden("frame_%d.png" % n)


def transcript_difference(got):
    """Where a COM1 log departs from the transcript, in words."""
    at = next((i for i, (a, b) in enumerate(zip(got, TRANSCRIPT)) if a != b),
              min(len(got), len(TRANSCRIPT)))
    return ("COM1 departs from the transcript at byte %d of %d (got %d bytes): %r, want %r"
            % (at, len(TRANSCRIPT), len(got), got[at:at + 40], TRANSCRIPT[at:at + 40]))
