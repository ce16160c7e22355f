"""The instructions an image holds, read from objdump's disassembly in one
place for every check that looks at code: by mnemonic as objdump spells them in
Intel syntax (no operand-size suffixes): `mov`, `movzx`, `cmovae`, `rep stos`,
`lock cmpxchg`. The machine's decoder lists what it implements in the same
spelling (`quorvel-vm --list-mnemonics`), so the two sets compare directly.

The spelling of one instruction: its op word, after the prefixes that change
what it does (rep, repz, repnz, lock, notrack, bnd), joined by spaces. Operand
and address size and segment prefixes (data16, addr32, cs, ds, ...) are part
of every form the decoder handles and are left out. A far jump or call is
`ljmp` / `lcall`, as objdump's AT&T syntax calls them, because Intel syntax
spells it like a near one. In 32-bit code objdump's Intel syntax adds the
operand size to the descriptor-table loads and stores (`lgdtd`); they are
the same instructions as in 64-bit code and are spelt as there (`lgdt`).
Bytes objdump cannot decode are `(bad)`, which no machine implements.

A PVH image starts in 32-bit protected mode: the code from the entry in the
PVH note up to its first far jump (the jump into a 64-bit code segment) is
disassembled as 32-bit code, everything else as 64-bit code."""

import re
import shutil
import struct
import subprocess

from qemu.elf import PT_NOTE, Elf

OBJDUMP = "objdump"
OBJDUMP_TIMEOUT_S = 120
PVH_NOTE_OWNER = b"Xen"
PVH_NOTE_ENTRY = 18
SHF_EXECINSTR = 4

KEPT_PREFIXES = {"rep", "repz", "repnz", "repe", "repne", "lock", "notrack", "bnd",
                 "xacquire", "xrelease"}
DROPPED_PREFIXES = {"data16", "data32", "addr16", "addr32", "cs", "ds", "es", "ss", "fs", "gs",
                    "rex", "rex64"}
REX = re.compile(r"^rex\.[WRXB]+$")
# objdump's 32-bit Intel spellings of instructions it spells without the size
# in 64-bit code.
SIZED_SPELLINGS = {"lgdtd": "lgdt", "lidtd": "lidt", "sgdtd": "sgdt", "sidtd": "sidt",
                   "lgdtw": "lgdt", "lidtw": "lidt", "sgdtw": "sgdt", "sidtw": "sidt"}
LINE = re.compile(r"^\s*([0-9a-f]+):\t(.*)$")
FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
# jmp 0x8:0x101089, or an indirect far operand in memory.
FAR_OPERAND = re.compile(r"^(?:0x[0-9a-f]+:0x[0-9a-f]+|[DFT]?WORD PTR .*|FWORD PTR .*)$")


class DisassemblyError(Exception):
    pass


def pvh_entry(elf):
    """The 32-bit entry of the PVH note, or None."""
    for seg in elf.segments:
        if seg.type != PT_NOTE:
            continue
        at, end = seg.offset, seg.offset + seg.filesz
        while at + 12 <= end:
            namesz, descsz, kind = struct.unpack_from("<III", elf.data, at)
            name_at = at + 12
            desc_at = name_at + (namesz + 3) // 4 * 4
            if kind == PVH_NOTE_ENTRY and elf.data[name_at:name_at + namesz].rstrip(
                    b"\0") == PVH_NOTE_OWNER and descsz >= 4:
                return struct.unpack_from("<I", elf.data, desc_at)[0]
            at = desc_at + (descsz + 3) // 4 * 4
    return None


def _objdump(path, section, start, stop, bits32):
    if start >= stop:
        return []
    if not shutil.which(OBJDUMP):
        raise DisassemblyError("objdump not found: install the Debian package binutils")
    args = [OBJDUMP, "-d", "-w", "--no-show-raw-insn", "-j", section,
            "-M", "intel,i386" if bits32 else "intel",
            "--start-address=%#x" % start, "--stop-address=%#x" % stop, path]
    try:
        done = subprocess.run(args, capture_output=True, text=True, timeout=OBJDUMP_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        raise DisassemblyError("objdump took longer than %d s on %s" % (OBJDUMP_TIMEOUT_S, path))
    if done.returncode != 0:
        raise DisassemblyError("objdump failed on %s: %s" % (path, done.stderr.strip()))
    return done.stdout.splitlines()


def spelling(text):
    """(mnemonic, operands) of one disassembled instruction's text."""
    words = text.split("#")[0].split()
    kept, op, rest = [], None, []
    for i, word in enumerate(words):
        if word in KEPT_PREFIXES:
            kept.append(word)
        elif word in DROPPED_PREFIXES or REX.match(word):
            continue
        else:
            op, rest = word, words[i + 1:]
            break
    operands = " ".join(rest)
    if op is None:
        # Only prefixes on the line: objdump could not attach them to an op.
        op = words[-1] if not kept else kept.pop()
    if op in ("jmp", "call") and FAR_OPERAND.match(operands):
        op = "l" + op
    op = SIZED_SPELLINGS.get(op, op)
    return " ".join(kept + [op]), operands


def instructions(lines):
    """[(address, function, mnemonic, operands)] of objdump's lines."""
    out, function = [], None
    for line in lines:
        m = FUNCTION.match(line)
        if m:
            function = m.group(1)
            continue
        m = LINE.match(line)
        if not m or not m.group(2).strip():
            continue
        mnemonic, operands = spelling(m.group(2))
        out.append((int(m.group(1), 16), function, mnemonic, operands))
    return out


def _entry_code(path, section, entry):
    """The 32-bit instructions from the entry to its first far jump, and the
    address where 64-bit code starts: the jump's target if it is a direct one
    further on in the section, else None (the byte after the jump)."""
    found = []
    for insn in instructions(_objdump(path, section.name, entry, section.end, True)):
        found.append(insn)
        addr, _, mnemonic, operands = insn
        if mnemonic == "ljmp":
            m = re.match(r"^0x[0-9a-f]+:(0x[0-9a-f]+)$", operands)
            target = int(m.group(1), 16) if m else None
            return found, (target if target and addr < target <= section.end else None)
    raise DisassemblyError("%s: no far jump after the 32-bit entry %#x" % (path, entry))


def image_instructions(path):
    """Every instruction of the image's executable sections, the PVH entry's
    32-bit code decoded as such."""
    elf = Elf.load(path)
    entry = pvh_entry(elf)
    out = []
    for section in elf.sections:
        if not section.flags & SHF_EXECINSTR or section.size == 0:
            continue
        if entry is not None and section.addr <= entry < section.end:
            code32, resume = _entry_code(path, section, entry)
            if resume is None:
                resume = _after(path, section, code32[-1][0])
            out += instructions(_objdump(path, section.name, section.addr, entry, False))
            out += code32
            out += instructions(_objdump(path, section.name, resume, section.end, False))
        else:
            out += instructions(_objdump(path, section.name, section.addr, section.end, False))
    return out


def _after(path, section, addr):
    """The address of the byte after the instruction at `addr`."""
    lines = _objdump(path, section.name, addr, section.end, True)
    addrs = [a for a, _, _, _ in instructions(lines)]
    return addrs[1] if len(addrs) > 1 else section.end


def function_instructions(path, name):
    """The instructions of the 64-bit function `name` (plain or mangled), by
    its symbol's address and size; None when the image has no such symbol."""
    elf = Elf.load(path)
    sym = elf.symbol(name)
    if sym is None:
        return None
    for section in elf.sections:
        if section.flags & SHF_EXECINSTR and section.addr <= sym.value < section.end:
            return instructions(_objdump(path, section.name, sym.value,
                                         min(sym.value + max(sym.size, 1), section.end), False))
    raise DisassemblyError("%s: %s at %#x is not in an executable section"
                           % (path, name, sym.value))


def op_word(mnemonic):
    """The op of a mnemonic without its kept prefixes: "rep stos" -> "stos"."""
    return mnemonic.split()[-1]


def memory_operands(operands):
    """The address expressions of an instruction's memory operands:
    "DWORD PTR [rbp-0x4],0x1" -> ["rbp-0x4"]."""
    return re.findall(r"\[([^\]]*)\]", operands)


def implemented(mnemonic, names):
    """Whether a decoder listing `names` implements `mnemonic`: listed as it
    is ("rep stos"), or its prefix and its op each listed as a word of
    their own ("rep" and "stos")."""
    return mnemonic in names or all(word in names for word in mnemonic.split())


def used(path):
    """{mnemonic: first (address, function)} of the image."""
    seen = {}
    for addr, function, mnemonic, _ in image_instructions(path):
        seen.setdefault(mnemonic, (addr, function))
    return seen
