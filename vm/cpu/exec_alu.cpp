// add/or/adc/sbb/and/sub/xor/cmp, test, inc/dec, not/neg, cmpxchg, xadd,
// cmpxchg8b/16b, and the instructions that only move flags.
#include "vm/cpu/exec.h"
#include "vm/cpu/operands.h"

namespace qvm {

namespace {

// One of the eight ALU operations at `size` bytes; records its flags.
uint64_t alu(Core& c, unsigned op, unsigned size, uint64_t a, uint64_t b) {
    // Callers may pass wider values, such as sign-extended immediates. At size 1 an immediate of
    // -1 arrives as 64 one bits and is cut to 0xff here, so the recorded operands fit the
    // operation.
    const uint64_t m = size_mask(size);
    a &= m;
    b &= m;
    uint64_t r;
    switch (op) {
    case ADD:
        r = (a + b) & m;
        set_lazy(c.lf, LazyOp::Add, size, a, b, r);
        break;
    case ADC: {
        // The incoming carry belongs to the previous flag state, so it is read before set_lazy
        // records the new one.
        const uint8_t cin = carry(c);
        r = (a + b + cin) & m;
        set_lazy(c.lf, LazyOp::Add, size, a, b, r);
        // The carry-in is kept beside the operands because they don't show it. At size 1, 0xff + 0
        // with carry 1 gives 0 and carries out, though a + b alone would not.
        c.lf.cin = cin;
        break;
    }
    case SBB: {
        const uint8_t cin = carry(c);
        r = (a - b - cin) & m;
        // At size 1, 0 - 0xff - 1 gives 0: the result equals a although a borrow happened, so the
        // flags need the carry-in as well.
        set_lazy(c.lf, LazyOp::Sub, size, a, b, r);
        c.lf.cin = cin;
        break;
    }
    case SUB:
    // Same arithmetic and flags as SUB; it is the callers that drop the result for CMP.
    case CMP:
        r = (a - b) & m;
        set_lazy(c.lf, LazyOp::Sub, size, a, b, r);
        break;
    case AND:
        r = a & b;
        set_lazy(c.lf, LazyOp::Logic, size, a, b, r);
        break;
    case OR:
        r = a | b;
        set_lazy(c.lf, LazyOp::Logic, size, a, b, r);
        break;
    default:
        r = a ^ b;
        set_lazy(c.lf, LazyOp::Logic, size, a, b, r);
        break;
    }
    return r;
}

// Shared by the forms whose destination is r/m; b is the register or immediate source, fetched by
// the caller.
void alu_rmw(Core& c, const Instr& in, uint64_t b) {
    RmwOperand o;
    uint64_t a;
    // A compare stores nothing, so it uses the plain read and must not demand write access to its
    // memory operand.
    if (in.ext == CMP) {
        if (!read_e(c, in, a)) return;
        alu(c, CMP, in.opsize, a, b);
        return;
    }
    if (!rmw_read(c, in, o, a)) return;
    // alu replaces the lazy flags before the store is known to succeed. If the store fails they
    // are put back, otherwise an ADC run again after the fault would start from the wrong carry.
    const LazyFlags saved = c.lf;
    const uint64_t r = alu(c, in.ext, in.opsize, a, b);
    if (!rmw_write(c, in, o, r)) c.lf = saved;
}

} // namespace

void alu_eg(Core& c, const Instr& in) {
    alu_rmw(c, in, get_reg(c, in.reg, in.opsize));
}

void alu_ge(Core& c, const Instr& in) {
    uint64_t b;
    if (!read_e(c, in, b)) return;
    const uint64_t r = alu(c, in.ext, in.opsize, get_reg(c, in.reg, in.opsize), b);
    // CMP must skip this write altogether: even an unchanged value written at 32 bits would clear
    // the register's upper half.
    if (in.ext != CMP) set_reg(c, in.reg, in.opsize, r);
}

void alu_ai(Core& c, const Instr& in) {
    const uint64_t r = alu(c, in.ext, in.opsize, get_reg(c, RAX, in.opsize), in.imm);
    if (in.ext != CMP) set_reg(c, RAX, in.opsize, r);
}

void alu_ei(Core& c, const Instr& in) {
    alu_rmw(c, in, in.imm);
}

void test_eg(Core& c, const Instr& in) {
    uint64_t a;
    if (!read_e(c, in, a)) return;
    alu(c, AND, in.opsize, a, get_reg(c, in.reg, in.opsize));
}

void test_ai(Core& c, const Instr& in) {
    alu(c, AND, in.opsize, get_reg(c, RAX, in.opsize), in.imm);
}

void test_ei(Core& c, const Instr& in) {
    uint64_t a;
    if (!read_e(c, in, a)) return;
    // TEST is AND with the result dropped; only the flags remain.
    alu(c, AND, in.opsize, a, in.imm);
}

namespace {

void inc_dec(Core& c, const Instr& in, bool dec) {
    RmwOperand o;
    uint64_t a;
    if (!rmw_read(c, in, o, a)) return;
    const uint64_t r = (dec ? a - 1 : a + 1) & size_mask(in.opsize);
    // Flags are touched only after the store succeeds, so unlike alu_rmw nothing has to be
    // restored on failure.
    if (!rmw_write(c, in, o, r)) return;
    // This must come before set_lazy, which overwrites the record the current CF may still depend
    // on. Incrementing 0xff at size 1 gives 0, yet CF stays whatever it was.
    materialise(c.s.rflags, c.lf); // CF is kept
    set_lazy(c.lf, dec ? LazyOp::Dec : LazyOp::Inc, in.opsize, a, 1, r);
}

// The register form has no memory access that could fault, so it writes the result at once.
void inc_dec_reg(Core& c, const Instr& in, bool dec) {
    const uint64_t a = get_reg(c, in.reg, in.opsize);
    const uint64_t r = (dec ? a - 1 : a + 1) & size_mask(in.opsize);
    set_reg(c, in.reg, in.opsize, r);
    materialise(c.s.rflags, c.lf);
    set_lazy(c.lf, dec ? LazyOp::Dec : LazyOp::Inc, in.opsize, a, 1, r);
}

} // namespace

void inc_e(Core& c, const Instr& in) {
    inc_dec(c, in, false);
}
void dec_e(Core& c, const Instr& in) {
    inc_dec(c, in, true);
}
void inc_r(Core& c, const Instr& in) {
    inc_dec_reg(c, in, false);
}
void dec_r(Core& c, const Instr& in) {
    inc_dec_reg(c, in, true);
}

void not_e(Core& c, const Instr& in) {
    RmwOperand o;
    uint64_t a;
    if (!rmw_read(c, in, o, a)) return;
    // NOT changes no flags, so a failed store needs no clean-up here.
    rmw_write(c, in, o, ~a & size_mask(in.opsize));
}

void neg_e(Core& c, const Instr& in) {
    RmwOperand o;
    uint64_t a;
    if (!rmw_read(c, in, o, a)) return;
    const uint64_t r = (0 - a) & size_mask(in.opsize);
    if (!rmw_write(c, in, o, r)) return;
    // Recorded as 0 - a, so CF is set for a nonzero operand. At size 1, 1 becomes 0xff with a
    // borrow, and 0x80 stays 0x80 with overflow.
    set_lazy(c.lf, LazyOp::Sub, in.opsize, 0, a, r);
}

void cmpxchg(Core& c, const Instr& in) {
    RmwOperand o;
    uint64_t dest;
    if (!rmw_read(c, in, o, dest)) return;
    const uint64_t acc = get_reg(c, RAX, in.opsize);
    const LazyFlags saved = c.lf;
    // The accumulator is the left operand, so the flags are those of acc - dest. They are recorded
    // before either store, hence the saved copy.
    alu(c, CMP, in.opsize, acc, dest);
    if (acc == dest) {
        if (!rmw_write(c, in, o, get_reg(c, in.reg, in.opsize))) c.lf = saved;
        return;
    }
    // The destination is written back unchanged (a locked cycle always
    // writes); a register destination is not touched.
    if (o.mem && !rmw_write(c, in, o, dest)) {
        c.lf = saved;
        return;
    }
    // Loaded last, so a failed write-back leaves the accumulator as it was.
    set_reg(c, RAX, in.opsize, dest);
}

void xadd(Core& c, const Instr& in) {
    RmwOperand o;
    uint64_t dest;
    if (!rmw_read(c, in, o, dest)) return;
    const uint64_t src = get_reg(c, in.reg, in.opsize);
    const LazyFlags saved = c.lf;
    const uint64_t sum = alu(c, ADD, in.opsize, dest, src);
    if (!rmw_write(c, in, o, sum)) {
        c.lf = saved;
        return;
    }
    set_reg(c, in.reg, in.opsize, dest);
}

void cmpxchg_wide(Core& c, const Instr& in) {
    // REX.W alone picks the 16-byte form; opsize is not consulted.
    const bool wide = in.flags & ifl::rexw;
    const uint64_t lin = operand_linear(c, in);
    if (!wide) {
        uint64_t m;
        if (!read_lin_for_write(c, lin, 8, m)) return;
        // The shift discards the upper half of RDX and the mask that of RAX: EDX = 1 and EAX = 2
        // compare as 0x100000002.
        const uint64_t expect = (c.s.gpr[RDX] << 32) | (c.s.gpr[RAX] & 0xffffffffull);
        if (m == expect) {
            const uint64_t v = (c.s.gpr[RCX] << 32) | (c.s.gpr[RBX] & 0xffffffffull);
            if (!write_lin(c, lin, 8, v)) return;
            set_status(c, rflags::zf, rflags::zf);
        } else {
            // On a mismatch the old value is stored back, and ZF and the registers change only
            // once that has succeeded.
            if (!write_lin(c, lin, 8, m)) return;
            set_status(c, rflags::zf, 0);
            c.s.gpr[RAX] = m & 0xffffffffull;
            c.s.gpr[RDX] = m >> 32;
        }
        return;
    }
    // Only the 16-byte form requires alignment, and it is checked before memory is touched. It
    // also means lin + 8 can neither wrap nor reach another page.
    if (lin & 15) {
        fault(c, vec::gp, 0);
        return;
    }
    uint64_t lo, hi;
    // Both halves are read with write intent before either is stored, so a fault is found while
    // memory is still unchanged.
    if (!read_lin_for_write(c, lin, 8, lo) || !read_lin_for_write(c, lin + 8, 8, hi)) return;
    if (lo == c.s.gpr[RAX] && hi == c.s.gpr[RDX]) {
        if (!write_lin(c, lin, 8, c.s.gpr[RBX]) || !write_lin(c, lin + 8, 8, c.s.gpr[RCX])) return;
        set_status(c, rflags::zf, rflags::zf);
    } else {
        if (!write_lin(c, lin, 8, lo) || !write_lin(c, lin + 8, 8, hi)) return;
        set_status(c, rflags::zf, 0);
        c.s.gpr[RAX] = lo;
        c.s.gpr[RDX] = hi;
    }
}

void lahf(Core& c, const Instr&) {
    const uint64_t f = flags_now(c);
    // 0xd5 keeps SF, ZF, AF, PF and CF. With just ZF and PF set, AH becomes 0x46, including the
    // bit that is always one.
    set_reg(c, high_byte | RAX, 1, (f & 0xd5) | rflags::fixed1);
}

void sahf(Core& c, const Instr&) {
    const uint64_t ah = get_reg(c, high_byte | RAX, 1);
    // OF is outside the mask, so it keeps its value.
    set_status(c, rflags::cf | rflags::pf | rflags::af | rflags::zf | rflags::sf, ah);
}

void cmc(Core& c, const Instr&) {
    // The whole flag word is passed, but the mask lets only the inverted CF through.
    set_status(c, rflags::cf, flags_now(c) ^ rflags::cf);
}
void clc(Core& c, const Instr&) {
    set_status(c, rflags::cf, 0);
}
void stc(Core& c, const Instr&) {
    set_status(c, rflags::cf, rflags::cf);
}
void cld(Core& c, const Instr&) {
    // DF is not an arithmetic result, so it is changed directly in rflags and the lazy record is
    // left alone.
    c.s.rflags &= ~rflags::df;
}
void std_(Core& c, const Instr&) {
    c.s.rflags |= rflags::df;
}

} // namespace qvm
