"""What a sound boot of the kernel shows, in any machine and from any
variant: the golden surfaces under tests/golden/ (the host model's
rendering) and the COM1 transcript."""

import functools
import os

from bridge.pngio import decode_png
from qemu.harness import SCREEN_BYTES, source_dir
from qemu.transcript import TRANSCRIPT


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
