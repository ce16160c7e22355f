"""The page's protocol (web/protocol.js) as the tests speak it to the
bridge: its words and numbers read from that file, where they are written
once, and a client of the bridge's one WebSocket that decodes what comes."""

import json
import os
import re
import struct

from kit import wsclient

SOURCE = os.environ.get("QUORVEL_SOURCE",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def _read():
    with open(os.path.join(SOURCE, "web", "protocol.js")) as f:
        text = f.read()
    groups = {}
    for name, pairs in re.findall(r"^export const (\w+) = Object\.freeze\(\{([^}]*)\}\);$", text,
                                  re.M):
        groups[name] = dict(re.findall(r'([A-Z_]+): "(\w+)"', pairs))
    numbers = {k: int(v) for k, v in re.findall(r"^export const ([A-Z_]+) = (\d+);$", text, re.M)}
    return groups, numbers


_GROUPS, NUMBERS = _read()
MESSAGE, CONTROL, LOADED, STATUS = (_GROUPS[k] for k in ("Message", "Control", "Loaded", "Status"))
FRAME_HEADER = struct.Struct("<BBHId")
assert FRAME_HEADER.size == NUMBERS["FRAME_HEADER_BYTES"]


def decode(opcode, payload):
    """The message a WebSocket message carries, as a dict with its type;
    a frame's rects as (x, y, w, h) and its packed pixels as bytes."""
    if opcode == wsclient.OP_TEXT:
        return json.loads(payload)
    if payload[0] == NUMBERS["BINARY_SERIAL"]:
        return {"type": MESSAGE["SERIAL"], "bytes": payload[1:]}
    assert payload[0] == NUMBERS["BINARY_FRAME"], payload[:16]
    _, flags, count, frame, instructions = FRAME_HEADER.unpack_from(payload)
    at = FRAME_HEADER.size
    rects = [struct.unpack_from("<4H", payload, at + 8 * i) for i in range(count)]
    return {"type": MESSAGE["FRAME"], "rects": rects, "whole": bool(flags & NUMBERS["FRAME_WHOLE"]),
            "frame": frame - 1 if frame else None,
            "instructions": None if instructions != instructions else instructions,
            "pixels": payload[at + 8 * count:]}


def socket_path(port, **kw):
    """Where the bridge's socket is, as its /status tells the page."""
    status, _, body = wsclient.request(port, "GET", "/status", **kw)
    assert status == 200, status
    return json.loads(body)["socket"]


class Page(wsclient.WebSocket):
    """The bridge's socket as the page uses it."""

    def __init__(self, port, headers=None, **kw):
        super().__init__(port, socket_path(port), headers, **kw)

    def next(self):
        return decode(*self.receive())

    def until(self, kind):
        """The next message of that type; the ones before it are dropped."""
        while (m := self.next())["type"] != kind:
            pass
        return m

    def send_control(self, name, **fields):
        self.send(json.dumps(dict(type=CONTROL[name], **fields)))

    def ask_frame(self):
        """Asks for a frame and returns its answer."""
        self.send_control("FRAME")
        return self.until(MESSAGE["FRAME"])


def apply_frame(image, width, message):
    """Puts a FRAME message's rects into an image of 32-bit pixels (a
    bytearray, width pixels a row), as the page draws them."""
    at, pixels = 0, message["pixels"]
    for x, y, w, h in message["rects"]:
        for row in range(y, y + h):
            start = (row * width + x) * 4
            image[start:start + w * 4] = pixels[at:at + w * 4]
            at += w * 4
    return image
