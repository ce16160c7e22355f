"""The COM1 transcript of a sound boot, byte for byte, from its one copy in
tests/golden/serial.txt (the host test of the serial log checks the kernel's
bytes against the same file)."""

import os

from qemu.harness import source_dir


def _read():
    with open(os.path.join(source_dir(), "tests", "golden", "serial.txt"), "rb") as f:
        return f.read()


TRANSCRIPT = _read()
# The last row, written once by the animation before its first frame; what
# precedes it is the boot log that kernel_main writes before any pixel.
STEADY_STATE_ROW = TRANSCRIPT[TRANSCRIPT.rstrip(b"\r\n").rindex(b"\r\n") + 2:]
BOOT_LOG = TRANSCRIPT[:-len(STEADY_STATE_ROW)]
# The boot log's last row, after which the boot screen is drawn.
LAST_BOOT_ROW = BOOT_LOG[BOOT_LOG.rstrip(b"\r\n").rindex(b"\r\n") + 2:]
