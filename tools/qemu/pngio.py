"""PNG of an RGBA screen, with nothing but zlib: write for `make screenshot`
straight from guest memory, read for the tests (RGBA, or RGB as browsers'
screenshots are)."""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
RGBA = 4


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def encode_png(rgba, width, height):
    row = width * RGBA
    raw = b"".join(b"\0" + rgba[y * row:(y + 1) * row] for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (SIGNATURE + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(raw, 6))
            + _chunk(b"IEND", b""))


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def _unfilter(kind, line, prev, bpp):
    if kind == 0:
        return bytearray(line)
    out = bytearray(line)
    for i in range(len(out)):
        a = out[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        add = (0, a, b, (a + b) // 2, _paeth(a, b, c))[kind]
        out[i] = (out[i] + add) & 0xFF
    return out


# PNG colour type -> bytes per pixel, for the 8-bit types read here.
COLOUR_BYTES = {6: RGBA, 2: 3}


def decode_png(data):
    """(width, height, RGBA bytes) of an 8-bit RGBA or RGB, non-interlaced
    PNG; RGB comes back with alpha 255."""
    if data[:8] != SIGNATURE:
        raise ValueError("not a PNG")
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0] != zlib.crc32(kind + body):
            raise ValueError("bad CRC in %r" % kind)
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in COLOUR_BYTES or interlace != 0:
                raise ValueError("only 8-bit RGBA or RGB without interlace")
            bpp = COLOUR_BYTES[colour]
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, row = zlib.decompress(idat), width * bpp
    prev, out = bytearray(row), bytearray()
    for y in range(height):
        start = y * (row + 1)
        prev = _unfilter(raw[start], raw[start + 1:start + 1 + row], prev, bpp)
        if bpp == RGBA:
            out += prev
        else:
            pixels = bytearray(width * RGBA)
            for k in range(3):
                pixels[k::RGBA] = prev[k::3]
            pixels[3::RGBA] = b"\xff" * width
            out += pixels
    return width, height, bytes(out)
