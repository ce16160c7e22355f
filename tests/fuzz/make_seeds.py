"""Writes the committed seed corpus of the fuzz targets (tests/fuzz/corpus/).

The parameter blocks mirror the Params structs of the *_fuzz.cpp files
(packed, little-endian). Run it again after changing a layout:
    python3 tests/fuzz/make_seeds.py
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

TEXTS = {
    "empty": b"",
    "a_space_b": b"A B",
    "em_dash": "boot   : reached steady state \u2014 animating".encode(),
    "line_feed": b"ab\r\ncd\nef",
    "boot_log": b"compute  sum(i^2, i<1024) = 357389824   [ok]",
    "all_ascii": bytes(range(0x20, 0x7F)),
    "controls": bytes(range(0x00, 0x20)) + b"\x7f",
    "stray_continuation": b"a\x80b\xbfc",
    "truncated_2": b"xy\xc3",
    "truncated_3": b"xy\xe2\x80",
    "truncated_4": b"xy\xf0\x9f\x98",
    "four_byte": "\U0001F600 ok".encode(),
    "overlong_and_high": b"\xc0\xaf\xf8\x88\x80\x80\x80\xff\xfe",
}

# draw_text / type_text: x, y (u32), r, g, b; draw_text takes y mod 385.
TEXT_PARAMS = {
    "origin": (0, 0),
    "boot_log_line": (20, 148),
    "right_edge": (637, 88),
    "last_column": (639, 200),
    "off_screen": (640, 100),
    "huge_x": (0xFFFFFFFF, 384),
    "lowest_row": (0, 384),
    "below_screen": (20, 390),
}

# type_text: x (u32), y (u32), r, g, b; rows below 399 are dropped.
TYPE_PARAMS = dict(TEXT_PARAMS, past_bottom=(20, 395), below_all=(20, 400),
                   huge_y=(20, 0xFFFFFFF8), wrapping_x=(0xFFFFFFF9, 100))

# write_str: width, height, stride, bpp, advance, cursor x, cursor y (u64),
# raw_fields (u8), buffer_len (u32), mode (u8), number (u64).
SCREEN = (640, 400, 640, 4, 7, 4, 24)
CONSOLES = {
    "screen": (SCREEN, 0xFF, 1024000, 0),
    "screen_full": ((640, 400, 640, 4, 7, 4, 366), 0xFF, 1024000, 0),
    "screen_fmt": (SCREEN, 0xFF, 1024000, 1),
    "short_buffer": (SCREEN, 0x7F, 3000, 0),
    "one_byte_pixels": ((64, 60, 64, 1, 7, 4, 24), 0, 3840, 0),
    "two_byte_pixels": ((64, 60, 70, 2, 7, 4, 24), 0, 4000, 0),
    "zero_bpp": ((640, 400, 640, 0, 7, 4, 24), 0, 4096, 0),
    "narrow": ((5, 40, 5, 3, 7, 636, 24), 0, 600, 1),
    "huge_stride": ((640, 400, 2**63, 4, 7, 4, 24), 0x04, 4096, 0),
    "huge_bpp": ((640, 400, 640, 2**62, 7, 4, 24), 0x08, 4096, 0),
    "huge_cursor": ((640, 400, 640, 4, 7, 2**64 - 3, 2**64 - 5), 0x60, 4096, 0),
    "huge_advance": ((640, 400, 640, 4, 2**64 - 1, 4, 24), 0x10, 4096, 0),
    "tiny_height": ((640, 10, 640, 4, 7, 4, 24), 0, 4096, 0),
}


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def text_seeds(target):
    for pname, (x, y) in TEXT_PARAMS.items():
        for tname, text in TEXTS.items():
            write(target, f"{pname}-{tname}", struct.pack("<IIBBB", x, y, 120, 220, 220) + text)


def type_seeds():
    for pname, (x, y) in TYPE_PARAMS.items():
        for tname, text in TEXTS.items():
            write("type_text_fuzz", f"{pname}-{tname}",
                  struct.pack("<IIBBB", x, y, 150, 160, 200) + text)


def console_seeds():
    for cname, (fields, raw, buffer_len, mode) in CONSOLES.items():
        for tname, text in TEXTS.items():
            block = struct.pack("<7QBIBQ", *fields, raw, buffer_len, mode, 357389824)
            write("write_str_fuzz", f"{cname}-{tname}", block + text)
        long_text = b"line\n" * 40 + b"x" * 200
        block = struct.pack("<7QBIBQ", *fields, raw, buffer_len, 0, 0)
        write("write_str_fuzz", f"{cname}-many_lines", block + long_text)


# vm_loader_fuzz: small PVH images (ELF64 x86-64 and ELF32 i386) the way
# linkers lay them out, for the fuzzer to break: notes, loads, and a symbol
# table.
def elf_note(owner, kind, desc, align=4):
    def pad(b):
        return b + bytes(-len(b) % align)
    name = owner.encode() + b"\0"
    return pad(struct.pack("<III", len(name), len(desc), kind) + name) + pad(desc)


# Each class's header, program header, section header and symbol: (format,
# size); the fields in the order the formats take them.
ELF_CLASSES = {
    64: dict(cls=2, machine=62, ehdr=("<HHIQQQIHHHHHH", 64), phdr=("<IIQQQQQQ", 56),
             shdr=("<IIQQQQIIQQ", 64), sym=("<IBBHQQ", 24)),
    32: dict(cls=1, machine=3, ehdr=("<HHIIIIIHHHHHH", 52), phdr=("<IIIIIIII", 32),
             shdr=("<IIIIIIIIII", 40), sym=("<IIIBBH", 16)),
}


def elf_image(segments, symbols=(), bits=64):
    """segments: (type, paddr, data, memsz, align); symbols: (name, vaddr, size)."""
    c = ELF_CLASSES[bits]
    wide = bits == 64
    phdrs, body = [], b""
    offset = c["ehdr"][1] + c["phdr"][1] * len(segments)
    for kind, paddr, data, memsz, align in segments:
        at = offset + len(body)
        fields = ((kind, 5, at, paddr, paddr, len(data), memsz, align) if wide else
                  (kind, at, paddr, paddr, len(data), memsz, 5, align))
        phdrs.append(struct.pack(c["phdr"][0], *fields))
        body += data + bytes(-len(data) % 8)
    shdrs = b""
    shnum = 0
    if symbols:
        strtab = b"\0" + b"".join(n.encode() + b"\0" for n, _, _ in symbols)
        symtab, at = bytes(c["sym"][1]), 1
        for name, value, size in symbols:
            symtab += struct.pack(c["sym"][0], *((at, 0x11, 0, 1, value, size) if wide else
                                                 (at, value, size, 0x11, 0, 1)))
            at += len(name) + 1
        sym_at = offset + len(body)
        str_at = sym_at + len(symtab)
        body += symtab + strtab + bytes(-(len(symtab) + len(strtab)) % 8)
        shdrs = (bytes(c["shdr"][1]) +
                 struct.pack(c["shdr"][0], 0, 2, 0, 0, sym_at, len(symtab), 2, 1, 8, c["sym"][1]) +
                 struct.pack(c["shdr"][0], 0, 3, 0, 0, str_at, len(strtab), 0, 0, 1, 0))
        shnum = 3
    shoff = offset + len(body) if shnum else 0
    header = (b"\x7fELF" + bytes([c["cls"], 1, 1]) + bytes(9) +
              struct.pack(c["ehdr"][0], 2, c["machine"], 1, 0x100000, c["ehdr"][1], shoff, 0,
                          c["ehdr"][1], c["phdr"][1], len(segments), c["shdr"][1], shnum, 0))
    return header + b"".join(phdrs) + body + shdrs


def vm_loader_seeds():
    entry = struct.pack("<I", 0x100000)
    code = bytes([0x0F, 0x0B, 0xF4])
    xen = (4, 0, elf_note("Xen", 18, entry), 0, 4)
    load = (1, 0x100000, code, 0x2000, 0x1000)
    images = {
        "minimal": [xen, load],
        "two_loads": [xen, load, (1, 0x200000, b"data", 0x100, 0x1000)],
        "notes_padded_to_8": [(4, 0, elf_note("GNU", 5, bytes(12), 8) +
                               elf_note("Xen", 18, entry, 8), 0, 8), load],
        "several_notes": [(4, 0, elf_note("Xen", 6, b"lnx\0") + elf_note("Xen", 18, entry), 0, 4),
                          load],
        "empty_load": [xen, load, (1, 0x300000, b"", 0, 0x1000)],
    }
    symbols = [("capture_stop_frame", 0x100004, 4), ("other", 0x100000, 3)]
    for name, segments in images.items():
        write("vm_loader_fuzz", name, elf_image(segments))
    write("vm_loader_fuzz", "with_symbols", elf_image([xen, load], symbols))
    write("vm_loader_fuzz", "elf32_two_loads",
          elf_image(images["two_loads"], bits=32))
    write("vm_loader_fuzz", "elf32_with_symbols", elf_image([xen, load], symbols, bits=32))


# vm_cpu_fuzz: a mode byte (0 64-bit, 1 32-bit compatibility mode), eight
# register seeds, then code.
CPU_SNIPPETS = {
    "alu": "4801d8 4829c8 4821d0 4809f0 4831ff 48f7d8 480fafc3 4883c001 f4",
    "muldiv": "48f7e3 48f7f1 48f7f9 f6f1 66f7f1 f4",
    "shifts": "48d3e0 48c1f805 480fa4d8 07 480fadd8 48d1d0 48d3c8 f4",
    "bits": "480fbcc3 480fbdc3 480fa3d8 480fbbd8 480fc8 0fb6c0 480fbfc0 f4",
    "strings": "fc b910000000 f3a4 f348ab f3a6 f2ae f4",
    "stack_calls": "50 53 e800000000 58 5b c8100000 c9 6a01 9c 9d f4",
    "flags_moves": "0f94c0 0f4cc3 f9 f5 f8 9f 9e 480f44c3 f4",
    "atomics": "f0480fb10b f0480fc10b 4887 03 f04883 0301 f4",
    "ports": "66baf803 b041 ee ec 66bafd03 ec e5e9 e7e9 6c 6e f4",
    "system": "0fa2 0f31 f390 0f20c0 0f20e0 b9800000c0 0f32 0f30 fa fb f4",
    "control": "eb00 7400 7500 e302 e200 ff e0 c3",
    "paging": "0f20d8 0f22d8 0f0138 0f0107 f4",
}


def vm_cpu_seeds():
    for name, code in CPU_SNIPPETS.items():
        body = bytes.fromhex(code.replace(" ", ""))
        for mode in range(2):
            write("vm_cpu_fuzz", f"{name}-{mode}", bytes([mode]) + bytes(range(1, 9)) + body)


if __name__ == "__main__":
    text_seeds("draw_text_fuzz")
    type_seeds()
    console_seeds()
    vm_loader_seeds()
    vm_cpu_seeds()
