"""The real image runs in QEMU (TCG) for a while under the soak checker
(tools/qemu/soak.py): the frame counter keeps advancing, COM1 holds exactly
the twelve rows, the backdrop and every RAM byte outside the image's data,
the stack and the visible surface stay as they were at kernel_main's entry,
the processor never halts, and the stack stays within its bound.

QUORVEL_ENDURANCE_SECONDS sets the time (30 s here; `make soak` runs 10
minutes)."""

import os
import shutil
import sys

from qemu import soak
from qemu.gdbremote import GdbError
from qemu.harness import QemuError

SECONDS = float(os.environ.get("QUORVEL_ENDURANCE_SECONDS", "30"))


def main():
    if shutil.which("qemu-system-x86_64") is None:
        print("SKIP: qemu-system-x86_64 is not installed (make setup)")
        return 0
    build, source = os.environ["QUORVEL_BUILD"], os.environ["QUORVEL_SOURCE"]
    runs = [("tcg", "qemu64")]
    if soak.real_kvm():
        runs.append(("kvm", "host"))
    else:
        print("note: no KVM run: /dev/kvm is missing or a nested layer inside a VM")
    for accel, cpu in runs:
        try:
            r = soak.Endurance(os.path.join(build, "kernel.elf"), source, cpu=cpu,
                               accel=accel).run(SECONDS)
        except (soak.SoakFailure, QemuError, GdbError) as e:
            print(f"FAIL: {accel}: {e}")
            return 1
        print(f"endurance ({accel}): {r['seconds']} s, {r['frames']} frames ({r['fps']}/s), "
              f"{r['samples']} samples, {r['bytes_compared']} bytes compared, deepest stack "
              f"{r['stack_bytes']} bytes (bound {soak.STACK_BOUND})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
