"""The machine's handlers in vm.wasm jump from one to the next as wasm tail
calls. clang 14 emits such a jump without first putting back the shadow
stack pointer (a global) that a function with locals in memory moves in its
prologue, so that function would leak its frame on every jump until the
stack ran into the module's data. No function that tail-calls may therefore
set a global; the decoder is checked on a small module that breaks the rule.
The rule is clang's, so it is checked on the module as wasm-ld links it:
Binaryen's optimiser, run over that, inlines a function whole, its frame's
push and pop together, into callers that may tail-call."""

import pytest

from testenv import built
from kit import wasm_code
from kit.wasm_code import GLOBAL_SET, RETURN_CALL, RETURN_CALL_INDIRECT, WasmError


def tail_callers_that_set_globals(module):
    """(index, tail-calls, sets a global) over the module's own functions."""
    rows = []
    for index, ops in enumerate(wasm_code.function_opcodes(module)):
        tail = RETURN_CALL in ops or RETURN_CALL_INDIRECT in ops
        rows.append((index, tail, GLOBAL_SET in ops))
    return rows


def module_of(*bodies):
    """A module holding just a code section with these function bodies."""
    def leb(n):
        out = bytearray()
        while True:
            out.append((n & 0x7F) | (0x80 if n > 0x7F else 0))
            n >>= 7
            if not n:
                return bytes(out)
    code = leb(len(bodies)) + b"".join(leb(len(b)) + b for b in bodies)
    return b"\0asm\x01\0\0\0" + bytes([wasm_code.CODE_SECTION]) + leb(len(code)) + code


# Bodies: no locals, then the code. The frame's prologue is
# global.get 0; i32.const 16; i32.sub; global.set 0.
PROLOGUE = b"\x23\x00\x41\x10\x6b\x24\x00"
LEAKS = b"\x00" + PROLOGUE + b"\x12\x01\x0b"  # ...; return_call 1; end
CLEAN_TAIL = b"\x00\x20\x00\x13\x00\x00\x0b"  # local.get 0; return_call_indirect 0 0
FRAME_ONLY = b"\x00" + PROLOGUE + b"\x10\x01\x0b"  # ...; call 1; end


def test_fixture_shows_the_leak():
    rows = tail_callers_that_set_globals(module_of(LEAKS, CLEAN_TAIL, FRAME_ONLY))
    assert rows == [(0, True, True), (1, True, False), (2, False, True)]


def test_simd_is_read_past_and_an_unknown_opcode_refused():
    simd = b"\x00\xfd\x0c" + bytes(16) + b"\x1a\x0b"  # v128.const; drop; end
    assert wasm_code.function_opcodes(module_of(simd)) == [[0xFD0C, 0x1A, 0x0B]]
    fence = b"\x00\xfe\x03\x00\x0b"  # atomic.fence; end
    with pytest.raises(WasmError, match="0xfe"):
        wasm_code.function_opcodes(module_of(fence))


def test_no_tail_calling_function_moves_a_global():
    with open(built("wasm/vm.linked.wasm"), "rb") as f:
        rows = tail_callers_that_set_globals(f.read())
    tail_callers = [i for i, tail, _ in rows if tail]
    with_frames = [i for i, _, sets in rows if sets]
    # Both kinds exist, or the check would prove nothing.
    assert tail_callers and with_frames
    assert [i for i, tail, sets in rows if tail and sets] == []
