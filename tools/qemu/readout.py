"""The frames read-out of the running kernel, decoded from guest memory.

The digits are rendered here from the glyph table in gfx/font_data.cpp with
the kernel's blend (per channel floor((d * (255 - a) + c * a) / 255), A = 255)
in the value colour over the panel fill, so a cell in memory matches exactly
one of ten byte strings, or the plain fill where the number has ended.
"""

import os
import re
import time

from qemu import look
from qemu.layout import FRAMEBUFFER_BASE, SCREEN_STRIDE

GLYPH_WIDTH, GLYPH_HEIGHT = look.glyph_size()
FONT_FIRST = 0x20

FRAMES_ORIGIN = look.point("FRAMES_VALUE_ORIGIN")
VALUE_TEXT_COLOR = look.color("VALUE_TEXT")
PANEL_FILL = look.color("PANEL_FILL")
# 4294967295 is the widest frame number.
MAX_DIGITS = 10


def load_font(source):
    """Code point -> 16 rows of 7 coverage bytes, from the generated table."""
    with open(os.path.join(source, "gfx", "font_data.cpp")) as f:
        text = f.read()
    rows_part = text[text.index("ROWS["):text.index("constexpr GlyphRow R(")]
    rows_part = rows_part[rows_part.index("= {") + 3:]
    rows = [tuple(int(v) for v in m.split(","))
            for m in re.findall(r"\{\s*(\d+(?:\s*,\s*\d+){%d})\s*\}" % (GLYPH_WIDTH - 1),
                                rows_part)]
    glyph_part = text[text.index("constexpr GlyphRow R("):]
    glyphs = re.findall(r"\{\{((?:\s*R\(\d+\),?)+)\s*\}\}", glyph_part)
    font = {}
    for i, g in enumerate(glyphs):
        font[FONT_FIRST + i] = [rows[int(n)] for n in re.findall(r"R\((\d+)\)", g)]
    return font


def blend(d, c, a):
    return (d * (255 - a) + c * a) // 255


def render_cell(glyph, color, fill):
    """The cell's 16 rows as the kernel leaves them: 7 RGBA pixels each."""
    out = []
    for row in glyph:
        line = bytearray()
        for a in row:
            line += bytes(blend(d, c, a) for d, c in zip(fill, color)) + b"\xff"
        out.append(bytes(line))
    return out


class FramesReadout:
    def __init__(self, source):
        font = load_font(source)
        self.digits = [render_cell(font[ord("0") + d], VALUE_TEXT_COLOR, PANEL_FILL)
                       for d in range(10)]
        self.blank = [bytes(PANEL_FILL) + b"\xff"] * GLYPH_WIDTH
        self.blank = [b"".join(self.blank)] * GLYPH_HEIGHT

    @staticmethod
    def band_range():
        """(guest address, length) of the rows that hold the read-out."""
        x, y = FRAMES_ORIGIN
        return FRAMEBUFFER_BASE + y * SCREEN_STRIDE, GLYPH_HEIGHT * SCREEN_STRIDE

    def cell(self, band, k):
        x0 = (FRAMES_ORIGIN[0] + k * GLYPH_WIDTH) * 4
        return [band[r * SCREEN_STRIDE + x0:r * SCREEN_STRIDE + x0 + GLYPH_WIDTH * 4]
                for r in range(GLYPH_HEIGHT)]

    def decode(self, band):
        """The frame number shown in `band` (the 16 rows from band_range), or
        None when the cells are not a clean number (caught between the clear
        and the digits of a frame, or damaged)."""
        value, digits = 0, 0
        for k in range(MAX_DIGITS + 1):
            cell = self.cell(band, k)
            if cell == self.blank:
                break
            if k == MAX_DIGITS:
                return None
            try:
                d = self.digits.index(cell)
            except ValueError:
                return None
            value, digits = value * 10 + d, digits + 1
        return value if digits else None


# A read caught between the band's clear and its digits lets the guest run
# on a little and tries again, this many times.
READ_ATTEMPTS = 40


def frame_now(vm, decoder):
    """(host time, frame shown) of a running harness VM, read with the guest
    paused so that the band cannot change under the read."""
    import time

    addr, n = decoder.band_range()
    for _ in range(READ_ATTEMPTS):
        vm.pause()
        now = time.monotonic()
        value = decoder.decode(vm.read_phys(addr, n))
        vm.resume()
        if value is not None:
            return now, value
        time.sleep(0.01)
    raise RuntimeError("the frames read-out never showed a clean number")
