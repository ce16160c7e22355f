"""Boots the real image under QEMU (TCG) and stops it where the boot screen
is finished: at run_animation. There the backdrop in guest memory must equal the visible surface, and both
must equal the host rendering of the boot screen (the golden image) byte for
byte; a few pixels are checked against the colours the look names as well."""

import os

from qemu.pngio import decode_png
from kit.checks import first_difference, pixel
from qemu.elf import Elf
from qemu import look
from qemu.harness import ANY_PORT, Qemu
from qemu.layout import SCREEN_HEIGHT, SCREEN_WIDTH
from qemu.transcript import BOOT_LOG
from testenv import expect_none

BOOT_SCREEN_TIMEOUT_S = 180


def spot_checks():
    """Pixels whose colour the look names, with what they are: a wrong one
    says which part of the screen went wrong where the golden comparison
    only gives the first difference."""
    panel, baseline = look.rect("PANEL"), look.rect("TRACE_BASELINE")
    frames = look.point("FRAMES_VALUE_ORIGIN")
    bracket = look.rect("BRACKET_TOP_LEFT")
    far = (SCREEN_WIDTH - 1 - bracket[0], SCREEN_HEIGHT - 1 - bracket[1])
    return [
        (panel[:2], "PANEL_BORDER", "panel border, top-left corner"),
        ((panel[0] + 1, panel[1] + 1), "PANEL_FILL", "panel fill"),
        (frames, "PANEL_FILL", "frame read-out still empty"),
        (baseline[:2], "TRACE_BASELINE_FILL", "trace baseline"),
        (bracket[:2], "BRACKET", "top-left bracket"),
        (far, "BRACKET", "bottom-right bracket"),
    ]


def finished_boot_screen(image):
    """Visible surface, backdrop and serial log where the boot screen is done."""
    elf = Elf.load(image)
    with Qemu(image, gdb_port=ANY_PORT, stop_at_start=True) as vm:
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
    for (x, y), name, what in spot_checks():
        got = pixel(screen, x, y)
        want = look.color(name)
        if got != want + (255,):
            failures.append("%s at (%d, %d): %s, want %s" % (what, x, y, got, want))
    expect_none(failures)
