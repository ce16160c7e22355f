#!/usr/bin/env python3
"""Writes the exits image's assembler from a seed: one case per boot (the
cell jit_case, 1 to jit_cases; 0 halts), each a block that runs HOT times,
so that it is compiled, and leaves in one way on its last run or on every
run. A random body of register writes and flag-setting forms comes before
the way out, so that a compiled block that leaves without writing back its
registers and flags is seen. The ways out:

- each branch kind that takes its target from a register, memory or the
  stack (jmp, call, ret, ret imm16), on the last run to a non-canonical
  address and to an absent page; a jcc taken on the last run only, into an
  absent page;
- a fault from each class of instruction that can fault: loads, stores,
  read-modify-writes, the stack (push, pop, call), strings, division,
  non-canonical addresses;
- a store into the block's own code on every run, by each instruction that
  writes memory, into an immediate after it in the block or before it.

  gen_exits.py SEED OUT.S
"""
import random
import sys

# The cases keep addresses in rbx and rbp, the stack pointer in r11, a
# divisor in r9 and what their victims read in r10.
BODY_REGS = "rax rcx rdx rsi rdi r8".split()
NON_CANONICAL = 0x8000000000001000
# The first address past the lower canonical half: a check that takes the
# wrong number of linear address bits lets it through.
PAST_LOWER_HALF = 0x0000800000000000
# paging.h's pages: PAGED is mapped by 4 KiB pages, NOT_PRESENT absent,
# READ_ONLY not writable.
ABSENT, READ_ONLY, SCRATCH = "NOT_PRESENT + 0x40", "READ_ONLY + 0x40", "PAGED + 0x4000"


def body(rng, n):
    """Register writes and flag producers, none of r12..r15 or rsp."""
    out = []
    for _ in range(n):
        a, b = rng.choice(BODY_REGS), rng.choice(BODY_REGS)
        out.append(rng.choice([
            "add %s, %s" % (a, b), "sub %s, %s" % (a, b), "xor %s, %s" % (a, b),
            "and %s, %#x" % (a, rng.getrandbits(31)), "or %s, %#x" % (a, rng.getrandbits(7)),
            "mov %s, %#x" % (a, rng.getrandbits(64)), "lea %s, [%s + %s * 2 + 7]" % (a, a, b),
            "imul %s, %s" % (a, b), "shl %s, %d" % (a, rng.randrange(64)),
            "inc %s" % a, "neg %s" % a, "cmp %s, %s" % (a, b), "adc %s, %s" % (a, b),
            "mov %s, %s" % (a, b),
        ]))
    return out


class Cases:
    def __init__(self, rng):
        self.rng = rng
        self.names = []
        self.text = []

    def case(self, name, lines):
        self.names.append(name)
        self.text.append("%s:" % name)
        self.text += ["    " + l if not l.endswith(":") else l for l in lines]
        self.text.append("")

    def last_run(self, reg, bad, good):
        """reg = good, or bad on the last run."""
        return ["mov %s, %s" % (reg, good), "mov rbp, %s" % bad, "cmp r12d, 1",
                "cmove %s, rbp" % reg]

    def branches(self):
        for target_name, bad in (("non-canonical", hex(NON_CANONICAL)),
                                 ("past-lower-half", hex(PAST_LOWER_HALF)), ("absent", ABSENT)):
            tag = target_name.replace("-", "_")
            kinds = {
                "jmp_reg": ["jmp r13"],
                "jmp_mem": ["mov [r15], r13", "jmp qword ptr [r15]"],
                "call_reg": ["call r13"],
                "call_mem": ["mov [r15 + 8], r13", "call qword ptr [r15 + 8]"],
                "ret": ["push r13", "ret"],
                "ret_imm": ["push r14", "push r13", "ret 8"],
            }
            for kind, exit_ in kinds.items():
                name = "%s_to_%s" % (kind, tag)
                pops = ["add rsp, 8"] if kind.startswith("call") else []
                self.case(name, self.last_run("r13", bad, "offset 1f") +
                          body(self.rng, self.rng.randrange(2, 8)) + exit_ +
                          ["1:"] + pops + ["dec r12d", "jnz %s" % name, "jmp halt"])

        # A conditional branch the block ends in, taken on the last run
        # only, into an absent page (its target is fixed, so it cannot be
        # made non-canonical).
        for cc, test in (("je", "cmp r12d, 1"), ("jb", "cmp r12d, 2"), ("jle", "cmp r12d, 1")):
            name = "%s_to_absent" % cc
            self.case(name, body(self.rng, self.rng.randrange(2, 8)) +
                      [test, "%s %s" % (cc, ABSENT), "dec r12d", "jnz " + name, "jmp halt"])

    def faults(self):
        # Each: the address register's good and bad values, then the form.
        forms = [
            ("load", SCRATCH, ABSENT, "mov rax, [rbx]"),
            ("load_movzx", SCRATCH, ABSENT, "movzx eax, word ptr [rbx + 2]"),
            ("load_alu", SCRATCH, ABSENT, "add rsi, [rbx]"),
            ("load_cmp", SCRATCH, ABSENT, "cmp dword ptr [rbx], 7"),
            ("load_non_canonical", SCRATCH, hex(NON_CANONICAL), "mov rax, [rbx]"),
            ("store", SCRATCH, READ_ONLY, "mov [rbx], rax"),
            ("store_imm", SCRATCH, READ_ONLY, "mov dword ptr [rbx], 0x1234"),
            ("store_across", "PAGED + 0x5000 - 4", "NOT_PRESENT - 4", "mov [rbx], rdx"),
            ("rmw_add", SCRATCH, READ_ONLY, "add [rbx], rax"),
            ("rmw_inc", SCRATCH, READ_ONLY, "inc qword ptr [rbx]"),
            ("setcc", SCRATCH, READ_ONLY, "setc byte ptr [rbx]"),
            ("xchg", SCRATCH, READ_ONLY, "xchg [rbx], rcx"),
            ("cmpxchg", SCRATCH, READ_ONLY, "cmpxchg [rbx], rcx"),
            ("xadd", SCRATCH, ABSENT, "xadd [rbx], rcx"),
            ("store_non_canonical", SCRATCH, hex(NON_CANONICAL), "mov [rbx], rax"),
            ("stosq", SCRATCH, READ_ONLY, "mov rdi, rbx\n    stosq"),
            ("movsq", SCRATCH, ABSENT, "mov rsi, rbx\n    lea rdi, [r15 + 64]\n    movsq"),
            ("rep_stosb", SCRATCH, "READ_ONLY - 8", "mov rdi, rbx\n    mov ecx, 24\n    rep stosb"),
            ("push", "PAGED + 0x6000", "READ_ONLY + 8", "mov r11, rsp\n    mov rsp, rbx\n"
             "    push rax\n    mov rsp, r11"),
            ("pop", "PAGED + 0x6000", ABSENT, "mov r11, rsp\n    mov rsp, rbx\n"
             "    pop rax\n    mov rsp, r11"),
            ("call_stack", "PAGED + 0x6000", "READ_ONLY + 8", "mov r11, rsp\n    mov rsp, rbx\n"
             "    call 2f\n2:  mov rsp, r11"),
        ]
        for name, good, bad, form in forms:
            self.case("fault_" + name, self.last_run("rbx", bad, good) +
                      body(self.rng, self.rng.randrange(2, 8)) + form.split("\n    ") +
                      ["dec r12d", "jnz fault_" + name, "jmp halt"])
        # A fault before anything sets flags in a block whose flags the
        # block before it handed on (a region's edge leaves them to it).
        name = "fault_load_flags_handed_on"
        self.case(name, self.last_run("rbx", ABSENT, SCRATCH) +
                  body(self.rng, self.rng.randrange(1, 4)) +
                  ["cmp r12d, 0x77", "jne 2f", "2:", "mov rax, [rbx]", "dec r12d",
                   "jnz " + name, "jmp halt"])
        # A divisor of zero on the last run.
        for width, reg in ((8, "r9"), (4, "r9d"), (1, "r9b")):
            name = "fault_divide_%d" % width
            self.case(name, self.last_run("r9", "r14", "7") +
                      body(self.rng, 3) + ["xor edx, edx", "mov eax, 0x1234", "div %s" % reg,
                                           "dec r12d", "jnz " + name, "jmp halt"])

    def self_stores(self):
        # Every run stores r12 (another value each run) over the immediate
        # of `mov rbx, imm64` (its bytes from victim + 2) and folds rbx into
        # r10: a block that runs its old decoding reads the old immediate.
        forms = {
            "mov": ["mov [VICTIM + 2], r12"],
            "mov_imm": ["mov dword ptr [VICTIM + 2], r12d"],
            "push": ["mov r11, rsp", "lea rsp, [VICTIM + 10]", "push r12", "mov rsp, r11"],
            "stosq": ["lea rdi, [VICTIM + 2]", "mov rax, r12", "stosq"],
            "movsq": ["mov [r15], r12", "mov rsi, r15", "lea rdi, [VICTIM + 2]", "movsq"],
            "rep_stosb": ["lea rdi, [VICTIM + 2]", "mov eax, r12d", "mov ecx, 8", "rep stosb"],
            "xchg": ["mov rax, r12", "xchg [VICTIM + 2], rax"],
            "cmpxchg": ["mov rax, [VICTIM + 2]", "cmpxchg [VICTIM + 2], r12"],
            "xadd": ["mov rax, r12", "xadd [VICTIM + 2], rax"],
            "add": ["add [VICTIM + 2], r12"],
            "inc": ["inc byte ptr [VICTIM + 3]"],
            "setcc": ["cmp r12d, 2", "setb byte ptr [VICTIM + 2]"],
        }
        for name, store in forms.items():
            for where in ("after", "before"):
                case = "code_%s_%s" % (name, where)
                victim = ["%s_victim:" % case, "movabs rbx, 0x1111111111111111", "add r10, rbx"]
                lines = [l.replace("VICTIM", "rip + %s_victim" % case) for l in store]
                mix = body(self.rng, self.rng.randrange(1, 5))
                if where == "after":
                    block = mix + lines + victim
                else:
                    block = victim + mix + lines
                self.case(case, block + ["dec r12d", "jnz " + case, "jmp halt"])
        # A call that pushes its return address over an immediate before it
        # in the block, then returns through it.
        case = "code_call_before"
        self.case(case, ["%s_victim:" % case, "movabs rbx, 0x1111111111111111", "add r10, rbx",
                         "mov r11, rsp", "lea rsp, [rip + %s_victim + 10]" % case,
                         "call 3f", "3:  mov rsp, r11", "dec r12d", "jnz " + case, "jmp halt"])


def write(seed, path):
    rng = random.Random(seed)
    c = Cases(rng)
    c.branches()
    c.faults()
    c.self_stores()
    head = [
        "/* Generated by gen_exits.py, seed %d: every way out of a compiled" % seed,
        " * block, one case per boot (jit_case). */",
        "#define LONG_MODE",
        '#include "pvh_image.h"',
        '#include "paging.h"',
        "    .set HOT, HOT_REPEATS * 2 + 8",
        "    mov eax, [jit_case]",
        "    cmp eax, [jit_cases]",
        "    ja halt",
        "    mov r13, [cases + rax * 8]",
        "    mov r12d, HOT",
        "    mov r15d, PAGED + 0x4000",
        "    xor r14d, r14d",
        "    xor r10d, r10d",
        "    jmp r13",
        "halt:",
        "    cli",
        "    hlt",
        "",
    ]
    tail = [
        "    .data",
        "    .p2align 3",
        "cases:",
        "    .quad halt",
    ] + ["    .quad %s" % n for n in c.names] + [
        "cases_end:",
        "    .globl jit_case, jit_cases",
        "    .type jit_case, @object",
        "    .size jit_case, 4",
        "jit_case:",
        "    .long 0",
        "    .type jit_cases, @object",
        "    .size jit_cases, 4",
        "jit_cases:",
        "    .long (cases_end - cases) / 8 - 1",
    ]
    with open(path, "w") as f:
        f.write("\n".join(head + c.text + tail) + "\n")


if __name__ == "__main__":
    write(int(sys.argv[1]), sys.argv[2])
