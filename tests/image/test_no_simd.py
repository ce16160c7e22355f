"""The entry never enables SSE or x87 (CR4.OSFXSR stays clear), so a single
SSE, AVX or x87 instruction anywhere in the image faults at run time. Scans
the whole disassembly of the image for them, and checks that busy_delay is a
real counted loop of 2600 steps through memory, not something the compiler
folded away, in the images of the build and of every compiler and
optimisation level."""
# ctest-timeout: 900

import re

import pytest

from kit.images import mnemonics
from testenv import CHECKED_IDS, CHECKED_IMAGES, checked_image, expect_none

BUSY_DELAY_STEPS = 2600

# Any vector, x87 or MMX register operand, or AVX-512 mask, as Intel syntax
# names them.
SIMD_REGISTER = re.compile(r"\b(?:[xyz]mm\d+|st(?:\(\d\))?|mm[0-7]|k[0-7])\b")
# Mnemonics that are SSE/AVX/x87/MMX whatever their operands: every x87 op
# starts with f (fld, fstp, fnstcw, fxsave, ...), every VEX/EVEX op with v;
# the rest are the SSE names that take memory or general registers too.
# Intel syntax spells the string moves and compares without a size (movs,
# cmps), so movsd and cmpsd here are only ever the SSE forms.
SIMD_MNEMONIC = re.compile(
    r"^(?:f\w*|v(?!er[rw]\b)\w+|emms|femms|[ls]dmxcsr|cvt\w+|u?comis[sd]|movnt\w*"
    r"|mov[au]p[sd]|movdq\w+|movs[sd]|movhl?p[sd]|movlhps|movmskp[sd]|movd|movq|maskmov\w+"
    r"|(?:add|sub|mul|div|min|max|sqrt|rcp|rsqrt|and|andn|or|xor|cmp\w*|shuf|unpck\w+)"
    r"(?:p[sd]|s[sd])|p(?:xor|and|andn|or|add\w+|sub\w+|mul\w+|madd\w+|cmp\w+|shuf\w+"
    r"|unpck\w+|ack\w+|sll\w*|srl\w*|sra\w*|max\w+|min\w+|avg\w+|sadbw|insr\w|extr\w"
    r"|alignr|mov\w+|abs\w|sign\w|test|blend\w*|hadd\w+|hsub\w+)|xsave\w*|xrstor\w*"
    r"|aes\w+|sha\w+|pclmul\w+|(?:ld|st)mxcsr|insertps|extractps|dpp[sd]|round[ps][sd]"
    r"|blendv?p[sd]|haddp[sd]|hsubp[sd]|addsubp[sd]|lddqu|movddup|movs[hl]dup)$")
JUMP_TARGET = re.compile(r"^([0-9a-f]+)\b")
# The counter's compare: with the step count as an immediate.
COUNT_IMMEDIATE = re.compile(r",0x%x$" % BUSY_DELAY_STEPS)


def simd_uses(insns):
    bad = []
    for addr, function, mnemonic, operands in insns:
        if mnemonic == "(bad)":
            continue  # test_mnemonics fails on those
        registers = operands.split("<")[0]  # not the name of a jump's target
        if SIMD_MNEMONIC.match(mnemonics.op_word(mnemonic)) or SIMD_REGISTER.search(registers):
            bad.append("%x <%s>: %s %s" % (addr, function, mnemonic, operands))
    return bad


def jump_target(operands):
    m = JUMP_TARGET.match(operands)
    return int(m.group(1), 16) if m else None


def has_counted_loop(insns):
    """A backward jump (conditional at -O2; an -O0 build tests the count at
    the top and jumps back unconditionally) whose body compares with 2600
    and both loads and stores a memory cell (the volatile counter)."""
    for i, (addr, _, mnemonic, operands) in enumerate(insns):
        target = jump_target(operands)
        if not (mnemonics.op_word(mnemonic).startswith("j") and target is not None
                and target <= addr):
            continue
        body = [(mnemonics.op_word(m), ops) for a, _, m, ops in insns[:i + 1]
                if target <= a <= addr]
        compares = any(op == "cmp" and COUNT_IMMEDIATE.search(ops) for op, ops in body)
        # Intel syntax: the destination first, so a store's memory operand
        # leads and a load's follows the comma.
        first = [(op, ops.split(",")[0].endswith("]")) for op, ops in body]
        rmw = any(op in ("add", "inc", "sub") and memory for op, memory in first)
        stores = rmw or any(op == "mov" and memory for op, memory in first)
        loads = rmw or any(op == "cmp" and memory for op, memory in first) or any(
            op in ("mov", "cmp") and "," in ops and mnemonics.memory_operands(ops.split(",", 1)[1])
            for op, ops in body)
        if compares and loads and stores:
            return True
    return False


def busy_delay_failures(path):
    delay = mnemonics.function_instructions(path, "busy_delay")
    if delay is None:
        return ["no busy_delay symbol"]
    if has_counted_loop(delay):
        return []
    on = mnemonics.function_instructions(path, "busy_delay_on")
    calls_on = bool(on) and any(
        mnemonics.op_word(m) in ("call", "jmp") and "<%s>" % on[0][1] in ops
        for _, _, m, ops in delay)
    if calls_on and has_counted_loop(on):
        return []
    return ["busy_delay has no counted loop to %d through memory" % BUSY_DELAY_STEPS]


def check_image(path):
    failures = ["SIMD/x87 instruction: " + b
                for b in simd_uses(mnemonics.image_instructions(path))]
    return failures + busy_delay_failures(path)


def _code(*lines):
    """(address, function, mnemonic, operands) of "address: text" lines."""
    out = []
    for line in lines:
        addr, text = line.split(": ", 1)
        mnemonic, operands = mnemonics.spelling(text)
        out.append((int(addr, 16), "f", mnemonic, operands))
    return out


# (what, instructions, whether they hold a flagged instruction)
SIMD_CASES = [
    ("general registers only", _code("10: mov eax,DWORD PTR [rdi]", "12: rep stos QWORD PTR "
                                     "es:[rdi],rax", "14: jmp 20 <st>"), False),
    ("an SSE zeroing", _code("10: pxor xmm0,xmm0"), True),
    ("a 64-bit move to a vector register", _code("10: movq xmm1,rax"), True),
    ("an x87 load", _code("10: fld QWORD PTR [rsp]"), True),
    ("a vector store", _code("10: movups XMMWORD PTR [rdi],xmm0"), True),
]

# (what, the delay's instructions, whether they are a counted loop)
LOOP_CASES = [
    ("optimised: the counter behind a pointer", _code(
        "10: mov DWORD PTR [rdi],0x0", "16: mov eax,DWORD PTR [rdi]", "18: add eax,0x1",
        "1b: mov DWORD PTR [rdi],eax", "1d: cmp eax,0xa28", "22: jne 16 <f+0x6>", "24: ret"),
     True),
    ("unoptimised: the test at the top, an unconditional jump back", _code(
        "10: mov rax,QWORD PTR [rbp-0x18]", "14: mov eax,DWORD PTR [rax]", "16: add eax,0x1",
        "19: mov DWORD PTR [rbp-0x4],eax", "1c: mov rax,QWORD PTR [rbp-0x18]",
        "20: mov edx,DWORD PTR [rbp-0x4]", "23: mov DWORD PTR [rax],edx",
        "25: cmp DWORD PTR [rbp-0x4],0xa28", "2c: je 30 <f+0x20>", "2e: jmp 10 <f>",
        "30: ret"), True),
    ("folded into a register", _code(
        "10: xor eax,eax", "12: add eax,0x1", "15: cmp eax,0xa28", "1a: jne 12 <f+0x2>",
        "1c: ret"), False),
    ("another count", _code(
        "10: mov eax,DWORD PTR [rdi]", "12: add eax,0x1", "15: mov DWORD PTR [rdi],eax",
        "17: cmp eax,0xa27", "1c: jne 10 <f>", "1e: ret"), False),
    ("no loop at all", _code("10: mov DWORD PTR [rdi],0xa28", "16: ret"), False),
]


@pytest.mark.parametrize("what,insns,flagged", SIMD_CASES, ids=[c[0] for c in SIMD_CASES])
def test_simd_found(what, insns, flagged):
    assert bool(simd_uses(insns)) == flagged


@pytest.mark.parametrize("what,insns,counted", LOOP_CASES, ids=[c[0] for c in LOOP_CASES])
def test_counted_loop_found(what, insns, counted):
    assert has_counted_loop(insns) == counted


@pytest.mark.parametrize("variant,image", CHECKED_IMAGES, ids=CHECKED_IDS)
def test_no_simd_and_a_real_delay(variant, image):
    expect_none(check_image(checked_image(variant, image)))
