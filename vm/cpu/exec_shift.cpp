// Shifts and rotates (rol/ror/rcl/rcr/shl/shr/sal/sar) by 1, CL and imm8,
// and the double shifts shld/shrd. A count that masks to zero changes no
// flags. Where the manuals leave OF undefined (counts above one) it follows
// the count-of-one formula; AF is cleared by the shifts that set it.
#include "vm/cpu/exec.h"
#include "vm/cpu/operands.h"

namespace qvm {

namespace {

// Returns false when the count leaves everything unchanged.
bool shift_value(Core& c, unsigned op, unsigned size, uint64_t v, unsigned raw_count,
                 uint64_t& out) {
    const unsigned bits = size * 8;
    const uint64_t m = size_mask(size);
    // The mask depends on the operand size, not the bit width, so byte and word operands still see
    // counts up to 31. Each case below has to cope with a count at or beyond the width.
    const unsigned count = raw_count & (size == 8 ? 63u : 31u);
    if (count == 0) return false;
    v &= m;
    const uint64_t msb = 1ull << (bits - 1);
    uint64_t r = 0, cf = 0, of = 0;
    (void)cf;
    switch (op) {
    case ROL: {
        // A count that is a multiple of the width leaves the value as it was but still sets CF and
        // OF: rol of the byte 0x81 by 8 gives k = 0, r = 0x81 and CF = 1. The test for zero also
        // avoids a shift by the full width.
        const unsigned k = count % bits;
        r = k ? ((v << k) | (v >> (bits - k))) & m : v;
        cf = r & 1;
        of = ((r & msb) != 0) != (cf != 0);
        set_status(c, rflags::cf | rflags::of, (cf ? rflags::cf : 0) | (of ? rflags::of : 0));
        out = r;
        return true;
    }
    case ROR: {
        const unsigned k = count % bits;
        r = k ? ((v >> k) | (v << (bits - k))) & m : v;
        cf = (r & msb) != 0;
        // OF is the exclusive or of the result's top two bits.
        of = ((r >> (bits - 1)) ^ (r >> (bits - 2))) & 1;
        set_status(c, rflags::cf | rflags::of, (cf ? rflags::cf : 0) | (of ? rflags::of : 0));
        out = r;
        return true;
    }
    case RCL:
    case RCR: {
        // The carry takes part as one more bit, so a byte repeats after 9 steps and a word after
        // 17. At 32 and 64 bits the masked count is already below that period.
        const unsigned k = size < 4 ? count % (bits + 1) : count;
        uint64_t carry_bit = carry(c) ? 1 : 0;
        r = v;
        // RCR takes OF from the value and carry before rotating, RCL from those after it, so the
        // two lines can't be merged. For example, rcl of the byte 0x80 by 1 with CF set gives
        // 0x01, CF = 1 and OF = 1.
        if (op == RCR) of = ((r & msb) != 0) != (carry_bit != 0);
        for (unsigned i = 0; i < k; ++i) {
            if (op == RCL) {
                const uint64_t out_bit = (r >> (bits - 1)) & 1;
                r = ((r << 1) | carry_bit) & m;
                carry_bit = out_bit;
            } else {
                const uint64_t out_bit = r & 1;
                r = (r >> 1) | (carry_bit << (bits - 1));
                carry_bit = out_bit;
            }
        }
        if (op == RCL) of = ((r & msb) != 0) != (carry_bit != 0);
        set_status(c, rflags::cf | rflags::of,
                   (carry_bit ? rflags::cf : 0) | (of ? rflags::of : 0));
        out = r;
        return true;
    }
    case SHL:
    case SAL:
        r = count < 64 ? (v << count) & m : 0;
        set_lazy(c.lf, LazyOp::Shl, size, v, count, r);
        break;
    case SHR:
        r = count < 64 ? v >> count : 0;
        set_lazy(c.lf, LazyOp::Shr, size, v, count, r);
        break;
    default: { // SAR
        // The byte 0x80 shifted by 20 is clamped to 7 and gives 0xff, all sign bits. The flag
        // record still gets the unclamped count.
        const unsigned k = count < bits ? count : bits - 1;
        r = static_cast<uint64_t>(sext(v, size) >> k) & m;
        set_lazy(c.lf, LazyOp::Sar, size, v, count, r);
        break;
    }
    }
    out = r;
    return true;
}

void shift(Core& c, const Instr& in, unsigned count) {
    RmwOperand o;
    uint64_t v;
    if (!rmw_read(c, in, o, v)) return;
    // The flags change before the result is stored, so both places that hold them are kept:
    // rotates go through set_status, shifts through the lazy record. A failed write puts both
    // back.
    const LazyFlags saved_lf = c.lf;
    const uint64_t saved_rf = c.s.rflags;
    uint64_t r;
    if (!shift_value(c, in.ext, in.opsize, v, count, r)) {
        // A zero count still writes a 32-bit register (clearing its upper half).
        if (!o.mem && in.opsize == 4) rmw_write(c, in, o, v);
        return;
    }
    if (!rmw_write(c, in, o, r)) {
        c.lf = saved_lf;
        c.s.rflags = saved_rf;
    }
}

void double_shift(Core& c, const Instr& in, unsigned raw_count, bool left) {
    RmwOperand o;
    uint64_t d;
    if (!rmw_read(c, in, o, d)) return;
    const unsigned size = in.opsize, bits = size * 8;
    const unsigned count = raw_count & (size == 8 ? 63u : 31u);
    if (count == 0) {
        if (!o.mem && size == 4) rmw_write(c, in, o, d);
        return;
    }
    const uint64_t m = size_mask(size);
    const uint64_t s = get_reg(c, in.reg, size);
    // The destination and source as one wide value, shifted as a whole. A
    // 16-bit count above 16 (undefined) reads on into the destination again,
    // from dest:src:dest.
    const unsigned __int128 wd = d, ws = s;
    unsigned __int128 wide;
    uint64_t r, cf;
    if (left) {
        // For a 16-bit shld by 4 with destination 0x1234 and source 0xabcd, wide is
        // 0x1234abcd1234. Shifting it right by 28 gives 0x234a, and bit 44, the last one shifted
        // out, gives CF = 1.
        const unsigned total = size == 2 ? 48 : 2 * bits;
        wide = size == 2 ? (wd << 32) | (ws << 16) | wd : (wd << bits) | ws;
        r = static_cast<uint64_t>(wide >> (total - bits - count)) & m;
        cf = static_cast<uint64_t>(wide >> (total - count)) & 1;
    } else {
        wide = size == 2 ? (wd << 32) | (ws << 16) | wd : (ws << bits) | wd;
        r = static_cast<uint64_t>(wide >> count) & m;
        // The early return for zero keeps count - 1 from wrapping.
        cf = static_cast<uint64_t>(wide >> (count - 1)) & 1;
    }
    // OF is set when the sign bit differs between the old destination and the result.
    const uint64_t of = ((r ^ d) >> (bits - 1)) & 1;
    const uint64_t saved_rf = c.s.rflags;
    const LazyFlags saved_lf = c.lf;
    set_status(c, rflags::status, szp(r, size) | (cf ? rflags::cf : 0) | (of ? rflags::of : 0));
    if (!rmw_write(c, in, o, r)) {
        c.lf = saved_lf;
        c.s.rflags = saved_rf;
    }
}

} // namespace

void shift_e1(Core& c, const Instr& in) {
    shift(c, in, 1);
}
void shift_ecl(Core& c, const Instr& in) {
    // CL is passed unmasked, since shift_value reduces it by operand size.
    shift(c, in, c.s.gpr[RCX] & 0xff);
}
void shift_ei(Core& c, const Instr& in) {
    shift(c, in, in.imm & 0xff);
}
void shld_i(Core& c, const Instr& in) {
    double_shift(c, in, in.imm & 0xff, true);
}
void shld_cl(Core& c, const Instr& in) {
    double_shift(c, in, c.s.gpr[RCX] & 0xff, true);
}
void shrd_i(Core& c, const Instr& in) {
    double_shift(c, in, in.imm & 0xff, false);
}
void shrd_cl(Core& c, const Instr& in) {
    double_shift(c, in, c.s.gpr[RCX] & 0xff, false);
}

} // namespace qvm
