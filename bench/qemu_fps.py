"""Frames per second of the real kernel in QEMU, measured from outside
without changing it: the frames read-out at (488, 232) is read out of guest
memory twice, some seconds apart, with the guest paused for each read, and
decoded by matching every 7 x 16 cell against the ten digits rendered from
our own font (tools/qemu/readout.py). The frame counter is the kernel's own,
so the figure needs no cooperation from the guest."""
import os
import sys
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(SOURCE, "tools"), os.path.join(SOURCE, "tests")]

from qemu import harness, readout  # noqa: E402
from kit import soak  # noqa: E402

BOOT_TIMEOUT = 120
WARM_UP_S = 2.0
INTERVAL_S = 8.0


def read_frame(vm, decoder):
    try:
        return readout.frame_now(vm, decoder)
    except RuntimeError as e:
        raise harness.QemuError(str(e))


def frames_per_second(image, accel):
    decoder = readout.FramesReadout(SOURCE)
    with harness.Qemu(image, accel=accel, cpu="host" if accel == "kvm" else None) as vm:
        vm.wait_for_serial(soak.STEADY_STATE_ROW, BOOT_TIMEOUT)
        time.sleep(WARM_UP_S)
        t0, f0 = read_frame(vm, decoder)
        time.sleep(INTERVAL_S)
        t1, f1 = read_frame(vm, decoder)
    return round((f1 - f0) / (t1 - t0), 1), f0, f1


def measure(build, out_dir):
    image = os.path.join(build, "kernel.elf")
    result = {"tcg": None, "kvm": None}
    try:
        fps, f0, f1 = frames_per_second(image, "tcg")
        result["tcg"] = fps
        print(f"qemu tcg: frames {f0} -> {f1} in {INTERVAL_S:g} s: {fps} frames/s")
    except (harness.QemuError, OSError) as e:
        print(f"qemu tcg: SKIP: {e}")
    if soak.real_kvm():
        result["kvm"] = frames_per_second(image, "kvm")[0]
        result["kvm_note"] = "KVM on hardware virtualisation"
    else:
        result["kvm_note"] = ("not measured: /dev/kvm is missing or this machine is itself a "
                              "virtual machine (nested KVM is not the target)")
    return result
