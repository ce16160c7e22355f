"""Boots the real image under QEMU's PVH loader (TCG) with the gdb stub and
checks the machine the entry hands to kernel_main, that the entry wrote no
byte of memory but its page tables and the top of its stack, the COM1 boot
log byte for byte, and what follows it: the steady-state line of the
animation and a CPU that keeps running, never back in the entry's halt loop.

One boot starts from a loader that leaves everything the PVH contract leaves
open in another state than QEMU's: the direction flag and the other open
EFLAGS bits set, garbage in every general register but EBX (the stack pointer
inside RAM, where a push would show), the segment registers the contract
does not fix loaded with other selectors. The entry must reach the same
state and the same screen from there."""

import os
import struct

import pytest

from qemu.pngio import decode_png
from kit.checks import Report, first_difference
from qemu.elf import Elf
from qemu.harness import ANY_PORT, Qemu, source_dir
from qemu.transcript import BOOT_LOG, LAST_BOOT_ROW, STEADY_STATE_ROW
from testenv import expect_none

STACK_TOP = 0x300000
RSP_AT_MAIN = STACK_TOP - 8  # the call's return address
PML4, PDPT, PD = 0x10000, 0x11000, 0x12000
PD_ENTRIES = 512
PAGE_2M = 0x200000
PDE_FLAGS = 0x83  # present, writable, 2 MiB page
# The processor sets Accessed (bit 5) and, in 2 MiB entries, Dirty (bit 6)
# as it walks the tables; they are not part of what the entry writes.
WALK_BITS = 0x60
# Loading a selector sets the Accessed bit (bit 40) of its descriptor.
DESCRIPTOR_ACCESSED = 1 << 40
KERNEL_CS, KERNEL_DS = 0x08, 0x10
GDT = struct.pack("<QQQ", 0, 0x00209A0000000000, 0x0000920000000000)

# The processor sets the Accessed bit of a descriptor when a selector loads
# it, and walk bits in page-table entries: the only bytes of memory besides
# the tables and the stack that may differ between pvh_start and kernel_main.
GDT_BYTES = len(GDT)

CR0_PE, CR0_PG = 1 << 0, 1 << 31
CR4_PAE, CR4_OSFXSR, CR4_OSXMMEXCPT = 1 << 5, 1 << 9, 1 << 10
EFER_LME, EFER_LMA, EFER_NXE = 1 << 8, 1 << 10, 1 << 11
RFLAGS_IF, RFLAGS_DF = 1 << 9, 1 << 10
HLT = 0xF4

# What a loader may leave otherwise: the PVH contract fixes only IF, TF and VM
# clear in EFLAGS, EBX, and flat CS, DS and ES. EFLAGS here: bit 1 (always
# set), CF, PF, AF, ZF, SF, DF, OF, IOPL 3, NT, AC and ID.
LOADER_EFLAGS = 0x2 | 0x1 | 0x4 | 0x10 | 0x40 | 0x80 | RFLAGS_DF | 0x800 | 0x3000 | 0x4000 \
    | 0x40000 | 0x200000
LOADER_GARBAGE = {"rax": 0xA5A5A5A5, "rcx": 0x5A5A5A5A, "rdx": 0xDEADBEEF, "rsi": 0x13000,
                  "rdi": 0xFFFFFFFF, "rbp": 0x12345678, "rsp": 0x6F00000}
# Selectors of QEMU's own loader GDT that the contract leaves open: SS as its
# 16-bit code segment, FS null, GS its 16-bit data segment.
LOADER_SELECTORS = {"ss": 0x18, "fs": 0x00, "gs": 0x20}

STEP_TIMEOUT_S = 60
BOOT_SCREEN_TIMEOUT_S = 240
STILL_RUNNING_S = 2


def check_boot_log(r, log):
    """Rows 1 to 11 byte for byte: the transcript up to the steady-state row."""
    r.expect(log == BOOT_LOG, "boot log %r, want %r" % (log, BOOT_LOG))


def check_entry_state(r, regs, start_info):
    r.expect(regs["rsp"] == RSP_AT_MAIN, "RSP %#x at kernel_main, want %#x"
             % (regs["rsp"], RSP_AT_MAIN))
    r.expect(regs["rdi"] == start_info, "RDI %#x, but the loader gave EBX %#x"
             % (regs["rdi"], start_info))
    r.expect(regs["cr0"] & (CR0_PG | CR0_PE) == CR0_PG | CR0_PE, "CR0 %#x: PG/PE" % regs["cr0"])
    r.expect(regs["cr4"] & CR4_PAE, "CR4 %#x: PAE clear" % regs["cr4"])
    r.expect(not regs["cr4"] & (CR4_OSFXSR | CR4_OSXMMEXCPT),
             "CR4 %#x: OSFXSR/OSXMMEXCPT set" % regs["cr4"])
    r.expect(regs["cr3"] == PML4, "CR3 %#x, want %#x" % (regs["cr3"], PML4))
    r.expect(regs["efer"] & (EFER_LME | EFER_LMA) == EFER_LME | EFER_LMA,
             "EFER %#x: LME/LMA" % regs["efer"])
    r.expect(not regs["efer"] & EFER_NXE, "EFER %#x: NXE set" % regs["efer"])
    r.expect(not regs["eflags"] & (RFLAGS_IF | RFLAGS_DF), "RFLAGS %#x: IF/DF" % regs["eflags"])
    r.expect(regs["cs"] == KERNEL_CS, "CS %#x" % regs["cs"])
    for seg in ("ss", "ds", "es", "fs", "gs"):
        r.expect(regs[seg] == KERNEL_DS, "%s %#x, want %#x" % (seg, regs[seg], KERNEL_DS))


def check_descriptors(r, vm, elf):
    """64-bit code segment loaded from our GDT, and the GDT in memory."""
    text = vm.monitor("info registers")
    cs_line = [line for line in text.splitlines() if line.startswith("CS =")]
    r.expect(cs_line and "CS64" in cs_line[0], "CS is not a 64-bit code segment: %s" % cs_line)
    gdt = elf.address("gdt")
    in_memory = struct.unpack("<QQQ", vm.read_phys(gdt, len(GDT)))
    r.expect([d & ~DESCRIPTOR_ACCESSED for d in in_memory] == list(struct.unpack("<QQQ", GDT)),
             "GDT in memory: %s" % [hex(d) for d in in_memory])
    vm_regs = vm.registers()
    r.expect(vm_regs.get("GDT") == gdt, "GDTR base %#x, want %#x" % (vm_regs.get("GDT", 0), gdt))
    r.expect("GDT=     %016x %08x" % (gdt, len(GDT) - 1) in text, "GDTR limit is not 0x17")


def check_page_tables(r, vm):
    def entries(addr, n):
        return [e & ~WALK_BITS for e in struct.unpack("<%dQ" % n, vm.read_phys(addr, 8 * n))]

    r.expect(entries(PML4, 1) == [PDPT | 3], "PML4[0] = %#x" % entries(PML4, 1)[0])
    r.expect(entries(PDPT, 1) == [PD | 3], "PDPT[0] = %#x" % entries(PDPT, 1)[0])
    wrong = [(i, hex(v)) for i, v in enumerate(entries(PD, PD_ENTRIES))
             if v != i * PAGE_2M | PDE_FLAGS]
    r.expect(not wrong, "PD entries wrong: %s" % wrong[:4])


def leave_other_state(r, gdb):
    """At pvh_start: the open state as another loader could leave it."""
    for name, value in dict(LOADER_GARBAGE, eflags=LOADER_EFLAGS, **LOADER_SELECTORS).items():
        gdb.write_register(name, value)
    regs = gdb.read_registers()
    for name, value in dict(LOADER_GARBAGE, eflags=LOADER_EFLAGS, **LOADER_SELECTORS).items():
        r.expect(regs[name] & 0xFFFFFFFF == value, "the stub did not set %s to %#x (reads %#x)"
                 % (name, value, regs[name]))


def check_memory_untouched(r, before, after, rsp, gdt):
    """Between pvh_start and kernel_main the entry writes its three tables and
    the return address of its call, nothing else; a descriptor it loads gets
    its Accessed bit from the processor."""
    tables = (PML4, PD + 0x1000)
    gdt_end = gdt + GDT_BYTES
    for start, end in ((0, tables[0]), (tables[1], gdt), (gdt_end, rsp),
                       (STACK_TOP, len(after))):
        if before[start:end] != after[start:end]:
            at = start + first_byte_difference(before[start:end], after[start:end])
            r.expect(False, "the entry wrote %#x (%#04x -> %#04x), outside its tables and stack"
                     % (at, before[at], after[at]))
    was = struct.unpack("<3Q", before[gdt:gdt_end])
    now = struct.unpack("<3Q", after[gdt:gdt_end])
    r.expect(all(w & ~DESCRIPTOR_ACCESSED == n & ~DESCRIPTOR_ACCESSED for w, n in zip(was, now)),
             "the GDT changed beyond its Accessed bits: %s" % [hex(n) for n in now])
    for table, first in ((PML4, PDPT | 3), (PDPT, PD | 3)):
        old = struct.unpack("<512Q", before[table:table + 0x1000])
        new = struct.unpack("<512Q", after[table:table + 0x1000])
        r.expect(new[0] & ~WALK_BITS == first, "entry 0 at %#x is %#x" % (table, new[0]))
        r.expect(old[1:] == new[1:], "the entry wrote entries 1..511 of the table at %#x" % table)


def first_byte_difference(a, b):
    lo, hi = 0, len(a)
    while hi - lo > 1:  # halves until one byte is left: compares slices, not bytes
        mid = (lo + hi) // 2
        if a[lo:mid] != b[lo:mid]:
            hi = mid
        else:
            lo = mid
    return lo


def check_boot_screen(r, vm, gdb, elf):
    """At run_animation the screen is the boot screen of the host rendering."""
    gdb.run_to(elf.address("run_animation"), BOOT_SCREEN_TIMEOUT_S, hardware=True)
    with open(os.path.join(source_dir(), "tests", "golden", "boot_screen.png"), "rb") as f:
        _, _, golden = decode_png(f.read())
    diff = first_difference(bytes(vm.screen()), golden)
    r.expect(diff is None, "the boot screen differs from the host rendering at %s" % diff)


def check_steady_state(r, vm, gdb, log_len, halt_addr):
    log = vm.wait_for_serial(STEADY_STATE_ROW, BOOT_SCREEN_TIMEOUT_S)
    r.expect(log[log_len:] == STEADY_STATE_ROW,
             "after the boot log: %r, want only %r" % (log[log_len:], STEADY_STATE_ROW))
    r.expect(gdb.wait_stop(STILL_RUNNING_S) is None, "kernel_main returned to the halt loop")
    gdb.interrupt()
    regs = gdb.read_registers()
    r.expect(regs["rip"] not in (halt_addr, halt_addr + 1), "CPU in the entry's halt loop")
    gdb.cont()
    r.expect(not vm.registers().get("HLT"), "CPU halted during the animation")
    r.expect(vm.serial() == log, "serial output after the steady-state line")


def boot(image, r, machine, start_info=None, other_loader=False):
    """One boot on `machine`; start_info, if given, replaces the loader's EBX
    at the entry (the kernel hands it on and must not care what it is);
    other_loader leaves the open state otherwise than QEMU does."""
    elf = Elf.load(image)
    with Qemu(image, machine=machine, gdb_port=ANY_PORT, stop_at_start=True) as vm:
        gdb = vm.gdb()
        start = gdb.run_to(elf.address("pvh_start"), STEP_TIMEOUT_S)
        r.expect(not start["cr0"] & CR0_PG, "paging already on at pvh_start")
        if start_info is not None:
            gdb.write_register("rbx", start_info)
        else:
            start_info = start["rbx"] & 0xFFFFFFFF
        if other_loader:
            leave_other_state(r, gdb)
        before = bytes(vm.read_phys(0, vm.memory_bytes))
        regs = gdb.run_to(elf.address("kernel_main"), STEP_TIMEOUT_S)
        check_memory_untouched(r, before, bytes(vm.read_phys(0, vm.memory_bytes)), regs["rsp"],
                               elf.address("gdt"))
        r.expect(vm.serial() == b"", "serial output before kernel_main: %r" % vm.serial())
        check_entry_state(r, regs, start_info)
        check_descriptors(r, vm, elf)
        check_page_tables(r, vm)
        halt_addr = struct.unpack("<Q", gdb.read_memory(regs["rsp"], 8))[0]
        r.expect(elf.read(halt_addr, 1) == bytes([HLT]), "no hlt after the call of kernel_main")
        if other_loader:  # the loader's own state is test_boot_screen's case
            check_boot_screen(r, vm, gdb, elf)
        gdb.set_breakpoint(halt_addr)
        gdb.cont()
        log = vm.wait_for_serial(LAST_BOOT_ROW, STEP_TIMEOUT_S)
        # The steady-state line may already follow; it is checked on its own.
        log = log[:log.index(LAST_BOOT_ROW) + len(LAST_BOOT_ROW)]
        check_boot_log(r, log)
        check_steady_state(r, vm, gdb, len(log), halt_addr)


BOOTS = [("pc", None, False), ("q35", 0, False), ("pc", None, True)]


@pytest.mark.parametrize("machine, start_info, other_loader", BOOTS,
                         ids=["pc, start info from the loader", "q35, start info 0",
                              "pc, another loader's open state"])
def test_boot(qemu, kernel_image, machine, start_info, other_loader):
    r = Report()
    boot(kernel_image, r, machine, start_info, other_loader)
    expect_none(r.failures)
