"""The function bodies of a WebAssembly module, as the opcodes each one holds.

Only what clang's wasm32 output for the machine uses is decoded: the core
instruction set with bulk memory, sign extension, saturating truncation,
tail calls and 128-bit SIMD. Any other opcode (atomics, exceptions) is an
error naming it, so a new feature in the build shows up here instead of being misread."""

import struct

CODE_SECTION = 10

# Opcodes by the immediates that follow them.
BLOCKS = {0x02, 0x03, 0x04}  # block, loop, if: a block type
ONE_INDEX = {0x0C, 0x0D, 0x10, 0x12, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0xD2}
TWO_INDICES = {0x11, 0x13}  # call_indirect, return_call_indirect: type, table
MEMORY_ACCESS = set(range(0x28, 0x3F))  # loads and stores: align, offset
ONE_BYTE = {0x3F, 0x40, 0xD0}  # memory.size, memory.grow, ref.null
BARE = {0x00, 0x01, 0x05, 0x0B, 0x0F, 0x1A, 0x1B, 0xD1} | set(range(0x45, 0xC5))

RETURN_CALL = 0x12
RETURN_CALL_INDIRECT = 0x13
GLOBAL_SET = 0x24

# The 0xFC prefix: sub-opcode -> what follows it.
FC_IMMEDIATES = {
    **{op: "" for op in range(0, 8)},  # saturating truncations
    8: "ib", 9: "i", 10: "bb", 11: "b", 12: "ii", 13: "i", 14: "ii",
    15: "i", 16: "i", 17: "i",
}

# The 0xFD prefix (SIMD): sub-opcode -> what follows it ("m" a memory
# access's align and offset, "l" a lane's byte, "v" sixteen bytes); every
# other one up to the last defined has none.
FD_LAST = 0x113
FD_IMMEDIATES = {
    **{op: "m" for op in range(0x00, 0x0C)},  # loads, splats, v128.store
    0x0C: "v", 0x0D: "v",  # v128.const, i8x16.shuffle
    **{op: "l" for op in range(0x15, 0x23)},  # extract_lane, replace_lane
    **{op: "ml" for op in range(0x54, 0x5C)},  # load_lane, store_lane
    0x5C: "m", 0x5D: "m",  # load32_zero, load64_zero
}


class WasmError(Exception):
    pass


class _Reader:
    def __init__(self, data, pos=0, end=None):
        self.data = data
        self.pos = pos
        self.end = len(data) if end is None else end

    def byte(self):
        if self.pos >= self.end:
            raise WasmError("truncated at byte %d" % self.pos)
        b = self.data[self.pos]
        self.pos += 1
        return b

    def uleb(self):
        value, shift = 0, 0
        while True:
            b = self.byte()
            value |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                return value

    def skip(self, n):
        if self.pos + n > self.end:
            raise WasmError("truncated at byte %d" % self.pos)
        self.pos += n


def _opcodes(body):
    """The opcodes of one function body, in order (0xFC and 0xFD ones as
    0xFC00 or 0xFD00 + sub)."""
    r = body
    for _ in range(r.uleb()):  # local declarations: count, type
        r.uleb()
        r.byte()
    ops = []
    while r.pos < r.end:
        at = r.pos
        op = r.byte()
        if op in BLOCKS:
            kind = r.data[r.pos]
            if kind == 0x40 or 0x6F <= kind <= 0x7F:  # empty, or one value type
                r.skip(1)
            else:  # a type index, as a signed LEB
                r.uleb()
        elif op in ONE_INDEX:
            r.uleb()
        elif op in TWO_INDICES or op in MEMORY_ACCESS:
            r.uleb()
            r.uleb()
        elif op == 0x0E:  # br_table: the targets, then the default
            for _ in range(r.uleb() + 1):
                r.uleb()
        elif op == 0x1C:  # select with its types
            r.skip(r.uleb())
        elif op in ONE_BYTE:
            r.skip(1)
        elif op in (0x41, 0x42):  # i32.const, i64.const: a signed LEB
            r.uleb()
        elif op == 0x43:
            r.skip(4)
        elif op == 0x44:
            r.skip(8)
        elif op == 0xFC:
            sub = r.uleb()
            if sub not in FC_IMMEDIATES:
                raise WasmError("opcode 0xfc %d at byte %d is not decoded" % (sub, at))
            for kind in FC_IMMEDIATES[sub]:
                r.uleb() if kind == "i" else r.skip(1)
            op = 0xFC00 + sub
        elif op == 0xFD:
            sub = r.uleb()
            if sub > FD_LAST:
                raise WasmError("opcode 0xfd %d at byte %d is not decoded" % (sub, at))
            for kind in FD_IMMEDIATES.get(sub, ""):
                if kind == "m":
                    r.uleb()
                    r.uleb()
                else:
                    r.skip(1 if kind == "l" else 16)
            op = 0xFD00 + sub
        elif op not in BARE:
            raise WasmError("opcode 0x%02x at byte %d is not decoded" % (op, at))
        ops.append(op)
    return ops


def function_opcodes(data):
    """[opcodes of each function defined in the module], in index order after
    the imported functions."""
    if data[:4] != b"\0asm" or struct.unpack("<I", data[4:8])[0] != 1:
        raise WasmError("not a WebAssembly module of version 1")
    r = _Reader(data, 8)
    while r.pos < r.end:
        section = r.byte()
        size = r.uleb()
        start = r.pos
        r.skip(size)
        if section != CODE_SECTION:
            continue
        code = _Reader(data, start, start + size)
        bodies = []
        for _ in range(code.uleb()):
            length = code.uleb()
            bodies.append(_opcodes(_Reader(data, code.pos, code.pos + length)))
            code.skip(length)
        return bodies
    return []
