"""The image's own panic path in QEMU: test images built from the same
sources fail a real index check right after a chosen frame, once with the
console lock free and once with it held (as if the faulting code had held
it). Each must halt within a second with interrupts off, add nothing to COM1,
release the lock, and leave the screen exactly as that frame drew it (the
golden image of the host rendering)."""

import os
import time

import pytest

from qemu.pngio import decode_png
from qemu.capture import patched_image
from kit.checks import first_difference
from qemu.elf import Elf
from qemu.harness import Qemu
from qemu.transcript import TRANSCRIPT
from testenv import built, expect_none

# A frame with a golden image, well into the animation.
FAULT_FRAME = 102
BOOT_TIMEOUT_S = 120
HALT_WITHIN_S = 1.0
# Long enough for many frames, had the animation gone on.
FROZEN_WATCH_S = 0.5
RFLAGS_IF = 1 << 9


@pytest.mark.parametrize("name", ["kernel-capture-panic.elf", "kernel-capture-panic-locked.elf"])
def test_fault_halts_and_leaves_everything_as_it_was(qemu, source, tmp_path, name):
    image = built(name)
    elf = Elf.load(image)
    with open(os.path.join(source, "tests", "golden", "frame_%d.png" % FAULT_FRAME), "rb") as f:
        _, _, golden = decode_png(f.read())
    patched = patched_image(image, FAULT_FRAME, str(tmp_path))
    with Qemu(patched, debugcon_log=str(tmp_path / "debugcon")) as vm:
        vm.wait_for_debugcon(BOOT_TIMEOUT_S)
        regs = vm.wait_halted(HALT_WITHIN_S)
        screen = bytes(vm.screen())
        time.sleep(FROZEN_WATCH_S)
        failures = []
        if not regs.get("HLT") or regs.get("EFL", 0) & RFLAGS_IF:
            failures.append("not halted with interrupts off: %r" % regs)
        if vm.read_phys(elf.address("PANIC_ENTERED"), 1) != b"\x01":
            failures.append("halted without entering panic_handler")
        if vm.read_phys(elf.address("CONSOLE"), 1) != b"\x00":
            failures.append("the console lock is still held")
        if vm.serial() != TRANSCRIPT:
            failures.append("COM1 is not the transcript alone: it ends %r" % vm.serial()[-80:])
        if bytes(vm.screen()) != screen:
            failures.append("the screen changed after the halt")
        diff = first_difference(screen, golden)
        if diff is not None:
            failures.append("the screen is not frame %d at %s" % (FAULT_FRAME, diff))
        expect_none(failures)
