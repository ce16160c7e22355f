"""The test kit's reading of the page's binary messages (kit/protocol.py)
against the page's own encoder (web/protocol.js, run in node): the kit
derives the frame layout from that file, and these fail if the two read
the same bytes differently."""

import json
import os
import subprocess

import pytest

import testenv
from kit import protocol, wsclient

# Each case: the frame the page encodes, and what the kit must read back.
CASES = [
    ("everything known",
     dict(rects=[1, 2, 3, 2, 639, 399, 1, 1], instructions=123456789012, frame=41, whole=True),
     dict(rects=[(1, 2, 3, 2), (639, 399, 1, 1)], instructions=123456789012, frame=41, whole=True)),
    ("counts unknown",
     dict(rects=[0, 0, 1, 1]),
     dict(rects=[(0, 0, 1, 1)], instructions=None, frame=None, whole=False)),
    ("the first frame entry, no rectangles",
     dict(rects=[], instructions=0, frame=0),
     dict(rects=[], instructions=0, frame=0, whole=False)),
    ("every field at its widest",
     dict(rects=[65535, 65534, 1, 1], instructions=2.0 ** 53, frame=2 ** 32 - 2, whole=True),
     dict(rects=[(65535, 65534, 1, 1)], instructions=2.0 ** 53, frame=2 ** 32 - 2, whole=True)),
]

# Encodes each frame of a JSON list in argv with protocol.js, its pixels a
# list of bytes; prints them as a JSON list of byte lists.
ENCODE = """
const { encodeFrame } = await import(process.argv[1]);
const frames = JSON.parse(process.argv[2]).map((f) =>
  [...new Uint8Array(encodeFrame({ ...f, pixels: Uint8Array.from(f.pixels) }))]);
console.log(JSON.stringify(frames));
"""


def pixels(rects):
    """Distinct bytes for the packed words of those (x, y, w, h)."""
    return bytes((i * 37 + 1) & 0xff for i in range(4 * sum(w * h for _, _, w, h in rects)))


@pytest.fixture(scope="module")
def encoded(source):
    node = testenv.require_tool("node", "nodejs")
    script = "file://" + os.path.join(source, "web", "protocol.js")
    out = subprocess.run([node, "--input-type=module", "-e", ENCODE, script,
                          json.dumps([dict(c[1], pixels=list(pixels(c[2]["rects"])))
                                      for c in CASES])],
                         check=True, capture_output=True, text=True, timeout=30).stdout
    return [bytes(f) for f in json.loads(out)]


@pytest.mark.parametrize("index", range(len(CASES)), ids=[c[0] for c in CASES])
def test_the_kit_reads_what_the_page_encodes(encoded, index):
    _, _, expected = CASES[index]
    m = protocol.decode(wsclient.OP_BINARY, encoded[index])
    assert m == dict(expected, type=protocol.MESSAGE["FRAME"], pixels=pixels(expected["rects"]))
