"""Small pieces shared by the image and boot tests."""

from qemu.harness import SCREEN_WIDTH


class Report:
    """Collects failed expectations, so that one run reports all of them."""

    def __init__(self):
        self.failures = []

    def expect(self, ok, message):
        if not ok:
            self.failures.append(message)
        return ok


def pixel(surface, x, y):
    """(R, G, B, A) of pixel (x, y) of a surface's bytes."""
    i = (y * SCREEN_WIDTH + x) * 4
    return tuple(surface[i:i + 4])


def opaque(surface):
    """A surface's bytes with every A byte 255, as a canvas reads them back."""
    pixels = bytearray(surface)
    pixels[3::4] = b"\xff" * (len(pixels) // 4)
    return bytes(pixels)


def first_difference(got, want):
    """The first pixel where two surfaces differ, as text; None when equal."""
    for i in range(0, len(want), 4):
        if got[i:i + 4] != want[i:i + 4]:
            p = i // 4
            return "(%d, %d): %s, expected %s" % (p % SCREEN_WIDTH, p // SCREEN_WIDTH,
                                                tuple(got[i:i + 4]), tuple(want[i:i + 4]))
    if len(got) != len(want):
        return "lengths %d and %d" % (len(got), len(want))
    return None
