"""The colours and positions of the look that the tools need, as the kernel's
headers define them: look.json, which tools/look/look_export writes beside
the image whenever it builds it (build/kernel.elf, or QUORVEL_IMAGE)."""

import functools
import json
import os

from qemu import layout


def look_path():
    return os.path.join(os.path.dirname(layout.image_path()), "look.json")


@functools.lru_cache(maxsize=None)
def _look(path):
    if not os.path.exists(path):
        raise ImportError("%s is written with the image, and is not there (make image)" % path)
    with open(path) as f:
        return json.load(f)


def color(name):
    return tuple(_look(look_path())["colors"][name])


def point(name):
    return tuple(_look(look_path())["points"][name])


def rect(name):
    """(x, y, width, height)."""
    return tuple(_look(look_path())["rects"][name])


def glyph_size():
    g = _look(look_path())["glyph"]
    return g["width"], g["height"]
