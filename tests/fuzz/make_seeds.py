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


if __name__ == "__main__":
    text_seeds("draw_text_fuzz")
    type_seeds()
    console_seeds()
