"""The real image runs in QEMU (TCG) for a while under the soak checker
(tests/kit/soak.py). At each sample, stopped at a frame boundary: the frame
counter has advanced, the visible surface is exactly the host rendering of
that frame, COM1 holds exactly the twelve rows, the backdrop and every RAM
byte outside the stack and the visible surface (the writable segment
included) are as they were at kernel_main's entry, and the stack stays within
its bound.

QUORVEL_ENDURANCE_SECONDS sets the time (30 s here; `make soak` runs 10
minutes)."""

import os

import pytest

from kit import soak

SECONDS = float(os.environ.get("QUORVEL_ENDURANCE_SECONDS", "30"))


def runs():
    """(accel, cpu) of each run: TCG always, KVM only on real hardware."""
    return [("tcg", "qemu64")] + ([("kvm", "host")] if soak.real_kvm() else [])


@pytest.mark.parametrize("accel, cpu", runs())
def test_endurance(qemu, kernel_image, source, accel, cpu):
    r = soak.Endurance(kernel_image, source, cpu=cpu, accel=accel).run(SECONDS)
    print(f"endurance ({accel}): {r['seconds']} s, {r['frames']} frames ({r['fps']}/s), "
          f"{r['samples']} samples, {r['bytes_compared']} bytes compared, deepest stack "
          f"{r['stack_bytes']} bytes (bound {soak.STACK_BOUND})")
