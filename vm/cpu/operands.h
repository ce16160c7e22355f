// Operand access for the executors: registers by size (with the AH..BH
// byte registers), the ModRM operand in a register or memory, the stack.
#pragma once

#include <stdint.h>

#include "vm/cpu/access.h"
#include "vm/cpu/core.h"
#include "vm/cpu/decode.h"

namespace qvm {

inline uint64_t get_reg(const Core& c, unsigned r, unsigned size) {
    if (size == 1) {
        if (r & high_byte) return (c.s.gpr[r & 3] >> 8) & 0xff;
        return c.s.gpr[r] & 0xff;
    }
    return c.s.gpr[r] & size_mask(size);
}

// Writes as the processor does: 32-bit results clear the upper half, 8- and
// 16-bit ones keep the rest of the register.
inline void set_reg(Core& c, unsigned r, unsigned size, uint64_t v) {
    switch (size) {
    case 1:
        if (r & high_byte) {
            uint64_t& g = c.s.gpr[r & 3];
            g = (g & ~0xff00ull) | ((v & 0xff) << 8);
        } else {
            c.s.gpr[r] = (c.s.gpr[r] & ~0xffull) | (v & 0xff);
        }
        break;
    case 2:
        c.s.gpr[r] = (c.s.gpr[r] & ~0xffffull) | (v & 0xffff);
        break;
    case 4:
        c.s.gpr[r] = v & 0xffffffffull;
        break;
    default:
        c.s.gpr[r] = v;
        break;
    }
}

// Offsets wrap at the address size: 64 KiB at a 16-bit one.
inline uint64_t addr_mask(unsigned asize) {
    return asize == 8 ? ~0ull : asize == 4 ? 0xffffffffull : 0xffffull;
}

// The memory operand's offset within its segment.
inline uint64_t effective(const Core& c, const Instr& in) {
    uint64_t a = static_cast<uint64_t>(static_cast<int64_t>(in.disp));
    if (in.flags & ifl::riprel) a += in.next;
    if (in.base != no_reg) a += c.s.gpr[in.base];
    if (in.index != no_reg) a += c.s.gpr[in.index] << in.scale;
    return a & addr_mask(in.asize);
}

inline uint64_t operand_linear(const Core& c, const Instr& in) {
    return linear(c, in.seg, effective(c, in));
}

// The ModRM operand at in.opsize (or `size`).
inline bool read_e(Core& c, const Instr& in, unsigned size, uint64_t& v) {
    if (!(in.flags & ifl::mem)) {
        v = get_reg(c, in.rm, size);
        return true;
    }
    return read_lin(c, operand_linear(c, in), size, v);
}
inline bool read_e(Core& c, const Instr& in, uint64_t& v) {
    return read_e(c, in, in.opsize, v);
}

inline bool write_e(Core& c, const Instr& in, unsigned size, uint64_t v) {
    if (!(in.flags & ifl::mem)) {
        set_reg(c, in.rm, size, v);
        return true;
    }
    return write_lin(c, operand_linear(c, in), size, v);
}
inline bool write_e(Core& c, const Instr& in, uint64_t v) {
    return write_e(c, in, in.opsize, v);
}

// Read-modify-write of the ModRM operand: the read is checked as a write,
// and the address is computed once.
struct RmwOperand {
    uint64_t lin = 0;
    bool mem = false;
};

inline bool rmw_read(Core& c, const Instr& in, RmwOperand& o, uint64_t& v) {
    o.mem = in.flags & ifl::mem;
    if (!o.mem) {
        v = get_reg(c, in.rm, in.opsize);
        return true;
    }
    o.lin = operand_linear(c, in);
    return read_lin_for_write(c, o.lin, in.opsize, v);
}

inline bool rmw_write(Core& c, const Instr& in, const RmwOperand& o, uint64_t v) {
    if (!o.mem) {
        set_reg(c, in.rm, in.opsize, v);
        return true;
    }
    return write_lin(c, o.lin, in.opsize, v);
}

// The stack: RSP, ESP or SP as the mode and SS say.
inline uint64_t stack_ptr(const Core& c) {
    return c.s.gpr[RSP] & c.stack_mask;
}
inline void set_stack_ptr(Core& c, uint64_t v) {
    c.s.gpr[RSP] = (c.s.gpr[RSP] & ~c.stack_mask) | (v & c.stack_mask);
}

inline bool push(Core& c, unsigned size, uint64_t v) {
    const uint64_t sp = (stack_ptr(c) - size) & c.stack_mask;
    if (!write_mem(c, SS, sp, size, v)) return false;
    set_stack_ptr(c, sp);
    return true;
}

// Reads the top of the stack without popping (pop's destination may
// fault after the read, and then RSP must be unchanged).
inline bool peek(Core& c, unsigned size, unsigned at, uint64_t& v) {
    return read_mem(c, SS, (stack_ptr(c) + at) & c.stack_mask, size, v);
}

inline void drop(Core& c, uint64_t bytes) {
    set_stack_ptr(c, stack_ptr(c) + bytes);
}

// Status flags.
inline uint64_t flags_now(Core& c) {
    materialise(c.s.rflags, c.lf);
    return c.s.rflags;
}
inline bool carry(const Core& c) {
    return read_rflags(c.s.rflags, c.lf) & rflags::cf;
}
// Sets the status flags in `mask` to `bits` (after folding the lazy state).
inline void set_status(Core& c, uint64_t mask, uint64_t bits) {
    materialise(c.s.rflags, c.lf);
    c.s.rflags = (c.s.rflags & ~mask) | (bits & mask);
}
// ZF, SF and PF of a result.
inline uint64_t szp(uint64_t res, unsigned size) {
    uint64_t f = 0;
    res &= size_mask(size);
    if (res == 0) f |= rflags::zf;
    if ((res >> (size * 8 - 1)) & 1) f |= rflags::sf;
    if (parity_even(res)) f |= rflags::pf;
    return f;
}

} // namespace qvm
