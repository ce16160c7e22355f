"""The page's protocol (web/protocol.js) as the tests speak it to the
bridge: its words, numbers and binary layouts read from that file, where
they are written once, and a client of the bridge's one WebSocket that
decodes what comes."""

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


# The struct code of each DataView type a binary layout names.
_DATAVIEW = {"Uint8": "B", "Int8": "b", "Uint16": "H", "Int16": "h", "Uint32": "I", "Int32": "i",
             "Float32": "f", "Float64": "d"}


class Layout:
    """A binary layout of web/protocol.js: its fields in their order, each
    of the DataView type it names, little-endian and without gaps."""

    def __init__(self, fields):
        self.names = list(fields)
        self.struct = struct.Struct("<" + "".join(_DATAVIEW[t] for t in fields.values()))

    def read(self, payload, at=0):
        return dict(zip(self.names, self.struct.unpack_from(payload, at)))


_GROUPS, NUMBERS = _read()
MESSAGE, CONTROL, LOADED, STATUS, BRIDGE_STATUS, SERIAL, NOTICE, FRAME = (
    _GROUPS[k] for k in ("Message", "Control", "Loaded", "Status", "BridgeStatus", "Serial", "Notice",
                         "Frame"))
FRAME_HEADER, FRAME_RECT = Layout(_GROUPS["FrameHeader"]), Layout(_GROUPS["FrameRect"])


def decode(opcode, payload):
    """The message a WebSocket message carries, as a dict with its type;
    a frame's rects as (x, y, w, h) and, for the page's buffer, its packed
    pixels as bytes under "pixels"."""
    if opcode == wsclient.OP_TEXT:
        return json.loads(payload)
    if payload[0] == NUMBERS["BINARY_SERIAL"]:
        return {"type": MESSAGE["SERIAL"], SERIAL["BYTES"]: payload[1:]}
    head = FRAME_HEADER.read(payload)
    assert head["KIND"] == NUMBERS["BINARY_FRAME"], payload[:FRAME_HEADER.struct.size]
    at = FRAME_HEADER.struct.size
    rects = []
    for _ in range(head["COUNT"]):
        rect = FRAME_RECT.read(payload, at)
        rects.append((rect["X"], rect["Y"], rect["W"], rect["H"]))
        at += FRAME_RECT.struct.size
    instructions = head["INSTRUCTIONS"]
    return {"type": MESSAGE["FRAME"], FRAME["RECTS"]: rects,
            FRAME["WHOLE"]: bool(head["FLAGS"] & NUMBERS["FLAG_WHOLE"]),
            FRAME["FRAME"]: head["FRAME"] - 1 if head["FRAME"] else None,
            FRAME["INSTRUCTIONS"]: None if instructions != instructions else instructions,
            "pixels": payload[at:]}


def socket_path(port, **kw):
    """Where the bridge's socket is, as its /status tells the page."""
    status, _, body = wsclient.request(port, "GET", "/status", **kw)
    assert status == 200, status
    return json.loads(body)[BRIDGE_STATUS["SOCKET"]]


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
    for x, y, w, h in message[FRAME["RECTS"]]:
        for row in range(y, y + h):
            start = (row * width + x) * 4
            image[start:start + w * 4] = pixels[at:at + w * 4]
            at += w * 4
    return image
