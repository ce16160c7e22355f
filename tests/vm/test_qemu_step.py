"""The real image stepped from its PVH entry to kernel_main in QEMU's gdb
stub and in the machine (build/quorvel-vm-trace): the general registers,
RIP, RFLAGS, CR0/CR3/CR4/EFER and the selectors after every instruction.
The first difference fails the test with the instruction's bytes."""
# ctest-timeout: 300

import subprocess

import pytest

from qemu.elf import Elf, ElfError
from qemu.harness import Qemu, free_tcp_port
from testenv import built

GPRS = ("rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
        "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15")
CONTROL = ("cr0", "cr3", "cr4", "efer")
SELECTORS = ("es", "cs", "ss", "ds", "fs", "gs")
COLUMNS = ("rip", "eflags") + GPRS + CONTROL + SELECTORS
# What the two may disagree on: TF (set while QEMU single-steps) and RF.
FLAGS_IGNORED = (1 << 8) | (1 << 16)
EFER_LMA = 1 << 10
CS_LONG = 0x08
STEP_TIMEOUT_S = 60
MAX_STEPS = 200000


def machine_trace(tool, image, until, entry_regs):
    """The machine's rows: the entry, then one after each instruction."""
    sets = ["%s=%#x" % (r, entry_regs[r]) for r in GPRS]
    sets.append("rflags=%#x" % entry_regs["eflags"])
    out = subprocess.run([tool, image, "%#x" % until] + sets, capture_output=True, text=True,
                         timeout=120)
    rows, stop = [], None
    for line in out.stdout.splitlines():
        if line.startswith("stop "):
            stop = line[5:]
            break
        rows.append(dict(zip(COLUMNS, (int(v, 16) for v in line.split()))))
    if out.returncode not in (0, 1) or not rows:
        pytest.fail("quorvel-vm-trace failed (%d): %s" % (out.returncode, out.stderr.strip()))
    return rows, stop


def differences(qemu, machine):
    """The columns that differ; only the low halves of the general registers
    count outside 64-bit mode, where QEMU's stub reports nothing else."""
    wide = bool(qemu["efer"] & EFER_LMA) and qemu["cs"] == CS_LONG
    out = []
    for name in COLUMNS:
        want, got = qemu[name], machine[name]
        if name in GPRS and not wide:
            want, got = want & 0xFFFFFFFF, got & 0xFFFFFFFF
        if name == "eflags":
            want, got = want & ~FLAGS_IGNORED, got & ~FLAGS_IGNORED
        if want != got:
            out.append("%s: QEMU %#x, machine %#x" % (name, want, got))
    return out


def instruction_bytes(elf, addr):
    try:
        return elf.read(addr, 15)
    except ElfError:
        return b""


def show(regs):
    return " ".join("%s=%#x" % (n, regs[n]) for n in COLUMNS)


def test_steps_like_qemu_to_kernel_main(kernel_image, qemu):
    tool = built("quorvel-vm-trace")
    elf = Elf.load(kernel_image)
    entry, until = elf.address("pvh_start"), elf.address("kernel_main")
    with Qemu(kernel_image, gdb_port=free_tcp_port(), stop_at_start=True) as vm:
        gdb = vm.gdb()
        start = gdb.run_to(entry, STEP_TIMEOUT_S, hardware=True)
        # The registers PVH leaves undefined start as QEMU's option ROM left
        # them, so that they cannot make every later row differ; everything
        # else is the machine's own entry state and must already agree.
        rows, stop = machine_trace(tool, kernel_image, until, start)
        first = differences(start, rows[0])
        assert not first, "at the entry %#x:\n  %s" % (entry, "\n  ".join(first))
        steps = 0
        for step, want_row in enumerate(rows[1:], 1):
            before = rows[step - 1]["rip"]
            gdb.step(STEP_TIMEOUT_S)
            regs = gdb.read_registers()
            diff = differences(regs, want_row)
            if diff:
                code = instruction_bytes(elf, before)
                pytest.fail("step %d, after the instruction at %#x (bytes %s):\n  %s\n"
                            "  QEMU:    %s\n  machine: %s"
                            % (step, before, code.hex(" "), "\n  ".join(diff), show(regs),
                               show(want_row)))
            steps = step
        assert stop is None, "the machine stopped after %d steps: %s" % (steps, stop)
        assert rows[-1]["rip"] == until, "the machine did not reach kernel_main"
        assert steps < MAX_STEPS
        print("%d instructions from %#x to kernel_main at %#x agree" % (steps, entry, until))
