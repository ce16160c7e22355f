#!/usr/bin/env python3
"""Writes a random blocks image's assembler (jitcheck_random.S for 64-bit
code, jitcheck_random32.S for 32-bit protected mode): blocks of random
general-purpose forms, mostly ones a compiler of blocks lowers (every
width, AH..BH, memory operands near and across page ends, shifts by any
count, cmovcc, setcc, imul, movzx/movsx/movsxd, lea, push/pop) with a few it
may not, from a fixed seed. Half the blocks run inside a loop of the driver,
half jump to their own start, and of those some store into their own
immediates or into bytes after them every pass. Each block ends by folding
every register and the status flags into a word of `results`.

  gen_random_blocks.py 64|32 SEED BLOCKS OUT.S
"""
import random
import re
import sys

GPR = "rax rbx rcx rdx rsi rdi rbp r8 r9 r10 r11 r12 r13".split()
# r12 counts a block's runs, r14 is a small index and r15 points at
# `scratch`: blocks write every register of GPR but r12, none of these.
BLOCK_GPR = [r for r in GPR if r != "r12"]
# In 32-bit code edi points at `scratch` and the counts live in memory.
GPR32 = "rax rbx rcx rdx rsi rbp".split()
LEGACY8 = "al bl cl dl ah bh ch dh".split()
HIGH8 = re.compile(r"\b[abcd]h\b")
NEEDS_REX = re.compile(r"\b(r\d+[dwb]?|sil|dil|bpl|spl|r[a-z]{2})\b")
ALU = "add or adc sbb and sub xor cmp".split()
CC = "o no b ae e ne be a s ns p np l ge le g".split()
PTR = {1: "byte", 2: "word", 4: "dword", 8: "qword"}
EDGES = [0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000,
         0xFFFFFFFF, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF]
SCRATCH_BYTES = 0x3000


class Forms:
    def __init__(self, rng, bits):
        self.r = rng
        self.bits = bits
        self.gpr = GPR if bits == 64 else GPR32
        self.sizes = [1, 2, 4, 8] if bits == 64 else [1, 2, 4]

    def reg(self, size, among=None):
        if size == 1 and self.bits == 32:
            return self.r.choice(LEGACY8)
        name = self.r.choice(among or self.gpr)
        if name[1:].isdigit():
            return name + {8: "", 4: "d", 2: "w", 1: "b"}[size]
        low = name[1:]  # ax bx cx dx si di bp
        return {8: name, 4: "e" + low, 2: low,
                1: {"ax": "al", "bx": "bl", "cx": "cl", "dx": "dl", "si": "sil", "di": "dil",
                    "bp": "bpl"}.get(low)}[size]

    def byte_reg(self):
        return self.r.choice(LEGACY8) if self.r.random() < 0.5 else self.reg(1)

    def operand(self, size):
        return self.r.choice(LEGACY8) if size == 1 else self.reg(size)

    def mem(self, size, near_page_end=False):
        r = self.r
        if near_page_end:
            d = r.choice([0, 8, 0x7F, 0x100, 0xFFC, 0xFFD, 0xFF9, 0x1FFE])
        else:
            d = r.randrange(0, 0x800)
        if self.bits == 32:
            return r.choice([f"{PTR[size]} ptr [edi + {d}]", f"{PTR[size]} ptr [scratch + {d}]"])
        return r.choice([f"{PTR[size]} ptr [r15 + {d}]",
                         f"{PTR[size]} ptr [r15 + r14 * {r.choice([1, 2, 4, 8])} + {d}]",
                         f"{PTR[size]} ptr [rip + scratch + {d}]"])

    def imm(self, size):
        r = self.r
        if size == 1:
            return r.randrange(-128, 128)
        v = r.choice([0, 1, -1, 0x7F, -0x80, 0x7FFF, -0x8000, 0x7FFFFFFF, -0x80000000,
                      r.randrange(-2**31, 2**31)])
        bound = 1 << (8 * min(size, 4) - 1)
        return max(-bound, min(bound - 1, v))

    def one(self):
        r = self.r
        s = r.choice(self.sizes)
        wide = [2, 4, 8] if self.bits == 64 else [2, 4]
        k = r.randrange(22)
        if self.bits == 32 and k == 11:
            k = 7  # no movsxd: one-byte inc/dec instead
        if k < 2:
            op = r.choice(ALU)
            if s == 1:
                return f"{op} {self.byte_reg()}, {self.byte_reg()}"
            return f"{op} {self.reg(s)}, {self.reg(s)}"
        if k == 2:
            return f"{r.choice(ALU)} {self.operand(s)}, {self.imm(s)}"
        if k == 3:
            op, o = r.choice(ALU), self.operand(s)
            return r.choice([f"{op} {self.mem(s, True)}, {o}", f"{op} {o}, {self.mem(s, True)}",
                             f"{op} {self.mem(s)}, {self.imm(s)}"])
        if k == 4:
            o = self.operand(s)
            return r.choice([f"test {o}, {self.operand(s)}", f"test {o}, {self.imm(s)}",
                             f"test {self.mem(s)}, {o}"])
        if k < 7:
            op = r.choice(["shl", "shr", "sar", "rol", "ror"])
            count = r.choice([0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255])
            target = self.mem(s) if op[:2] != "ro" and r.random() < 0.5 else self.operand(s)
            return f"{op} {target}, {count}"
        if k == 7:
            return f"{r.choice(['inc', 'dec'])} {self.operand(s)}"
        if k < 10:
            o = self.operand(s)
            return r.choice([f"mov {o}, {self.operand(s)}", f"mov {o}, {self.imm(s)}",
                             f"mov {self.mem(s, True)}, {o}", f"mov {o}, {self.mem(s, True)}",
                             f"mov {self.mem(s)}, {self.imm(s)}"])
        if k == 10:
            to, size = r.choice(wide[1:]), r.choice([1, 2])
            src = self.operand(size) if r.random() < 0.6 else self.mem(size)
            if to == 8 and HIGH8.fullmatch(src):
                src = "al"
            return f"{r.choice(['movzx', 'movsx'])} {self.reg(to)}, {src}"
        if k == 11:
            return f"movsxd {self.reg(8)}, {r.choice([self.reg(4), self.mem(4)])}"
        if k == 12:
            base, index = (self.reg(self.bits // 8) for _ in range(2))
            return (f"lea {self.reg(r.choice(wide[1:]))}, [{base} + {index} * "
                    f"{r.choice([1, 2, 4, 8])} + {r.randrange(-2**31, 2**31)}]")
        if k == 13:
            if self.bits == 32:
                return f"push {self.reg(4)}\n    pop {self.reg(4)}"
            return f"push {r.choice(GPR)}\n    pop {r.choice(BLOCK_GPR)}"
        if k == 14:
            return r.choice(["cbw", "cwde", "cwd", "cdq"] + (["cdqe", "cqo"] if self.bits == 64 else []))
        if k < 17:
            s = r.choice(wide)
            return f"cmov{r.choice(CC)} {self.reg(s)}, {r.choice([self.reg(s), self.mem(s)])}"
        if k == 17:
            return f"set{r.choice(CC)} {r.choice([r.choice(LEGACY8), self.mem(1)])}"
        if k < 20:
            s = r.choice(wide)
            src = r.choice([self.reg(s), self.mem(s)])
            return r.choice([f"imul {self.reg(s)}, {src}", f"imul {self.reg(s)}, {src}, {self.imm(s)}"])
        if k == 20:
            return f"{r.choice(['neg', 'not'])} {self.operand(s)}"
        if self.bits == 32:
            return r.choice(["pushfd\n    pop ebp", "lahf", "cmc", "xchg eax, ebx", "bswap ecx", "nop"])
        return r.choice(["pushfq\n    pop rbp", "lahf", "cmc", "xchg rax, rbx", "bswap ecx", "nop"])

    def block_form(self):
        """A form that writes neither r12 nor the stack pointer for long."""
        while True:
            text = self.one()
            if "r12" in text:
                continue
            # AH..BH cannot be encoded with a REX prefix: use AL..DL there.
            if HIGH8.search(text) and (NEEDS_REX.search(text.replace("rip", "")) or "movsx" in text):
                text = HIGH8.sub(lambda m: m.group(0)[0] + "l", text)
            return text


def values(rng):
    for _ in range(256):
        v = rng.choice(EDGES) if rng.random() < 0.5 else rng.getrandbits(64)
        if rng.random() < 0.2:
            v = rng.randrange(0, 0x800)  # small, as an index
        yield f"    .quad {v:#x}"


DATA = ["    .data", "    .p2align 12", "    .globl scratch", "scratch:",
        f"    .fill {SCRATCH_BYTES:#x}, 1, 0x5a", "    .globl results", "results:",
        "    .fill 4096, 1, 0", "    .globl results_end", "results_end:"]


def smc_store(rng, b, bits):
    """A store every pass into the block's own next immediate, or into the
    bytes after it, which the block never runs; the count's low bits are
    the value. Returns the lines and which kind it is (2: a dword)."""
    kind = rng.randrange(3)
    # The immediate's offset in the add after it: REX.W 83 or 81 /0 in
    # 64-bit code, 83 or 81 /0 in 32-bit code.
    at, rip, byte, dword = (3, "rip + ", "r12b", "r12d") if bits == 64 else (2, "", "cl", "ecx")
    store = [f"    mov byte ptr [{rip}after{b}], {byte}",
             f"    mov byte ptr [{rip}imm{b} + {at}], {byte}",
             f"    mov dword ptr [{rip}imm{b} + {at}], {dword}"][kind]
    return [store, f"imm{b}:"], kind


def blocks64(rng, f, count):
    lines = ["#define LONG_MODE", '#include "pvh_image.h"', "    .intel_syntax noprefix",
             "    lea r15, [rip + scratch]", "    mov r14d, 8", "    xor r13d, r13d"]
    for b in range(count):
        for reg in BLOCK_GPR:
            lines.append(f"    mov {reg}, [rip + values + {rng.randrange(256) * 8}]")
        self_loop = b % 2 == 1
        lines.append(f"    mov r12d, {rng.choice([5, 17, 33]) if self_loop else 20}")
        lines.append("    .p2align 4")
        lines.append(f"b{b}:")
        if not self_loop:
            lines.append("    push r12")
        for _ in range(rng.randrange(2, 18) if self_loop else rng.randrange(3, 40)):
            text = f.block_form()
            if self_loop and "push" in text:
                continue
            lines.append("    " + text)
        if self_loop and rng.random() < 0.3:
            store, kind = smc_store(rng, b, 64)
            lines += store
            lines.append("    add r13, 0x11223344" if kind == 2 else "    add r13, 0x11")
        if not self_loop:
            if rng.random() < 0.5:
                lines += [f"    j{rng.choice(CC)} 1f", "    add r13, 1", "1:"]
            lines.append("    pop r12")
        else:
            lines += ["    dec r12d", f"    jnz b{b}"]
        for reg in BLOCK_GPR:
            lines += [f"    add r13, {reg}", "    rol r13, 7"]
        lines += ["    pushfq", "    pop rax", "    and eax, 0x8d5", "    xor r13, rax",
                  f"    mov [rip + results + {(b % 512) * 8}], r13"]
        if not self_loop:
            lines += ["    dec r12d", f"    jnz b{b}"]
        else:
            lines += ["    jmp 1f", f"after{b}:", "    .byte 0x90, 0x90, 0x90, 0x90", "1:"]
    return lines + ["    cli", "    hlt"] + DATA


def blocks32(rng, f, count):
    """The same in 32-bit code: the fold on the stack, the counts in
    memory, the one-byte inc/dec among the forms."""
    lines = ['#include "pvh_image.h"', "    .intel_syntax noprefix", "    mov edi, offset scratch"]
    regs = ["eax", "ebx", "ecx", "edx", "esi", "ebp"]
    for b in range(count):
        for reg in regs:
            lines.append(f"    mov {reg}, [values + {rng.randrange(256) * 8}]")
        self_loop = b % 2 == 1
        lines.append(f"    mov dword ptr [runs], {rng.choice([5, 17, 33]) if self_loop else 20}")
        lines.append("    .p2align 4")
        lines.append(f"b{b}:")
        for _ in range(rng.randrange(2, 18) if self_loop else rng.randrange(3, 40)):
            lines.append("    " + f.block_form())
        if self_loop and rng.random() < 0.3:
            lines += ["    push ecx", "    mov ecx, [runs]"]
            store, kind = smc_store(rng, b, 32)
            lines += store
            lines.append("    add ecx, 0x11223344" if kind == 2 else "    add ecx, 0x11")
            lines += [f"    add [results + {(b % 512) * 8 + 4}], ecx", "    pop ecx"]
        if self_loop:
            lines += ["    dec dword ptr [runs]", f"    jnz b{b}"]
        elif rng.random() < 0.5:
            lines += [f"    j{rng.choice(CC)} 1f", f"    inc dword ptr [results + {(b % 512) * 8 + 4}]", "1:"]
        lines.append("    push eax")
        for reg in regs[1:]:
            lines += [f"    add [esp], {reg}", "    rol dword ptr [esp], 5"]
        lines += ["    pushfd", "    pop eax", "    and eax, 0x8d5", "    pop ebx", "    xor ebx, eax",
                  f"    xor [results + {(b % 512) * 8}], ebx"]
        if not self_loop:
            lines += ["    dec dword ptr [runs]", f"    jnz b{b}"]
        else:
            lines += ["    jmp 1f", f"after{b}:", "    .byte 0x90, 0x90, 0x90, 0x90", "1:"]
    return lines + ["    cli", "    hlt"] + DATA + ["runs:", "    .long 0"]


def main():
    bits, seed, count, out = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    rng = random.Random(seed)
    f = Forms(rng, bits)
    head = [f"/* Generated by gen_random_blocks.py ({bits}-bit, seed {seed}, {count} blocks). */"]
    lines = (blocks64 if bits == 64 else blocks32)(rng, f, count)
    lines += ["    .p2align 3", "values:", *values(rng)]
    with open(out, "w") as file:
        file.write("\n".join(head + lines) + "\n")


if __name__ == "__main__":
    main()
