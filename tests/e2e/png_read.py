"""Decodes the golden images (8-bit RGBA, non-interlaced PNG) to raw bytes
R, G, B, A row by row, with the standard library alone."""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
COLOR_RGBA = 6
BYTES_PER_PIXEL = 4


class PngError(Exception):
    pass


def _chunks(data):
    pos = len(SIGNATURE)
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(kind, row, prior):
    bpp = BYTES_PER_PIXEL
    out = bytearray(row)
    for i in range(len(out)):
        a = out[i - bpp] if i >= bpp else 0
        b = prior[i]
        c = prior[i - bpp] if i >= bpp else 0
        if kind == 1:
            out[i] = (out[i] + a) & 0xFF
        elif kind == 2:
            out[i] = (out[i] + b) & 0xFF
        elif kind == 3:
            out[i] = (out[i] + (a + b) // 2) & 0xFF
        elif kind == 4:
            out[i] = (out[i] + _paeth(a, b, c)) & 0xFF
        elif kind != 0:
            raise PngError("unknown filter %d" % kind)
    return out


def read_rgba(path):
    """(width, height, bytes) of an 8-bit RGBA PNG file."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(SIGNATURE):
        raise PngError("%s is not a PNG file" % path)
    header, idat = None, b""
    for kind, body in _chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    if header is None:
        raise PngError("%s has no IHDR" % path)
    width, height, depth, color, _, _, interlace = header
    if depth != 8 or color != COLOR_RGBA or interlace != 0:
        raise PngError("%s: only 8-bit RGBA, non-interlaced" % path)
    raw = zlib.decompress(idat)
    stride = width * BYTES_PER_PIXEL
    out, prior = bytearray(), bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        prior = _unfilter(raw[start], raw[start + 1:start + 1 + stride], prior)
        out += prior
    return width, height, bytes(out)
