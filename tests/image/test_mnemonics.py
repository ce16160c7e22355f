"""Every instruction in the kernel images is one the machine implements: each
image (g++ and clang at every optimisation level, and the capture images the
tests boot) is disassembled and its mnemonics compared with the decoder's
own list, so a compiler update cannot bring in an instruction unnoticed.
The reading of objdump's text that the comparison rests on is checked on a
table of lines and on a small image assembled here, whose 32-bit entry must
be decoded as 32-bit code."""
# ctest-timeout: 900

import subprocess

import pytest

from kit.images import machine, mnemonics
from testenv import VARIANT_IDS, VARIANT_IMAGES, built, built_variant, require_tool

# (objdump's instruction text, its mnemonic)
SPELLINGS = [
    ("mov    eax,DWORD PTR [rip+0x1234]        # 105000 <x>", "mov"),
    ("rep stos QWORD PTR es:[rdi],rax", "rep stos"),
    ("repz cmps BYTE PTR ds:[rsi],BYTE PTR es:[rdi]", "repz cmps"),
    ("lock cmpxchg BYTE PTR [rdx],cl", "lock cmpxchg"),
    ("data16 cs nop WORD PTR [rax+rax*1+0x0]", "nop"),
    ("cs nop WORD PTR [rax+rax*1+0x0]", "nop"),
    ("rex.W xchg rax,rax", "xchg"),
    ("jmp    0x8:0x101089", "ljmp"),
    ("jmp    FWORD PTR [rax]", "ljmp"),
    ("call   QWORD PTR [rax+0x8]", "call"),
    ("jmp    101033 <pvh_start+0x33>", "jmp"),
    ("lgdtd  ds:0x105958", "lgdt"),
    ("(bad)", "(bad)"),
    ("data16", "data16"),
]

FIXTURE = r"""
    .section .note.Xen, "a", @note
    .p2align 2
    .long 4, 4, 18
    .asciz "Xen"
    .long entry
    .text
    .code32
    .globl entry
entry:
    cli
    lgdt gdt_descriptor
    ljmp $0x08, $long
    .code64
long:
    rep stosq
    lock cmpxchg %cl, (%rdx)
    .byte 0x66, 0x2e, 0x0f, 0x1f, 0x84, 0, 0, 0, 0, 0
    hlt
    .data
gdt_descriptor:
    .word 0
    .quad 0
"""
# Decoded as 64-bit code, the entry's far jump reads as "(bad)" and what
# follows it as other instructions.
FIXTURE_MNEMONICS = {"cli", "lgdt", "ljmp", "rep stos", "lock cmpxchg", "nop", "hlt"}
# A decoder's list either holds a prefixed form as it is or the prefix and the
# op as words of their own.
LISTS = [
    ("rep stos", {"rep stos"}, True),
    ("rep stos", {"rep", "stos"}, True),
    ("rep stos", {"stos"}, False),
    ("rep stos", {"rep"}, False),
    ("lock cmpxchg", {"lock", "cmpxchg", "rep stos"}, True),
    ("(bad)", {"bad"}, False),
]



@pytest.mark.parametrize("text,mnemonic", SPELLINGS)
def test_spelling(text, mnemonic):
    assert mnemonics.spelling(text)[0] == mnemonic


def test_entry_decoded_as_32_bit_code(tmp_path):
    for tool in ("as", "ld", "objdump"):
        require_tool(tool, "binutils")
    src, obj, elf = (str(tmp_path / name) for name in ("entry.S", "entry.o", "entry.elf"))
    with open(src, "w") as f:
        f.write(FIXTURE)
    subprocess.run(["as", "--64", "-o", obj, src], check=True, timeout=60)
    subprocess.run(["ld", "-m", "elf_x86_64", "-nostdlib", "--build-id=none", "-e", "entry",
                    "-Ttext=0x100000", "-o", elf, obj], check=True, timeout=60)
    assert set(mnemonics.used(elf)) == FIXTURE_MNEMONICS


@pytest.mark.parametrize("mnemonic,names,listed", LISTS)
def test_listed(mnemonic, names, listed):
    assert mnemonics.implemented(mnemonic, names) == listed


@pytest.fixture(scope="module")
def implemented():
    built(machine.RUNNER)
    return machine.implemented_mnemonics()


@pytest.mark.parametrize("variant,image", VARIANT_IMAGES, ids=VARIANT_IDS)
def test_image_uses_only_implemented_mnemonics(variant, image, implemented):
    path = built_variant(variant, image)
    missing = {m: where for m, where in mnemonics.used(path).items()
               if not mnemonics.implemented(m, implemented)}
    assert not missing, "%s: the machine lacks %s" % (path, ", ".join(
        "%s (first at %#x in %s)" % (m, addr, function)
        for m, (addr, function) in sorted(missing.items())))
