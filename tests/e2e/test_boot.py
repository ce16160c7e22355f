"""Boots the real image under QEMU's PVH loader (TCG) with the gdb stub and
checks the machine the entry hands to kernel_main, the COM1 boot log byte for
byte, and what follows it: the halt loop if kernel_main returns, otherwise
the steady-state line of the animation and a CPU that keeps running."""

import os
import struct
import sys

from qemu.checks import Report, kernel_animates
from qemu.elf import Elf
from qemu.harness import Qemu, QemuError, build_dir, free_tcp_port
from qemu.gdbremote import GdbError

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

CR0_PE, CR0_PG = 1 << 0, 1 << 31
CR4_PAE, CR4_OSFXSR, CR4_OSXMMEXCPT = 1 << 5, 1 << 9, 1 << 10
EFER_LME, EFER_LMA, EFER_NXE = 1 << 8, 1 << 10, 1 << 11
RFLAGS_IF, RFLAGS_DF = 1 << 9, 1 << 10
HLT = 0xF4

BOX_DRAWING = range(0x2500, 0x2580)
REPORT_ROWS = [
    b">>> Quorvel PVH boot: long mode reached <<<",
    b"entry  : PVH 32-bit protected -> long mode (self-trampoline)",
    b"paging : identity-mapped low 1 GiB, 2 MiB pages, flat GDT",
    b"serial : COM1 @ 0x3F8 (firmware-less)",
    b"vm     : booted inside the in-browser virtual machine",
    b"compute: sum(i^2, i<1024) = 357389824  (expect 357389824)",
    b"fb     : rendering boot console (Noto bitmap text) + animated core ...",
]
STEADY_ROW = "boot   : reached steady state \u2014 animating in the browser VM.\r\n".encode()
STEADY_ROW_BYTES = 64

STEP_TIMEOUT_S = 60
BOOT_SCREEN_TIMEOUT_S = 240
STILL_RUNNING_S = 2


def logo_row(row, indent):
    """`indent` spaces, then box-drawing characters (spaces between)."""
    try:
        text = row.decode("utf-8")
    except UnicodeDecodeError:
        return False
    art = text[indent:].rstrip(" ")
    return (text[:indent] == " " * indent and art != "" and art == text[indent:]
            and ord(art[0]) in BOX_DRAWING
            and all(c == " " or ord(c) in BOX_DRAWING for c in art))


def check_boot_log(r, log):
    """Rows 1 to 11: the opening empty line, the three logo rows, the empty
    line after the logo and the seven report rows, each ending in CR LF."""
    if not r.expect(log.endswith(b"\r\n"), "boot log does not end in CR LF: %r" % log[-20:]):
        return
    rows = log[:-2].split(b"\r\n")
    if not r.expect(len(rows) == 12, "%d lines in the boot log, want 12: %r" % (len(rows), log)):
        return
    r.expect(rows[0] == b"", "the log does not open with an empty line: %r" % rows[0])
    r.expect(logo_row(rows[1], 4), "logo row 1 is not 4 spaces + box drawing: %r" % rows[1])
    r.expect(logo_row(rows[2], 4), "logo row 2 is not 4 spaces + box drawing: %r" % rows[2])
    tail = b"  bare metal"
    r.expect(rows[3].endswith(tail) and logo_row(rows[3][:-len(tail)], 3),
             "logo row 3 is not 3 spaces + box drawing + '  bare metal': %r" % rows[3])
    r.expect(rows[4] == b"", "no single empty line after the logo: %r" % rows[4])
    for got, want in zip(rows[5:], REPORT_ROWS):
        r.expect(got == want, "row %r, want %r" % (got, want))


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


def check_returns_to_halt(r, vm, gdb, halt_addr):
    reply = gdb.wait_stop(BOOT_SCREEN_TIMEOUT_S)
    if not r.expect(reply is not None, "kernel_main did not return to the halt loop"):
        return
    regs = gdb.read_registers()
    r.expect(regs["rip"] == halt_addr and not regs["eflags"] & RFLAGS_IF,
             "stopped at %#x with RFLAGS %#x" % (regs["rip"], regs["eflags"]))
    gdb.remove_breakpoint(halt_addr)
    log = vm.serial()
    gdb.cont()
    halted = vm.wait_halted(STEP_TIMEOUT_S)
    r.expect(halted["RIP"] in (halt_addr, halt_addr + 1),
             "halted at %#x, not in the halt loop at %#x" % (halted["RIP"], halt_addr))
    r.expect(vm.serial() == log, "serial output after kernel_main returned")


def check_steady_state(r, vm, gdb, log_len, halt_addr):
    log = vm.wait_for_serial(STEADY_ROW, BOOT_SCREEN_TIMEOUT_S)
    r.expect(log[log_len:] == STEADY_ROW and len(STEADY_ROW) == STEADY_ROW_BYTES,
             "after the boot log: %r, want only %r" % (log[log_len:], STEADY_ROW))
    r.expect(gdb.wait_stop(STILL_RUNNING_S) is None, "kernel_main returned to the halt loop")
    gdb.interrupt()
    regs = gdb.read_registers()
    r.expect(regs["rip"] not in (halt_addr, halt_addr + 1), "CPU in the entry's halt loop")
    gdb.cont()
    r.expect(not vm.registers().get("HLT"), "CPU halted during the animation")
    r.expect(vm.serial() == log, "serial output after the steady-state line")


def boot(image, r, machine, start_info=None):
    """One boot on `machine`; start_info, if given, replaces the loader's EBX
    at the entry (the kernel hands it on and must not care what it is)."""
    elf = Elf.load(image)
    with Qemu(image, machine=machine, gdb_port=free_tcp_port(), stop_at_start=True) as vm:
        gdb = vm.gdb()
        start = gdb.run_to(elf.address("pvh_start"), STEP_TIMEOUT_S)
        r.expect(not start["cr0"] & CR0_PG, "paging already on at pvh_start")
        if start_info is not None:
            gdb.write_register("rbx", start_info)
        else:
            start_info = start["rbx"] & 0xFFFFFFFF
        regs = gdb.run_to(elf.address("kernel_main"), STEP_TIMEOUT_S)
        r.expect(vm.serial() == b"", "serial output before kernel_main: %r" % vm.serial())
        check_entry_state(r, regs, start_info)
        check_descriptors(r, vm, elf)
        check_page_tables(r, vm)
        halt_addr = struct.unpack("<Q", gdb.read_memory(regs["rsp"], 8))[0]
        r.expect(elf.read(halt_addr, 1) == bytes([HLT]), "no hlt after the call of kernel_main")
        gdb.set_breakpoint(halt_addr)
        gdb.cont()
        end = REPORT_ROWS[-1] + b"\r\n"
        log = vm.wait_for_serial(end, STEP_TIMEOUT_S)
        # The steady-state line may already follow; it is checked on its own.
        log = log[:log.index(end) + len(end)]
        check_boot_log(r, log)
        if kernel_animates(image, elf):
            check_steady_state(r, vm, gdb, len(log), halt_addr)
        else:
            check_returns_to_halt(r, vm, gdb, halt_addr)


def main():
    image = os.path.join(build_dir(), "kernel.elf")
    if not os.path.isfile(image):
        print("FAIL: no image at %s (make image)" % image)
        return 1
    r = Report(echo=True)
    for machine, start_info in (("pc", None), ("q35", 0)):
        print("boot on %s, start info %s" % (machine, "from the loader"
                                               if start_info is None else start_info))
        try:
            boot(image, r, machine, start_info)
        except (QemuError, GdbError) as e:
            r.expect(False, "%s: %s" % (machine, e))
    print("FAIL" if r.failures else "ok", image)
    return 1 if r.failures else 0


if __name__ == "__main__":
    sys.exit(main())
