"""The soak checker itself (tests/kit/soak.py, tools/qemu/readout.py), on
synthetic guest memory and serial logs: it must pass the changes the running
kernel legitimately makes and catch every other one."""

import os
import random

import pytest

from qemu.pngio import decode_png
from qemu import readout
from kit import soak
from kit.checks import first_difference
from kit.oracle import FrameOracle
from qemu.transcript import STEADY_STATE_ROW, TRANSCRIPT

RAM_BYTES = soak.BACKDROP_BASE + soak.SCREEN_BYTES
IMAGE = (0x100000, 0x104000)  # code and constants
WRITABLE = (0x105000, 0x10E0B8)  # .data and .bss
PD_ENTRY = 0x12100  # the page-directory entry of the framebuffer's 2 MiB page


class FakeVm:
    def __init__(self, ram):
        self.ram = ram

    def read_phys(self, addr, size):
        return bytes(self.ram[addr:addr + size])


def checker(entry):
    e = soak.Endurance.__new__(soak.Endurance)
    e.memory, e.image_end = RAM_BYTES, WRITABLE[1]
    e.text, e.writable = [IMAGE], [WRITABLE]
    e.samples = e.bytes_compared = 0
    e.stack_low = soak.STACK_TOP
    e.entry = bytes(entry)
    e.backdrop = e.entry[soak.BACKDROP_BASE:soak.BACKDROP_BASE + soak.SCREEN_BYTES]
    return e


def memory_cases(entry):
    """(what, changes to make, whether the checker must pass)."""
    deep = soak.STACK_TOP - soak.STACK_BOUND - 16
    return [
        ("unchanged memory passes", [], True),
        ("a stray byte in free RAM is caught", [(0x700123, 1)], False),
        ("a byte of the image's code is caught", [(IMAGE[0] + 0x40, entry[IMAGE[0] + 0x40] ^ 0xFF)],
         False),
        ("a byte below the image is caught", [(0x9000, 7)], False),
        ("a byte of the writable segment is caught", [(WRITABLE[0] + 8, 9)], False),
        ("a byte of the writable segment's zero tail is caught", [(WRITABLE[1] - 1, 1)], False),
        ("the stack may be used", [(soak.STACK_TOP - 0x800, 5)], True),
        ("a stack past its bound is caught", [(deep, 5)], False),
        ("the visible surface may change", [(soak.FRAMEBUFFER_BASE + 4, 0x80)], True),
        ("a backdrop byte is caught", [(soak.BACKDROP_BASE + 1000, 0x11)], False),
        ("accessed and dirty bits of a page entry pass",
         [(PD_ENTRY, entry[PD_ENTRY] | 0x60)], True),
        ("any other bit of a page entry is caught", [(PD_ENTRY + 2, entry[PD_ENTRY + 2] ^ 1)],
         False),
    ]


def entry_memory():
    entry = bytearray(RAM_BYTES)
    # Code bytes of a fixed seed: a failure reproduces.
    entry[IMAGE[0]:IMAGE[1]] = random.Random(1).randbytes(IMAGE[1] - IMAGE[0])
    for i in range(512):  # 2 MiB pages, present | writable | large
        entry[0x12000 + 8 * i:0x12000 + 8 * i + 4] = (i << 21 | 0x83).to_bytes(4, "little")
    return entry


ENTRY = entry_memory()


@pytest.mark.parametrize("what, changes, should_pass", memory_cases(ENTRY),
                         ids=[c[0] for c in memory_cases(ENTRY)])
def test_memory(what, changes, should_pass):
    now = bytearray(ENTRY)
    for addr, value in changes:
        now[addr] = value
    e = checker(ENTRY)
    e.vm = FakeVm(now)
    try:
        e.check_memory()
        passed = True
    except soak.SoakFailure:
        passed = False
    assert passed == should_pass


def test_every_byte_but_the_holes_is_compared():
    e = checker(ENTRY)
    e.vm = FakeVm(bytearray(ENTRY))
    e.check_memory()
    assert e.bytes_compared == RAM_BYTES - soak.SCREEN_BYTES


def transcript_cases():
    good = TRANSCRIPT
    second_logo_row = good.split(b"\r\n")[2] + b"\r\n"
    return [
        ("the twelve rows pass", good, True),
        ("a byte after row 12 is caught", good + b"x", False),
        ("row 12 twice is caught", good + STEADY_STATE_ROW, False),
        ("a missing row 12 is caught", good[:-len(STEADY_STATE_ROW)], False),
        ("an ASCII hyphen for the em dash is caught",
         good.replace("\u2014".encode(), b"-"), False),
        ("a logo of two rows is caught", good.replace(second_logo_row, b""), False),
        ("a log without its opening CR LF is caught", good[2:], False),
        ("a changed box-drawing character is caught", good.replace("\u256e".encode(),
                                                                   "\u2510".encode(), 1), False),
    ]


@pytest.mark.parametrize("what, serial, should_pass", transcript_cases(),
                         ids=[c[0] for c in transcript_cases()])
def test_transcript(what, serial, should_pass):
    try:
        soak.check_transcript(serial)
        passed = True
    except soak.SoakFailure:
        passed = False
    assert passed == should_pass


def band_with(r, cells):
    """The read-out rows with the given cells (rendered rows) from the left."""
    band = bytearray(readout.GLYPH_HEIGHT * readout.SCREEN_STRIDE)
    cells = cells + [r.blank] * (17 - len(cells))
    for k, cell in enumerate(cells):
        x0 = (readout.FRAMES_ORIGIN[0] + k * readout.GLYPH_WIDTH) * 4
        for row in range(readout.GLYPH_HEIGHT):
            at = row * readout.SCREEN_STRIDE + x0
            band[at:at + readout.GLYPH_WIDTH * 4] = cell[row]
    return bytes(band)


@pytest.fixture(scope="module")
def frames_readout(source):
    return readout.FramesReadout(source)


def number(r, value):
    return band_with(r, [r.digits[int(d)] for d in str(value)])


def test_readout_decodes(frames_readout):
    r = frames_readout
    assert len({tuple(d) for d in r.digits}) == 10, "the ten digit cells are not all different"
    for value in (0, 7, 1234567890, 4294967295):
        assert r.decode(number(r, value)) == value
    assert r.decode(band_with(r, [])) is None, "a cleared band (caught mid-frame) is a number"
    damaged = [list(r.digits[4])]
    damaged[0][8] = bytes([damaged[0][8][0] ^ 1]) + damaged[0][8][1:]
    assert r.decode(band_with(r, damaged)) is None, "a damaged cell is a number"
    assert r.decode(band_with(r, [r.digits[1]] * 11)) is None, "eleven digits are a number"


# Frames with golden images, out of order: the oracle starts again for an
# earlier one.
ORACLE_FRAMES = ("boot", 102, 1, 1680, 697)


def test_oracle_renders_the_golden_frames(build, source):
    with FrameOracle(build) as oracle:
        for frame in ORACLE_FRAMES:
            got = oracle.boot_screen() if frame == "boot" else oracle.frame(frame)
            name = "boot_screen.png" if frame == "boot" else "frame_%d.png" % frame
            with open(os.path.join(source, "tests", "golden", name), "rb") as f:
                _, _, want = decode_png(f.read())
            assert got == want, "oracle's %s differs at %s" % (name, first_difference(got, want))
