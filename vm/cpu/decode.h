// Instruction bytes to a decoded form the executors run: prefixes, REX,
// ModRM/SIB/displacement, immediates, operand and address size. The opcode
// tables in decode.cpp are the one list of what the machine implements.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vm/cpu/state.h"

namespace qvm {

struct Core;
struct Instr;
// An instruction's executor in its family (exec.h): RIP is already past it.
using ExecFn = void (*)(Core&, const Instr&);
// How a decoded instruction runs within its block (dispatch.h): it runs,
// then passes control straight to the next one's handler, until one stops
// (a fault, a changed mode, a store into code) or the block's end marker:
// that instruction is what the chain returns.
using Handler = const Instr* (*)(Core&, const Instr*);

namespace ifl {
constexpr uint16_t mem = 1u << 0;    // the ModRM operand is in memory
constexpr uint16_t riprel = 1u << 1; // ... at RIP + disp
constexpr uint16_t rep = 1u << 2;    // F3
constexpr uint16_t repne = 1u << 3;  // F2
constexpr uint16_t lock = 1u << 4;   // F0
constexpr uint16_t rex = 1u << 5;    // any REX prefix (byte registers 4-7 are SPL..DIL)
constexpr uint16_t rexw = 1u << 6;
constexpr uint16_t ends_block = 1u << 7; // may change RIP or state decoding depends on
constexpr uint16_t starts_block =
    1u << 8; // reads the clock (port I/O: the devices' time): first in its block
} // namespace ifl

constexpr uint8_t no_reg = 0xff;

// Byte registers: 0-15 are the low bytes; AH, CH, DH, BH (without REX) are
// encoded as high_byte | 0..3.
constexpr uint8_t high_byte = 0x10;

struct Instr {
    Handler run;
    ExecFn fn;
    uint64_t imm; // sign-extended immediate (moffs: the address; mov r64: all 64 bits)
    int32_t disp;
    uint16_t imm2;  // second immediate: enter's nesting level, a far pointer's selector
    uint16_t flags; // ifl
    uint8_t len;
    uint8_t opsize; // operand size in bytes
    uint8_t asize;  // address size in bytes (2, 4 or 8)
    uint8_t reg;    // ModRM reg (with REX.R), or the register in the opcode
    uint8_t rm;     // ModRM rm register (with REX.B) when not in memory
    uint8_t base;   // no_reg when none
    uint8_t index;  // no_reg when none
    uint8_t scale;  // shift count 0-3
    uint8_t seg;    // segment of the memory operand
    uint8_t ext;    // the operation within a family: ALU op, group digit, condition code
    uint8_t opcode; // last opcode byte
    uint8_t map;    // 0 one-byte, 1 0F, 2 0F 38, 3 0F 3A
    uint64_t next;  // the RIP after this instruction
};

enum class DecodeStatus : uint8_t {
    Ok,
    NeedMore, // the instruction continues past `avail` bytes
    Invalid,  // #UD: not an instruction this machine implements
    TooLong,  // #GP: longer than 15 bytes
};

// Decodes one instruction for the given mode from bytes[0..avail).
// out.len is valid for Ok and Invalid (bytes consumed so far); out.next is
// left to the caller. specialise: pick the size-specialised handler of the
// hottest forms (the same semantics; false runs every instruction on its
// family's generic executor).
DecodeStatus decode(const uint8_t* bytes, unsigned avail, Mode mode, Instr& out,
                    bool specialise = true);

// Writes every mnemonic the decoder implements, in objdump's Intel-syntax
// spelling (objdump -d -M intel), one per line, each once, including the
// prefixes objdump prints as words (rep, lock, data16, cs, ...). Returns the
// length it wanted; writes at most cap bytes including a terminating NUL.
size_t mnemonic_list(char* out, size_t cap);

} // namespace qvm
