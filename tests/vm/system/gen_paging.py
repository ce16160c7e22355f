#!/usr/bin/env python3
"""Writes a paging image's assembler from a seed: a run of page-table edits,
TLB flushes and loads and stores through 4 KiB, 2 MiB and 1 GiB pages,
mixed, in a window of the linear space, some across the boundary of two
pages (of the same size or not). Every load it makes has one value
the architecture defines: the generator keeps, for each probed page, the
translations the processor may still hold from before an edit, and only
reads a page none of which differs from the tables (after an invlpg that
covers each of them, a CR3 write or a CR4 write that toggles PGE). Each load
is compared in the image with that value; the first that differs writes its
number to `failed` and "paging: FAIL" to COM1, otherwise "paging: ok".

  gen_paging.py SEED STEPS OUT.S
"""
import random
import sys

WINDOW = 0x40000000        # PDPT[1]: a PD, or a 1 GiB page at physical 0
ALIAS = 0x80000000         # PDPT[2]: a 1 GiB page at physical 0, never edited
FRAMES = 0x1000000         # the 2 MiB frames the window maps, from 16 MiB
FRAME_COUNT = 8
PML4, PML4_OTHER, PDPT = 0x10000, 0x30000, 0x11000  # pvh_image.h's, and a copy
PD_W = 0x20000
PT_BASE = 0x21000          # a page table for each probed region
# Probed 2 MiB regions of the window, from FRAMES up: two of them 128 MiB
# above two others, where a small cache of large pages indexed by the
# address's low bits would keep one entry for both.
REGIONS = [0, 1, 2, 3, 64, 65]
PAGES = [0, 1, 2, 5, 511]  # probed 4 KiB pages of a region
OFFSET = 0x18              # the probed qword in a page
# Probed pages that follow one another in the linear space, for qwords
# across their boundary (from END - 4 of the first): within a region, and
# from a region's last page into the next region's first.
END = 0x1000
PAIRS = ([((r, a), (r, a + 1)) for r in REGIONS for a in (0, 1)] +
         [((r, 511), (r + 1, 0)) for r in REGIONS if r + 1 in REGIONS])
P, RW, PS = 1, 2, 0x80
SMALL, LARGE, HUGE = 1 << 12, 1 << 21, 1 << 30


def tag(pa):
    """What a probed qword holds until the image stores into it."""
    return 0xA5 << 56 | pa


def probe(r, j):
    return WINDOW + FRAMES + r * LARGE + j * SMALL + OFFSET


class Model:
    """The tables as written, physical memory as probed, and for each probe
    the ranges of stale translations the TLB may still hold."""

    def __init__(self):
        self.huge = False                       # PDPT[1] is a 1 GiB page
        self.pde = {r: None for r in REGIONS}   # None, ("large", frame), "table"
        self.pte = {(r, j): None for r in REGIONS for j in PAGES}  # None or (frame, page)
        self.mem = {}
        self.stale = {(r, j): [] for r in REGIONS for j in PAGES}

    def translate(self, r, j):
        """(physical address, leaf range start, leaf size) or None."""
        lin = probe(r, j)
        if self.huge:
            # The 1 GiB page maps the window onto physical memory from 0:
            # the regions above the frames would read past the end of RAM.
            if r >= FRAME_COUNT:
                return None
            return (lin - WINDOW, WINDOW, HUGE)
        pde = self.pde[r]
        if pde is None:
            return None
        if pde != "table":
            return (FRAMES + pde[1] * LARGE + j * SMALL + OFFSET, lin & ~(LARGE - 1), LARGE)
        pte = self.pte[(r, j)]
        if pte is None:
            return None
        return (FRAMES + pte[0] * LARGE + pte[1] * SMALL + OFFSET, lin & ~(SMALL - 1), SMALL)

    def edit(self, change):
        before = {k: self.translate(*k) for k in self.stale}
        change()
        for k, old in before.items():
            if old is not None and old != self.translate(*k):
                self.stale[k].append((old[1], old[2]))

    def invlpg(self, lin):
        for k, ranges in self.stale.items():
            self.stale[k] = [(lo, n) for lo, n in ranges if not lo <= lin < lo + n]

    def flush_all(self):
        for k in self.stale:
            self.stale[k] = []

    def page(self, k):
        """The physical page a probed page maps to now."""
        return self.translate(*k)[0] - OFFSET

    def readable(self, k):
        return self.translate(*k) is not None and not self.stale[k]

    def value(self, pa):
        return self.mem.get(pa, tag(pa))


def generate(seed, steps):
    rng = random.Random(seed)
    m = Model()
    out = []
    emit = out.append
    checks = 0

    def entry(addr, value, why):
        emit("    mov rax, %#x  /* %s */" % (value, why))
        emit("    mov [%#x], rax" % addr)

    def set_pde(r, v):
        def change():
            m.pde[r] = v
        m.edit(change)
        pd_index = (FRAMES >> 21) + r
        if v is None:
            entry(PD_W + 8 * pd_index, 0, "region %d absent" % r)
        elif v == "table":
            entry(PD_W + 8 * pd_index, PT_BASE + REGIONS.index(r) * SMALL | P | RW,
                  "region %d by 4 KiB pages" % r)
        else:
            entry(PD_W + 8 * pd_index, FRAMES + v[1] * LARGE | P | RW | PS,
                  "region %d: 2 MiB frame %d" % (r, v[1]))

    def set_pte(r, j, v):
        def change():
            m.pte[(r, j)] = v
        m.edit(change)
        at = PT_BASE + REGIONS.index(r) * SMALL + 8 * j
        if v is None:
            entry(at, 0, "region %d page %d absent" % (r, j))
        else:
            entry(at, FRAMES + v[0] * LARGE + v[1] * SMALL | P | RW,
                  "region %d page %d: frame %d page %d" % (r, j, v[0], v[1]))

    def set_huge(on):
        def change():
            m.huge = on
        m.edit(change)
        entry(PDPT + 8, (0 | P | RW | PS) if on else (PD_W | P | RW),
              "the window: one 1 GiB page" if on else "the window: a page directory")

    def check(want):
        """RAX must be want; ECX names the check when it is not."""
        nonlocal checks
        checks += 1
        emit("    mov rdx, %#x" % want)
        emit("    mov ecx, %d" % checks)
        emit("    cmp rax, rdx")
        emit("    jne fail")

    def load(k):
        emit("    mov rax, [%#x]  /* region %d page %d */" % (probe(*k), k[0], k[1]))
        check(m.value(m.translate(*k)[0]))

    def across(first):
        return probe(*first) - OFFSET + END - 4

    def load_across(first, second):
        low, high = m.page(first) + END - 8, m.page(second)
        emit("    mov rax, [%#x]  /* across region %d page %d and region %d page %d */"
             % ((across(first),) + first + second))
        check(m.value(low) >> 32 | (m.value(high) & 0xFFFFFFFF) << 32)

    def store_across(first, second):
        low, high = m.page(first) + END - 8, m.page(second)
        v = rng.getrandbits(64)
        m.mem[low] = (m.value(low) & 0xFFFFFFFF) | (v & 0xFFFFFFFF) << 32
        m.mem[high] = (m.value(high) & ~0xFFFFFFFF) | v >> 32
        emit("    mov rax, %#x" % v)
        emit("    mov [%#x], rax  /* across region %d page %d and region %d page %d */"
             % ((across(first),) + first + second))

    def store(k):
        pa = m.translate(*k)[0]
        v = rng.getrandbits(64)
        m.mem[pa] = v
        emit("    mov rax, %#x" % v)
        emit("    mov [%#x], rax  /* region %d page %d */" % (probe(*k), k[0], k[1]))

    def flush(kind, k=None):
        if kind == "invlpg":
            lin = probe(*k) + rng.choice([0, 8, -OFFSET, SMALL - OFFSET - 1])
            m.invlpg(lin)
            emit("    invlpg [%#x]" % lin)
        elif kind == "cr3 same":
            m.flush_all()
            emit("    mov rax, cr3")
            emit("    mov cr3, rax")
        elif kind == "cr3 other":
            m.flush_all()
            emit("    mov rax, cr3")
            emit("    xor eax, %#x" % (PML4 ^ PML4_OTHER))
            emit("    mov cr3, rax")
        else:
            m.flush_all()
            emit("    mov rax, cr4")
            emit("    xor eax, 0x80  /* PGE */")
            emit("    mov cr4, rax")

    def frame():
        return rng.randrange(FRAME_COUNT)

    keys = list(m.stale)
    # Every region starts mapped: by 2 MiB pages or by 4 KiB ones.
    for r in REGIONS:
        if rng.random() < 0.5:
            set_pde(r, ("large", frame()))
        else:
            for j in PAGES:
                set_pte(r, j, (frame(), rng.choice(PAGES)))
            set_pde(r, "table")
    flush("cr3 same")

    # First the patterns a TLB gets wrong, each on random frames: a 2 MiB
    # page read in two 4 KiB pages, remapped and dropped by an invlpg of one
    # of them, with and without a 2 MiB page 128 MiB away read in between;
    # the same under a 1 GiB page; an edit seen after a CR3 reload with the
    # value CR3 holds.
    for between in (False, True):
        set_pde(0, ("large", frame()))
        set_pde(64, ("large", frame()))
        flush("cr3 same")
        load((0, 0))
        load((0, 5))
        if between:
            load((64, 1))
        set_pde(0, ("large", (m.pde[0][1] + 1) % FRAME_COUNT))
        m.invlpg(probe(0, 0))
        emit("    invlpg [%#x]" % probe(0, 0))
        load((0, 5))
    set_huge(True)
    flush("cr4")
    load((1, 0))
    load((2, 511))
    load((3, 2))
    set_huge(False)
    m.invlpg(probe(1, 0))
    emit("    invlpg [%#x]" % probe(1, 0))
    for k in ((2, 511), (3, 2)):
        if m.readable(k):
            load(k)
    set_pde(3, "table")
    set_pte(3, 2, (frame(), 1))
    flush("cr3 same")
    load((3, 2))
    set_pte(3, 2, (m.pte[(3, 2)][0] ^ 1, 2))
    flush("cr3 same")
    load((3, 2))

    for _ in range(steps):
        what = rng.random()
        # Reads and writes of what is defined, mostly in the regions last
        # touched, so that edits are followed by flushes and by reads of
        # pages the TLB holds.
        if what < 0.35:
            ready = [k for k in keys if m.readable(k)]
            if ready:
                k = rng.choice(ready)
                load(k) if rng.random() < 0.8 else store(k)
        elif what < 0.45:
            ready = [p for p in PAIRS if m.readable(p[0]) and m.readable(p[1])]
            if ready:
                pair = rng.choice(ready)
                load_across(*pair) if rng.random() < 0.7 else store_across(*pair)
        elif what < 0.70:
            r = rng.choice(REGIONS)
            pick = rng.random()
            if pick < 0.35:
                set_pde(r, ("large", frame()))
            elif pick < 0.5:
                set_pde(r, None)
            elif pick < 0.65 and m.pde[r] != "table":
                set_pde(r, "table")
            else:
                j = rng.choice(PAGES)
                set_pte(r, j, None if rng.random() < 0.15 else (frame(), rng.choice(PAGES)))
        elif what < 0.73:
            set_huge(not m.huge)
        else:
            stale = [k for k in keys if m.stale[k]]
            pick = rng.random()
            if stale and pick < 0.8:
                flush("invlpg", rng.choice(stale))
            else:
                flush(rng.choice(["cr3 same", "cr3 other", "cr4"]))
    return out, m


def write(seed, steps, path):
    body, m = generate(seed, steps)
    tags = sorted({FRAMES + f * LARGE + p * SMALL + at
                   for f in range(FRAME_COUNT) for p in PAGES for at in (0, OFFSET, END - 8)})
    lines = [
        "/* Generated by gen_paging.py, seed %d: paging edits, flushes and" % seed,
        " * the loads they define. */",
        "#define LONG_MODE",
        '#include "pvh_image.h"',
        "    .intel_syntax noprefix",
        "    /* The window's tables, the alias of physical memory, the other",
        "     * PML4 (the same tables) and a tag in every probed qword. */",
        "    mov qword ptr [%#x], %#x" % (PDPT + 8, PD_W | P | RW),
        "    mov qword ptr [%#x], %#x" % (PDPT + 16, 0 | P | RW | PS),
        "    mov qword ptr [%#x], %#x" % (PML4_OTHER, PDPT | P | RW),
        "    mov rax, cr3",
        "    mov cr3, rax",
        "    mov rbx, %#x" % ALIAS,
    ]
    for pa in tags:
        lines.append("    mov rax, %#x" % tag(pa))
        lines.append("    mov [rbx + %#x], rax" % pa)
    lines += body
    lines += [
        "    lea rsi, [rip + ok_text]",
        "    jmp report",
        "fail:",
        "    mov [rip + failed], ecx",
        "    lea rsi, [rip + fail_text]",
        "report:",
        "    mov dx, 0x3f8",
        "1:  lodsb",
        "    test al, al",
        "    jz 2f",
        "    out dx, al",
        "    jmp 1b",
        "2:  cli",
        "    .globl system_done",
        "system_done:",
        "    hlt",
        "    .data",
        "ok_text: .asciz \"paging: ok\\n\"",
        "fail_text: .asciz \"paging: FAIL\\n\"",
        "    .p2align 2",
        "    .globl failed",
        "    .type failed, @object",
        "    .size failed, 4",
        "failed: .long 0",
    ]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    write(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3])
