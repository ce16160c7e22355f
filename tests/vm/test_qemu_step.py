"""The real image stepped from its PVH entry to kernel_main and on into it
in QEMU's gdb stub and in the machine (build/quorvel-vm-trace): the general registers,
RIP, RFLAGS, CR0/CR2/CR3/CR4/EFER and the selectors after every instruction.
The first difference fails the test with the instruction's bytes. At
kernel_main, the memory the entry wrote or the processor marked: each page
table reached from CR3 (with the accessed and dirty bits the walks set), the
GDT (its accessed bits aside: see without_accessed_bits) and the return
address on the stack. Each compiler's shipped build (tests/kit/images/variants.py)
brings its own instruction mix.

The images that take their own exceptions (tests/vm/images/NAME.S with a
transcript, NAME.serial) are stepped the same way from their entry to their
end: each delivery is one step, from the faulting instruction (or the int)
to the handler's first, with RSP, CR2, the flags and CS it leaves; the
frames themselves are in their transcripts (vm.test_interrupt_images)."""
# ctest-timeout: 900

import glob
import os
import struct
import subprocess
import tempfile

import pytest

from kit.images import variants
from kit.images.departures import gate_errors
from qemu.elf import Elf, ElfError
from qemu.harness import ANY_PORT, Qemu, source_dir
from testenv import built

GPRS = ("rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
        "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15")
CONTROL = ("cr0", "cr2", "cr3", "cr4", "efer")
SELECTORS = ("es", "cs", "ss", "ds", "fs", "gs")
COLUMNS = ("rip", "eflags") + GPRS + CONTROL + SELECTORS
# What the two may disagree on: TF (set while QEMU single-steps) and RF.
FLAGS_IGNORED = (1 << 8) | (1 << 16)
EFER_LMA = 1 << 10
CS_LONG = 0x08
STEP_TIMEOUT_S = 60
MAX_STEPS = 200000
NO_PROGRESS_RETRIES = 5
# kernel_main's own code after the entry: its serial set-up and first rows
# (QUORVEL_STEPS_AFTER_MAIN for longer runs: make soak).
STEPS_AFTER_MAIN = int(os.environ.get("QUORVEL_STEPS_AFTER_MAIN", "10000"))
LEGACY_PREFIXES = (0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3)
STRING_OPCODES = (0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF)
DESCRIPTOR_ACCESS_BYTE, DESCRIPTOR_ACCESSED = 5, 0x01
IMAGE_SOURCES = os.path.join(source_dir(), "tests", "vm", "images")
# More than any of those images runs to its end.
IMAGE_STEPS = 100000


def machine_trace(tool, image, until, entry_regs, ram_out=None, after=STEPS_AFTER_MAIN):
    """The machine's rows: the entry, then one after each instruction, to
    `until` and `after` more, or to a stop (returned in words)."""
    sets = ["%s=%#x" % (r, entry_regs[r]) for r in GPRS]
    sets.append("rflags=%#x" % entry_regs["eflags"])
    if ram_out:
        sets.append("ram=%s" % ram_out)
    sets.append("after=%d" % after)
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


def is_repeated_string_op(code):
    """A string instruction with a repeat prefix: QEMU's stub steps it one
    iteration at a time, the machine's step runs all of them."""
    i = 0
    while i < len(code) and (code[i] in LEGACY_PREFIXES or 0x40 <= code[i] <= 0x4F):
        i += 1
    return (any(p in (0xF2, 0xF3) for p in code[:i]) and i < len(code)
            and code[i] in STRING_OPCODES)


def step_once(gdb, before, code):
    """One instruction in QEMU (all iterations of a repeated string one).
    Under load its stub now and then reports a single step that executed
    nothing (every register as it was, an event ended the step first); that
    step is taken again. No instruction on this path leaves every register
    unchanged (a repeated string instruction at least counts down RCX)."""
    start, regs = before, before
    for _ in range(NO_PROGRESS_RETRIES):
        gdb.step(STEP_TIMEOUT_S)
        regs = gdb.read_registers()
        if any(regs[n] != before[n] for n in COLUMNS):
            break
    if is_repeated_string_op(code):
        while regs["rip"] == start["rip"]:
            gdb.step(STEP_TIMEOUT_S)
            regs = gdb.read_registers()
    return regs


def instruction_bytes(elf, addr):
    try:
        return elf.read(addr, 15)
    except ElfError:
        return b""


def without_accessed_bits(descriptors):
    """QEMU leaves the accessed bit of the code descriptor clear when a far
    jump loads CS (it sets it for data segment loads); the processor sets it
    for every segment load, as the machine does. Not compared."""
    out = bytearray(descriptors)
    for i in range(DESCRIPTOR_ACCESS_BYTE, len(out), 8):
        out[i] &= ~DESCRIPTOR_ACCESSED
    return bytes(out)


def table_pages(read, cr3):
    """The physical pages of the tables in use: PML4, then every present
    non-leaf entry's table below it (4-level paging)."""
    pages, level = [cr3 & ~0xFFF], [cr3 & ~0xFFF]
    for depth in range(3):
        below = []
        for table in level:
            for entry in struct.unpack("<512Q", read(table, 4096)):
                if entry & 1 and not (depth > 0 and entry & 0x80):
                    below.append(entry & 0x000FFFFFFFFFF000)
        pages += below
        level = below
    return pages


def show(regs):
    return " ".join("%s=%#x" % (n, regs[n]) for n in COLUMNS)


def compare_memory_at_main(vm, elf, regs, ram_out):
    """The page tables reached from CR3, the GDT and the return address on
    the stack, in QEMU's memory and in the machine's dump at kernel_main."""
    with open(ram_out, "rb") as f:
        ram = f.read()
    os.unlink(ram_out)

    def machine_read(addr, size):
        assert addr + size <= len(ram), "%#x is beyond the machine's RAM dump" % addr
        return ram[addr:addr + size]

    gdt = elf.address("gdt")
    gdt_bytes = elf.address("gdt_end") - gdt
    regions = [(page, 4096) for page in table_pages(vm.read_phys, regs["cr3"])]
    regions += [(gdt, gdt_bytes), (regs["rsp"], 8)]
    for addr, size in regions:
        want, got = vm.read_phys(addr, size), machine_read(addr, size)
        if addr == gdt:
            want, got = without_accessed_bits(want), without_accessed_bits(got)
        at = next((i for i in range(size) if want[i] != got[i]), None)
        assert at is None, ("memory at %#x: QEMU %s, machine %s (from %#x)"
                            % (addr + at, want[at:at + 8].hex(" "), got[at:at + 8].hex(" "), addr))
    return len(regions)


def put_right(gdb, regs, want_row, departures):
    """General registers that differ only by QEMU's known departures (an
    error code a handler has just read: tests/kit/images/departures.py) are set
    as the processor has them."""
    wrong = [n for n in GPRS if regs[n] != want_row[n]]
    if not wrong or not all((regs[n], want_row[n]) in departures for n in wrong):
        return regs
    for n in wrong:
        gdb.write_register(n, want_row[n])
    return gdb.read_registers()


def step_alongside(gdb, elf, start, rows, at_step=lambda step, regs: None, departures=()):
    """Steps QEMU once for each of the machine's rows after the first, and
    fails at the first row that differs."""
    regs = start
    for step, want_row in enumerate(rows[1:], 1):
        before = rows[step - 1]["rip"]
        regs = step_once(gdb, regs, instruction_bytes(elf, before))
        regs = put_right(gdb, regs, want_row, departures)
        diff = differences(regs, want_row)
        if diff:
            pytest.fail("step %d, after the instruction at %#x (bytes %s):\n  %s\n"
                        "  QEMU:    %s\n  machine: %s"
                        % (step, before, instruction_bytes(elf, before).hex(" "),
                           "\n  ".join(diff), show(regs), show(want_row)))
        at_step(step, regs)


def interrupt_images():
    """Those that take no interrupt from a device (QEMU's stub keeps
    interrupts out while it steps, and when a timer's or COM1's comes is
    QEMU's wall clock's) and read nothing the loader wrote (QEMU's
    start-info page is elsewhere, the machine's RBX at the entry QEMU's).
    An image says so (PIC_INIT, WAIT_FOR_INTERRUPT, START_INFO_BASE:
    tests/vm/images/idt_image.h)."""
    names = []
    for path in sorted(glob.glob(os.path.join(IMAGE_SOURCES, "*.serial"))):
        name = os.path.basename(path)[:-len(".serial")]
        with open(os.path.join(IMAGE_SOURCES, name + ".S")) as f:
            source = f.read()
        if not any(m in source for m in ("PIC_INIT", "WAIT_FOR_INTERRUPT", "START_INFO_BASE")):
            names.append(name)
    return names


@pytest.mark.parametrize("name", interrupt_images())
def test_steps_like_qemu_through_exception_delivery(name, qemu):
    tool = built("quorvel-vm-trace")
    image = built(os.path.join("tests", "vm", "images", name + ".elf"))
    elf = Elf.load(image)
    entry = elf.address("pvh_start")
    with Qemu(image, gdb_port=ANY_PORT, stop_at_start=True) as vm:
        gdb = vm.gdb()
        start = gdb.run_to(entry, STEP_TIMEOUT_S, hardware=True)
        rows, stop = machine_trace(tool, image, entry, start, after=IMAGE_STEPS)
        first = differences(start, rows[0])
        assert not first, "at the entry %#x:\n  %s" % (entry, "\n  ".join(first))
        # Each image ends in hlt or a triple fault, neither of which QEMU's
        # stub can step: the rows before it are compared.
        assert stop is not None, "%s did not end within %d steps" % (name, IMAGE_STEPS)
        step_alongside(gdb, elf, start, rows, departures=gate_errors(name))
        print("%s: %d instructions agree, then the machine's %s" % (name, len(rows) - 1, stop))


@pytest.mark.parametrize("variant", variants.chosen(), ids=str)
def test_steps_like_qemu_through_the_entry_into_kernel_main(variant, qemu):
    tool = built("quorvel-vm-trace")
    kernel_image = variants.build(variant, "kernel.elf")
    elf = Elf.load(kernel_image)
    entry, until = elf.address("pvh_start"), elf.address("kernel_main")
    with Qemu(kernel_image, gdb_port=ANY_PORT, stop_at_start=True) as vm:
        gdb = vm.gdb()
        start = gdb.run_to(entry, STEP_TIMEOUT_S, hardware=True)
        # The registers PVH leaves undefined start as QEMU's option ROM left
        # them, so that they cannot make every later row differ; everything
        # else is the machine's own entry state and must already agree.
        ram_out = os.path.join(tempfile.mkdtemp(prefix="quorvel-step-"), "ram.bin")
        rows, stop = machine_trace(tool, kernel_image, until, start, ram_out)
        first = differences(start, rows[0])
        assert not first, "at the entry %#x:\n  %s" % (entry, "\n  ".join(first))
        at_main = next((i for i, row in enumerate(rows) if row["rip"] == until), None)
        assert at_main is not None, "the machine did not reach kernel_main: %s" % stop
        regions = 0

        def at_step(step, regs):
            nonlocal regions
            if step == at_main:
                regions = compare_memory_at_main(vm, elf, regs, ram_out)

        step_alongside(gdb, elf, start, rows, at_step)
        assert stop is None, "the machine stopped after %d steps: %s" % (len(rows) - 1, stop)
        assert len(rows) - 1 == at_main + STEPS_AFTER_MAIN
        print("%d instructions from %#x to kernel_main at %#x and %d more agree, and %d memory "
              "regions at kernel_main" % (at_main, entry, until, STEPS_AFTER_MAIN, regions))
