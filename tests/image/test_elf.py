"""Layout of the kernel image as a PVH loader sees it: ELF header, the entry
note in a PT_NOTE of its own, code and constants in one R+X LOAD, writable
cells in one RW LOAD, nothing else loaded, no segment both writable and
executable. Checks the images of the build (the capture images have the same
layout with the capture cell in .data) and kernel.elf of every compiler and
optimisation level."""
# ctest-timeout: 900

import os
import re
import struct

import pytest

from kit.images import mnemonics
from kit.checks import Report
from qemu.elf import (EM_X86_64, ET_EXEC, PF_R, PF_W, PF_X, PT_LOAD, PT_NOTE, SHF_ALLOC,
                      SHT_NOBITS, Elf, ElfError)
from testenv import CHECKED_IDS, CHECKED_IMAGES, checked_image, expect_none

ENTRY = 0x101000
NOTE_ADDR = 0x100000
NOTE_BYTES = struct.pack("<III4sI", 4, 4, 18, b"Xen\0", ENTRY)
PAGE = 0x1000
SECTION_ALIGN = 8
STACK_TOP = 0x300000
PT_GNU_STACK = 0x6474E551

GDT = struct.pack("<QQQ", 0, 0x00209A0000000000, 0x0000920000000000)
GDT_LIMIT = len(GDT) - 1
LOADED_SECTIONS = {".note.Xen", ".text", ".rodata", ".data", ".bss"}


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def follows(prev, section, alignment):
    """`section` starts at the first `alignment` boundary after `prev` (or
    its own, stricter, section alignment)."""
    return section.addr == align_up(prev.end, max(alignment, section.addralign))


def check_header(elf, r):
    r.expect(elf.type == ET_EXEC, "type %d, not EXEC" % elf.type)
    r.expect(elf.machine == EM_X86_64, "machine %d, not x86-64" % elf.machine)
    text = elf.section(".text")
    entry = elf.symbol("pvh_start")
    r.expect(elf.entry == ENTRY, "entry %#x, not %#x" % (elf.entry, ENTRY))
    r.expect(entry is not None and entry.value == ENTRY, "pvh_start is not at %#x" % ENTRY)
    r.expect(text is not None and text.addr == ENTRY, ".text does not start at %#x" % ENTRY)
    main = elf.symbol("kernel_main")
    r.expect(main is not None and text is not None and text.addr <= main.value < text.end,
             "kernel_main is not in .text")


def check_note(elf, r):
    notes = [s for s in elf.segments if s.type == PT_NOTE]
    if not r.expect(len(notes) == 1, "%d PT_NOTE headers, want 1" % len(notes)):
        return
    note = notes[0]
    r.expect(note.vaddr == NOTE_ADDR and note.paddr == NOTE_ADDR,
             "note at %#x, not %#x" % (note.vaddr, NOTE_ADDR))
    r.expect(note.filesz == len(NOTE_BYTES), "note size %d, not 20" % note.filesz)
    r.expect(note.align == 4, "note alignment %d, not 4" % note.align)
    body = elf.data[note.offset:note.offset + note.filesz]
    r.expect(body == NOTE_BYTES, "note bytes %s, want %s" % (body.hex(), NOTE_BYTES.hex()))
    section = elf.section(".note.Xen")
    r.expect(section is not None and section.addr == NOTE_ADDR, ".note.Xen not at 0x100000")
    for seg in elf.loads():
        r.expect(not (seg.vaddr < NOTE_ADDR + note.filesz and NOTE_ADDR < seg.vaddr + seg.memsz),
                 "the note lies in a LOAD segment (%r)" % seg)


def check_segments(elf, r):
    kinds = [s.type for s in elf.segments if s.type != PT_GNU_STACK]
    r.expect(sorted(kinds) == [PT_LOAD, PT_LOAD, PT_NOTE],
             "program headers %s, want two LOAD and one NOTE" % kinds)
    for seg in elf.segments:
        r.expect(not (seg.flags & PF_W and seg.flags & PF_X), "W+X segment %r" % seg)
        r.expect(seg.type != PT_LOAD or seg.vaddr == seg.paddr,
                 "LOAD with vaddr != paddr: %r" % seg)
    stray = [s.name for s in elf.sections if s.flags & SHF_ALLOC and s.size
             and s.name not in LOADED_SECTIONS]
    r.expect(not stray, "unexpected sections loaded: %s" % stray)
    end = max((s.vaddr + s.memsz for s in elf.loads()), default=0)
    r.expect(end <= STACK_TOP, "image ends at %#x, over the stack top" % end)


def segment_of(elf, section):
    for seg in elf.loads():
        if seg.vaddr <= section.addr and section.end <= seg.vaddr + seg.memsz:
            return seg
    return None


def shared_load(elf, r, first, second, flags, what):
    """The one page-aligned LOAD with `flags` that holds both sections, or
    None after saying what is wrong."""
    seg = segment_of(elf, first)
    if not r.expect(seg is not None and seg is segment_of(elf, second),
                    "%s and %s are not in one LOAD" % (first.name, second.name)):
        return None
    r.expect(seg.flags == flags, "%s LOAD flags %d, want %d" % (what, seg.flags, flags))
    r.expect(seg.align == PAGE, "%s LOAD alignment %#x" % (what, seg.align))
    return seg


def check_code(elf, r):
    text, rodata = elf.section(".text"), elf.section(".rodata")
    if not r.expect(text and rodata, ".text or .rodata missing"):
        return
    r.expect(rodata.addr % SECTION_ALIGN == 0 and follows(text, rodata, SECTION_ALIGN),
             ".rodata at %#x does not follow .text (ends %#x)" % (rodata.addr, text.end))
    seg = shared_load(elf, r, text, rodata, PF_R | PF_X, "code")
    if seg is None:
        return
    r.expect(seg.vaddr == ENTRY and seg.filesz == seg.memsz == rodata.end - ENTRY,
             "code LOAD %r does not hold exactly .text and .rodata" % seg)


def check_data(elf, r):
    data, bss, rodata = elf.section(".data"), elf.section(".bss"), elf.section(".rodata")
    writable = [s for s in (data, bss) if s is not None and s.size]
    if not writable:
        return  # no writable cells yet: nothing may load beyond the code
    if not r.expect(data is not None and bss is not None, ".data or .bss missing"):
        return
    r.expect(data.addr == align_up(rodata.end, PAGE),
             ".data at %#x, not the first page after .rodata" % data.addr)
    r.expect(bss.type == SHT_NOBITS and bss.addr % SECTION_ALIGN == 0
             and follows(data, bss, SECTION_ALIGN), ".bss does not follow .data")
    seg = shared_load(elf, r, data, bss, PF_R | PF_W, "data")
    if seg is None:
        return
    r.expect(seg.vaddr == data.addr and seg.filesz == data.size and seg.memsz > seg.filesz
             and seg.vaddr + seg.memsz == bss.end,
             "data LOAD %r does not hold .data with .bss as its zero tail" % seg)


def check_gdt(elf, r):
    gdt, desc = elf.symbol("gdt"), elf.symbol("gdt_descriptor")
    rodata = elf.section(".rodata")
    if not r.expect(gdt and desc and rodata, "gdt or gdt_descriptor missing"):
        return
    r.expect(rodata.addr <= gdt.value < rodata.end and gdt.value % 8 == 0,
             "GDT at %#x is not 8-aligned in .rodata" % gdt.value)
    r.expect(elf.read(gdt.value, len(GDT)) == GDT, "GDT bytes differ")
    limit, base = struct.unpack("<HQ", elf.read(desc.value, 10))
    r.expect(limit == GDT_LIMIT and base == gdt.value,
             "GDT pseudo-descriptor %#x/%#x" % (limit, base))


# What an empty function compiles to at any optimisation level: at most a
# frame of its own (the argument spilled into it) and the return.
FRAME_ONLY = {"endbr64", "push", "pop", "mov", "sub", "add", "nop", "leave", "ret"}
OWN_FRAME = re.compile(r"^[er][bs]p\b")


def hook_actions(hook):
    """What an emitted capture hook does beyond its own frame, as messages."""
    done = []
    for addr, _, mnemonic, operands in hook:
        op = mnemonics.op_word(mnemonic)
        outside = [m for m in mnemonics.memory_operands(operands) if not OWN_FRAME.match(m)]
        if op not in FRAME_ONLY or outside:
            done.append("the capture hook does something at %#x: %s %s"
                        % (addr, mnemonic, operands))
    return done


def check_no_capture_hook(path, elf, r):
    """Only the capture image may stop at a frame; in every other build the
    hook's cell does not exist, and the hook is an empty inline function:
    inlined away, or (unoptimised) a function that touches nothing but its
    own stack frame."""
    r.expect(elf.symbol("capture_stop_frame") is None,
             "the capture cell is in an image that is not the capture image")
    hook = mnemonics.function_instructions(path, "capture_frame_hook") or []
    r.failures += hook_actions(hook)[:1]


CHECKS = (check_header, check_note, check_segments, check_code, check_data, check_gdt)


def check_image(path):
    """Failures of one image, as messages (empty when it is sound)."""
    r = Report()
    try:
        elf = Elf.load(path)
        for check in CHECKS:
            check(elf, r)
        if not os.path.basename(path).startswith("kernel-capture"):
            check_no_capture_hook(path, elf, r)
    except (ElfError, struct.error, ValueError, mnemonics.DisassemblyError) as e:
        r.failures.append("unreadable image: %s" % e)
    return r.failures


def _hook(*texts):
    return [(0x10 + i, "hook", *mnemonics.spelling(t)) for i, t in enumerate(texts)]


# (what, an emitted hook, whether it does something)
HOOK_CASES = [
    ("inlined away", [], False),
    ("unoptimised: the argument spilled into its frame", _hook(
        "push rbp", "mov rbp,rsp", "sub rsp,0x8", "mov DWORD PTR [rbp-0x4],edi", "nop",
        "leave", "ret"), False),
    ("reads a cell", _hook("mov eax,DWORD PTR [rip+0x1234]", "ret"), True),
    ("halts", _hook("cli", "hlt"), True),
    ("calls out", _hook("call 101100 <stop>", "ret"), True),
]


@pytest.mark.parametrize("what,hook,acts", HOOK_CASES, ids=[c[0] for c in HOOK_CASES])
def test_capture_hook_judged(what, hook, acts):
    assert bool(hook_actions(hook)) == acts


@pytest.mark.parametrize("variant,image", CHECKED_IMAGES, ids=CHECKED_IDS)
def test_layout(variant, image):
    expect_none(check_image(checked_image(variant, image)))
