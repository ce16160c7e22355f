"""Boots the real image under QEMU (TCG) and stops it where the boot screen
is finished: at run_animation. There the backdrop in guest memory must equal the visible surface, and both
must equal the host rendering of the boot screen (the golden image) byte for
byte; a few pixels are checked by value as well."""

import os

from bridge.pngio import decode_png
from qemu.checks import first_difference
from qemu.elf import Elf
from qemu.harness import SCREEN_WIDTH, Qemu, free_tcp_port
from qemu.transcript import BOOT_LOG
from testenv import expect_none

BOOT_SCREEN_TIMEOUT_S = 180

BRACKET = (96, 200, 214)
STAR_CORE = (200, 212, 240)


def background(x, y):
    """The background field, straight from its definition."""
    t = 255 * y // 399
    r, g, b = 6 + 22 * t // 255, 6 + 12 * t // 255, 9 + 58 * t // 255
    if x % 40 == 0 or y % 40 == 0:
        r, g, b = r + 4, g + 7, b + 12
    d2 = (x - 190) ** 2 + (y - 258) ** 2
    if d2 < 80000:
        level = (80000 - d2) // 1300
        r, g, b = r + 30 * level // 61, g + 16 * level // 61, b + 52 * level // 61
    if y % 2 == 0:
        r, g, b = 88 * r // 100, 88 * g // 100, 88 * b // 100
    v = min(46, ((x - 320) ** 2 + (y - 200) ** 2) // 4200)
    return tuple(min(255, c * (256 - v) // 256) for c in (r, g, b))


def blend(dst, color, a):
    return tuple((d * (255 - a) + c * a) // 255 for d, c in zip(dst, color))


SPOT_CHECKS = [
    ((1, 1), (5, 5, 7), "background off the grid"),
    ((190, 258), (43, 24, 84), "glow centre"),
    ((639, 399), (24, 15, 58), "bottom-right corner of the field"),
    ((531, 152), blend(background(531, 152), STAR_CORE, 101), "first star, big"),
    ((253, 11), blend(background(253, 11), STAR_CORE, 69), "second star, small"),
    ((25, 12), (56, 225, 214), "emblem outline, top row"),
    ((44, 54), (245, 185, 66), "emblem drop"),
    ((360, 196), (60, 64, 96), "panel border"),
    ((488, 232), (16, 16, 30), "frame read-out still empty"),
    ((376, 333), (38, 44, 66), "trace baseline"),
    ((29, 372), (56, 225, 214), "level box L0"),
    ((107, 372), background(107, 372), "gap between level boxes"),
    ((9, 9), BRACKET, "top-left bracket"),
    ((630, 390), BRACKET, "bottom-right bracket"),
    ((11, 11), background(11, 11), "inside the bracket"),
]

def pixel(surface, x, y):
    i = (y * SCREEN_WIDTH + x) * 4
    return tuple(surface[i:i + 4])




def finished_boot_screen(image):
    """Visible surface, backdrop and serial log where the boot screen is done."""
    elf = Elf.load(image)
    with Qemu(image, gdb_port=free_tcp_port(), stop_at_start=True) as vm:
        vm.gdb().run_to(elf.address("run_animation"), BOOT_SCREEN_TIMEOUT_S)
        return bytes(vm.screen()), bytes(vm.backdrop()), vm.serial()


def test_boot_screen(qemu, kernel_image, source):
    with open(os.path.join(source, "tests", "golden", "boot_screen.png"), "rb") as f:
        _, _, golden = decode_png(f.read())
    screen, backdrop, log = finished_boot_screen(kernel_image)
    failures = []
    if log != BOOT_LOG:
        failures.append("serial log %r, want the boot log alone" % log[-80:])
    if backdrop != screen:
        failures.append("backdrop differs from the screen at %s"
                        % first_difference(backdrop, screen))
    if screen != golden:
        failures.append("screen differs from the host rendering at %s"
                        % first_difference(screen, golden))
    for (x, y), want, what in SPOT_CHECKS:
        got = pixel(screen, x, y)
        if got != want + (255,):
            failures.append("%s at (%d, %d): %s, want %s" % (what, x, y, got, want))
    expect_none(failures)
