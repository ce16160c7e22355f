"""The generated system images (tests/vm/system) stepped from their PVH
entry to their final hlt in QEMU's gdb stub and in the machine
(build/quorvel-vm-trace), as vm.test_qemu_step steps the real image: the
general registers, RIP, RFLAGS, CR0/CR3/CR4/EFER and the selectors after
every instruction. The images only read what the architecture defines, so
every value they load through their edited page tables, every selector
and mode switch and every answer of COM1's registers must be QEMU's."""
# ctest-timeout: 300

import glob
import os
import tempfile

import pytest

from qemu.elf import Elf
from qemu.harness import ANY_PORT, Qemu, build_dir
from testenv import built
from test_qemu_step import STEP_TIMEOUT_S, differences, machine_trace, show, step_once

# 1 GiB pages are part of the machine's cpuid; QEMU's default model lacks them.
QEMU_CPU = "qemu64,+pdpe1gb"


def system_images():
    """The build's images, or make soak's further seeds (QVM_SYSTEM_IMAGES)."""
    folder = os.environ.get("QVM_SYSTEM_IMAGES") or os.path.join(build_dir(), "tests", "vm",
                                                                 "system")
    return sorted(glob.glob(os.path.join(folder, "*.elf")))


@pytest.mark.parametrize("image", system_images(), ids=os.path.basename)
def test_system_image_steps_like_qemu(image, qemu):
    tool = built("quorvel-vm-trace")
    elf = Elf.load(image)
    entry, until = elf.address("pvh_start"), elf.address("system_done")
    with Qemu(image, gdb_port=ANY_PORT, stop_at_start=True, cpu=QEMU_CPU) as vm:
        gdb = vm.gdb()
        start = gdb.run_to(entry, STEP_TIMEOUT_S, hardware=True)
        ram_out = os.path.join(tempfile.mkdtemp(prefix="quorvel-system-"), "ram.bin")
        rows, stop = machine_trace(tool, image, until, start, ram_out)
        if os.path.exists(ram_out):
            os.unlink(ram_out)
        first = differences(start, rows[0])
        assert not first, "at the entry %#x:\n  %s" % (entry, "\n  ".join(first))
        assert rows[-1]["rip"] == until, "the machine did not reach %#x: %s" % (until, stop)
        regs = start
        for step, want_row in enumerate(rows[1:], 1):
            before = rows[step - 1]["rip"]
            code = elf.read(before, 15)
            regs = step_once(gdb, regs, code)
            diff = differences(regs, want_row)
            if diff:
                pytest.fail("step %d, after the instruction at %#x (bytes %s):\n  %s\n"
                            "  QEMU:    %s\n  machine: %s"
                            % (step, before, code.hex(" "), "\n  ".join(diff), show(regs),
                               show(want_row)))
        print("%s: %d instructions agree" % (os.path.basename(image), len(rows) - 1))
