"""The entry never enables SSE or x87 (CR4.OSFXSR stays clear), so a single
SSE, AVX or x87 instruction anywhere in the image faults at run time. Scans
the whole disassembly of the image for them, and checks that busy_delay is a
real counted loop of 2600 steps through memory, not something the compiler
folded away."""

import re
import shutil
import subprocess

import pytest

from qemu.elf import Elf
from testenv import IMAGES, built, expect_none

OBJDUMP = "objdump"
BUSY_DELAY_STEPS = 2600

# Any vector, x87 or MMX register operand (AT&T syntax), or AVX-512 mask.
SIMD_REGISTER = re.compile(r"%(?:[xyz]mm\d+|st(?:\(\d\))?|mm[0-7]|k[0-7])\b")
# Mnemonics that are SSE/AVX/x87/MMX whatever their operands: every x87 op
# starts with f (fld, fstp, fnstcw, fxsave, ...), every VEX/EVEX op with v;
# the rest are the SSE names that take memory or general registers too.
SIMD_MNEMONIC = re.compile(
    r"^(?:f\w*|v(?!er[rw]\b)\w+|emms|femms|[ls]dmxcsr|cvt\w+|u?comis[sd]|movnt\w*"
    r"|mov[au]p[sd]|movdq\w+|movs[sd]|movhl?p[sd]|movlhps|movmskp[sd]|movd|maskmov\w+"
    r"|(?:add|sub|mul|div|min|max|sqrt|rcp|rsqrt|and|andn|or|xor|cmp\w*|shuf|unpck\w+)"
    r"(?:p[sd]|s[sd])|p(?:xor|and|andn|or|add\w+|sub\w+|mul\w+|madd\w+|cmp\w+|shuf\w+"
    r"|unpck\w+|ack\w+|sll\w*|srl\w*|sra\w*|max\w+|min\w+|avg\w+|sadbw|insr\w|extr\w"
    r"|alignr|mov\w+|abs\w|sign\w|test|blend\w*|hadd\w+|hsub\w+)|xsave\w*|xrstor\w*"
    r"|aes\w+|sha\w+|pclmul\w+|(?:ld|st)mxcsr|insertps|extractps|dpp[sd]|round[ps][sd]"
    r"|blendv?p[sd]|haddp[sd]|hsubp[sd]|addsubp[sd]|lddqu|movddup|movs[hl]dup)$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")
FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
MEMORY = r"-?(?:0x[0-9a-f]+)?\(%\w+(?:,%\w+)?(?:,\d)?\)"


def disassemble(path, symbol=None):
    if not shutil.which(OBJDUMP):
        raise RuntimeError("objdump not found: install the Debian package binutils")
    args = [OBJDUMP, "-d", "--no-show-raw-insn", "-M", "att"]
    if symbol:
        args.append("--disassemble=%s" % symbol)
    return subprocess.run(args + [path], check=True, capture_output=True,
                          text=True).stdout.splitlines()


def instructions(lines):
    """[(function, address, mnemonic, operands)] of a disassembly."""
    out, function = [], None
    for line in lines:
        m = FUNCTION.match(line)
        if m:
            function = m.group(2)
            continue
        m = INSTRUCTION.match(line)
        if m and m.group(2).strip() and not m.group(2).startswith("(bad)"):
            parts = m.group(2).split(None, 1)
            operands = parts[1].split("#")[0].strip() if len(parts) > 1 else ""
            out.append((function, int(m.group(1), 16), parts[0], operands))
    return out


def simd_uses(insns):
    bad = []
    for function, addr, mnemonic, operands in insns:
        # rep/lock/data16 prefixes print as their own word before the op.
        words = [mnemonic] + operands.split()[:1]
        op = words[1] if mnemonic in ("rep", "repz", "repnz", "lock", "data16", "cs") else mnemonic
        if SIMD_MNEMONIC.match(op) or SIMD_REGISTER.search(operands):
            bad.append("%x <%s>: %s %s" % (addr, function, mnemonic, operands))
    return bad


def jump_target(operands):
    m = re.match(r"([0-9a-f]+)\b", operands)
    return int(m.group(1), 16) if m else None


def has_counted_loop(insns):
    """A backward conditional jump whose body compares with 2600 and both
    loads and stores a memory cell (the volatile counter)."""
    for i, (_, addr, mnemonic, operands) in enumerate(insns):
        target = jump_target(operands)
        if not (mnemonic.startswith("j") and mnemonic != "jmp" and target is not None
                and target <= addr):
            continue
        body = [x for x in insns[:i + 1] if target <= x[1] <= addr]
        compares = any(m.startswith("cmp") and "$0xa28," in ops for _, _, m, ops in body)
        rmw = any(re.match(r"(?:add|inc|sub)\w*$", m) and re.search(MEMORY + "$", ops)
                  for _, _, m, ops in body)
        loads = rmw or any(m.startswith("mov") and re.match(MEMORY + ",", ops)
                           for _, _, m, ops in body)
        stores = rmw or any(m.startswith("mov") and re.search("," + MEMORY + "$", ops)
                            for _, _, m, ops in body)
        if compares and loads and stores:
            return True
    return False


def busy_delay_failures(path):
    elf = Elf.load(path)
    names = {}
    for plain in ("busy_delay", "busy_delay_on"):
        sym = elf.symbol(plain)
        if sym is not None:
            names[plain] = sym.name
    if "busy_delay" not in names:
        return ["no busy_delay symbol"]
    loops = {plain: has_counted_loop(instructions(disassemble(path, name)))
             for plain, name in names.items()}
    if loops["busy_delay"]:
        return []
    calls_on = "busy_delay_on" in names and any(
        m in ("call", "jmp") and "<%s>" % names["busy_delay_on"] in ops
        for _, _, m, ops in instructions(disassemble(path, names["busy_delay"])))
    if calls_on and loops["busy_delay_on"]:
        return []
    return ["busy_delay has no counted loop to %d through memory" % BUSY_DELAY_STEPS]


def check_image(path):
    failures = ["SIMD/x87 instruction: " + b for b in simd_uses(instructions(disassemble(path)))]
    return failures + busy_delay_failures(path)


@pytest.mark.parametrize("name", IMAGES)
def test_no_simd_and_a_real_delay(name):
    expect_none(check_image(built(name)))
