"""The machine's memory map as the kernel image states it: the absolute
layout_* symbols that boot/layout.S exports from boot/memlayout.h, read from
the image's symbol table, so that no tool restates an address or a size.

    from qemu.layout import FRAMEBUFFER_BASE, SCREEN_BYTES

reads build/kernel.elf (QUORVEL_BUILD) on first use; QUORVEL_IMAGE names
another image."""

import functools
import os

from qemu.elf import Elf
from qemu.paths import build_dir

_SYMBOLS = {
    "FRAMEBUFFER_BASE": "layout_framebuffer_base",
    "BACKDROP_BASE": "layout_backdrop_base",
    "SCREEN_BYTES": "layout_surface_bytes",
    "SCREEN_WIDTH": "layout_screen_width",
    "SCREEN_HEIGHT": "layout_screen_height",
    "SCREEN_STRIDE": "layout_screen_stride",
    "STACK_TOP": "layout_stack_top",
    "IMAGE_BASE": "layout_image_base",
    "KERNEL_ENTRY": "layout_kernel_entry",
    "PAGE_TABLES_START": "layout_page_tables",
    "PAGE_TABLES_END": "layout_page_tables_end",
}


def image_path():
    return os.environ.get("QUORVEL_IMAGE") or os.path.join(build_dir(), "kernel.elf")


@functools.lru_cache(maxsize=None)
def _values(path):
    if not os.path.exists(path):
        raise ImportError("the memory map is read from the kernel image, and %s is not built "
                          "(make image)" % path)
    elf = Elf.load(path)
    return {name: elf.address(symbol) for name, symbol in _SYMBOLS.items()}


def __getattr__(name):
    if name == "PAGE_TABLES":
        values = _values(image_path())
        return values["PAGE_TABLES_START"], values["PAGE_TABLES_END"]
    if name in _SYMBOLS:
        return _values(image_path())[name]
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def memory_needed(path):
    """Bytes of guest RAM that the fixed map of the image at `path` reaches:
    the end of its highest region (the surfaces lie above the stack and the
    image). The kernel reads no memory map, so a smaller machine loses those
    writes in silence."""
    v = _values(path)
    return max(v["FRAMEBUFFER_BASE"] + v["SCREEN_BYTES"], v["BACKDROP_BASE"] + v["SCREEN_BYTES"],
               v["STACK_TOP"])
