// The table of instruction forms both sides run: each form's bytes (from the
// assembler, see forms.cpp), which flags the manuals leave undefined for it,
// and how its random inputs must be shaped so the host never faults.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tests/vm/diff/layout.h"

namespace qvmdiff {

namespace fl {
constexpr uint64_t cf = 1, pf = 4, af = 0x10, zf = 0x40, sf = 0x80, df = 0x400, of = 0x800;
constexpr uint64_t status = cf | pf | af | zf | sf | of;
// What a comparison looks at: the status flags and the direction flag.
constexpr uint64_t compared = status | df;
} // namespace fl

// How the undefined flags (and undefined results) follow from the operands.
enum class Rule : uint8_t {
    Exact,       // every flag defined
    Logic,       // and/or/xor/test: AF undefined
    Mul,         // mul/imul: SF ZF AF PF undefined
    Div,         // div/idiv: all six undefined
    BitTest,     // bt*: OF SF AF PF undefined
    BitScan,     // bsf/bsr: CF OF SF AF PF undefined
    CountZeros,  // lzcnt: OF SF AF PF undefined
    ScanAsCount, // F3 0F BC: tzcnt on the host, bsf in the machine (see forms.cpp)
    Shift,       // shl/shr/sar: by the masked count (see undefined_flags)
    Rotate,      // rol/ror/rcl/rcr: OF undefined unless the masked count is 1
    DoubleShift, // shld/shrd: also the result when the count exceeds the width
};

// Where a count comes from, for the count-dependent rules.
enum class Count : uint8_t { None, One, Cl, Imm };

// Where a taken-branch pad address is planted for indirect transfers.
enum class PadAt : uint8_t { Nowhere, StackTop, AtRbx, InRax };

// Special divisor and comparand places.
constexpr int8_t kDivisorMem = 16;   // the divisor is the operand at [rbx]
constexpr int8_t kEqualMem = 16;     // the comparand is the operand at [rbx]
constexpr int8_t kEqualMemPair = 17; // RDX:RAX (EDX:EAX) against the pair at [rbx]

// Shapes of inputs: registers that must point into the scratch area, that
// must hold small signed values (indexes, bit offsets), small unsigned counts
// (repeat counts), or a division that does not fault.
struct Setup {
    uint16_t pointers = 0; // bit per register: kPointerLow..kPointerHigh
    uint16_t small = 0;    // bit per register: -64..64
    uint16_t counts = 0;   // bit per register: 0..16
    bool cl_count = false; // CL mostly below 70: every shift count that matters
    uint8_t div_width = 0; // 8/16/32/64: RDX:RAX (AX for 8) made divisible
    bool div_signed = false;
    int8_t divisor = -1; // register of the divisor, or kDivisorMem
    PadAt pad_at = PadAt::Nowhere;
    bool popf_slot = false; // [rsp] holds flags popf can load unprivileged
    int8_t equal_to = -1;   // half the runs make RAX equal to this register/operand
    uint8_t align = 8;      // pointers are this aligned half the time
    uint16_t nonzero = 0;   // bit per register: its low 16 bits are not all zero
};

// Where a form's bytes mean what its text says.
enum class Modes : uint8_t {
    Both,          // the same instruction in 64-bit and 32-bit code
    LongOnly,      // REX, RIP-relative, 64-bit operands
    ProtectedOnly, // bytes that are a REX prefix in 64-bit code
};

struct Form {
    const char* name;
    const char* text; // the assembler text, for messages
    const uint8_t* bytes;
    const uint8_t* end;
    Rule rule;
    unsigned width; // operand width in bits (8..64; 128 for cmpxchg16b)
    Count count;
    Setup setup;
    Modes modes;

    size_t len() const { return static_cast<size_t>(end - bytes); }
};

// The whole table, in its source order.
const Form* forms();
size_t form_count();

// The flags left undefined by this form for these inputs; *skip is set when
// the result itself is undefined (the inputs are then not compared).
uint64_t undefined_flags(const Form& f, const Regs& in, bool* skip);

} // namespace qvmdiff
