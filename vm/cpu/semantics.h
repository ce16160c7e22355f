// The meaning of the hot forms, each written once against a back end B
// that either does it now (the interpreter's specialised forms, on the
// Core's values) or emits code for it (the JIT's lowering). The generic
// executors keep their own, independent forms: the reference that the
// differential tests hold these to.
//
// A back end provides:
//   V, Bool            a 64-bit value (within its operand size) and a test
//   k(x)               the constant x
//   add sub and_ or_ xor_ mul (V, V)
//   ne(V, V) a Bool; widen(Bool) it as 0 or 1 (and the tests that flags.h's
//                      record_condition and record_carry use)
//   has_mul_wide       whether it has mul_wide(V, V, hi): the signed 64 x
//                      64-bit product's low half, its high half into hi
//   shl shr (V, n)     by a constant count below 64; sar (V, n) of a value
//                      as a signed 64-bit one
//   sext(V, s) wrap(V, s)  sign-extended from, or cut to, s bytes
//   let(V)             a value that is used more than once
//   reg(r)             the 64-bit register r; seg_base(s) segment s's base
//   stack_mask(outside)  the bits of RSP the stack uses (ESP or SP), or
//                      the others
//   carry_in()         CF as 0 or 1
//   keep_carry()       CF of the current record folded into RFLAGS
//   record(op, s, a, b, r, cin, operands)  the lazy record (operands: a,
//                      b and cin are part of it)
// An emitting back end writes code in the order its calls are made, so no
// call has two arguments that compute (C++ leaves their order open).
#pragma once

#include "vm/cpu/decode.h"
#include "vm/cpu/flags.h"
#include "vm/cpu/ops.h"

namespace qvm {

namespace sem {

#define QVM_SEM __attribute__((always_inline)) inline

// The offset (effective address) of a memory operand at a 64-bit address
// size: base + (index << scale) + displacement, from the next instruction
// when RIP-relative. The flags say what the operand has (constants where
// the form is known).
template <class B>
QVM_SEM typename B::V offset(B& b, const Instr& in, bool has_base, bool has_index, bool riprel) {
    using V = typename B::V;
    V a = b.k(static_cast<uint64_t>(static_cast<int64_t>(in.disp)) + (riprel ? in.next : 0));
    if (has_base) a = b.add(a, b.reg(in.base));
    if (has_index) {
        V i = b.reg(in.index);
        i = b.shl(i, in.scale);
        a = b.add(a, i);
    }
    return a;
}

// The linear address of a memory operand: in 64-bit code through a segment
// whose base is 0 the offset itself; outside 64-bit mode, at a 32-bit
// address size, offset and linear address both wrap at 4 GiB, so the
// segment's base adds into the same sum.
template <class B>
QVM_SEM typename B::V linear(B& b, const Instr& in, bool m64, bool has_base, bool has_index,
                             bool riprel) {
    typename B::V a = offset(b, in, has_base, has_index, riprel);
    if (m64) return a;
    a = b.add(a, b.seg_base(in.seg));
    return b.wrap(a, 4);
}

// movzx, movsx and movsxd: a value of `from` bytes extended, by its sign or
// by zeros (the destination cuts it to its size).
template <class B>
QVM_SEM typename B::V extend(B& b, unsigned from, bool sign, typename B::V v) {
    return sign ? b.sext(v, from) : v;
}

// The width of the source of movzx and movsx (B6/BE a byte, B7/BF a word)
// and movsxd (a dword).
constexpr unsigned extend_from(uint8_t opcode, bool movsxd) {
    return movsxd ? 4 : opcode & 1 ? 2 : 1;
}

// A near relative branch's target (jcc, jmp, call): in 64-bit code at the
// 64-bit operand size, where a target that is not canonical faults;
// outside it at 32 bits, wrapping at 4 GiB (segment limits are not
// checked).
constexpr uint64_t near_target(const Instr& in, bool m64) {
    return m64 ? in.next + in.imm : static_cast<uint32_t>(in.next + in.imm);
}

// A slot of the stack delta bytes from the stack pointer: its linear
// address and RSP pointing at it. In 64-bit mode (RSP whole, SS's base 0)
// both are RSP + delta. Outside it the pointer is ESP or SP as the stack
// segment's size says, the bits past it kept in RSP, and the address is
// SS-relative, wrapping at 4 GiB.
template <class B>
struct StackSlot {
    typename B::V lin, rsp;
};
template <class B>
QVM_SEM StackSlot<B> stack_slot(B& b, int64_t delta, bool m64) {
    using V = typename B::V;
    V sp = b.reg(RSP);
    sp = b.add(sp, b.k(static_cast<uint64_t>(delta)));
    if (m64) {
        sp = b.let(sp);
        return {sp, sp};
    }
    sp = b.let(b.and_(sp, b.stack_mask(false)));
    V lin = b.add(sp, b.seg_base(SS));
    lin = b.wrap(lin, 4);
    V rsp = b.reg(RSP);
    rsp = b.and_(rsp, b.stack_mask(true));
    rsp = b.or_(rsp, sp);
    return {lin, rsp};
}

// Whether an ALU operation reads CF (adc, sbb), writes its destination
// (all but cmp), and what its lazy record is.
constexpr bool reads_carry(unsigned op) {
    return op == ADC || op == SBB;
}
constexpr bool writes_result(unsigned op) {
    return op != CMP;
}
constexpr LazyOp alu_record(unsigned op) {
    return op == ADD || op == ADC   ? LazyOp::Add
           : op == SUB || op == SBB ? LazyOp::Sub
           : op == CMP              ? LazyOp::Sub
                                    : LazyOp::Logic;
}
// The flags of a logic op follow from its result alone: its operands and
// carry-in are never read, so they are not recorded.
constexpr bool records_operands(LazyOp op) {
    return op != LazyOp::Logic;
}

// One of the eight ALU operations at s bytes on operands within the size;
// records its flags and returns its result.
template <class B>
QVM_SEM typename B::V alu(B& b, unsigned op, unsigned s, typename B::V x, typename B::V y) {
    using V = typename B::V;
    V cin = reads_carry(op) ? b.let(b.carry_in()) : b.k(0);
    V r;
    switch (op) {
    case ADD:
    case ADC:
        r = b.add(x, y);
        if (op == ADC) r = b.add(r, cin);
        r = b.wrap(r, s);
        break;
    case SUB:
    case SBB:
    case CMP:
        r = b.sub(x, y);
        if (op == SBB) r = b.sub(r, cin);
        r = b.wrap(r, s);
        break;
    case AND:
        r = b.and_(x, y);
        break;
    case OR:
        r = b.or_(x, y);
        break;
    default:
        r = b.xor_(x, y);
        break;
    }
    r = b.let(r);
    const LazyOp rec = alu_record(op);
    b.record(rec, s, x, y, r, cin, records_operands(rec));
    return r;
}

// Whether a shift by an immediate (or by one) has a form here: shl/sal,
// shr and sar by a count that masks to non-zero (a zero count changes
// nothing, not even the flags).
constexpr unsigned shift_count(unsigned s, uint64_t imm) {
    return static_cast<unsigned>(imm) & (s == 8 ? 63u : 31u);
}
constexpr bool shift_has_form(unsigned op, unsigned count) {
    return count != 0 && (op == SHL || op == SAL || op == SHR || op == SAR);
}
// The one operation of shl and sal.
constexpr unsigned shift_kind(unsigned op) {
    return op == SAL ? unsigned{SHL} : op;
}

// shl/shr/sar of v (within s bytes) by count (1..63, masked as
// shift_count does); records the flags and returns the result.
template <class B>
QVM_SEM typename B::V shift(B& b, unsigned op, unsigned s, typename B::V v, unsigned count) {
    using V = typename B::V;
    V r;
    LazyOp rec;
    if (shift_kind(op) == SHL) {
        r = b.shl(v, count);
        r = b.wrap(r, s);
        rec = LazyOp::Shl;
    } else if (op == SHR) {
        r = b.shr(v, count);
        rec = LazyOp::Shr;
    } else {
        // The sign spreads through every bit once the count reaches the size.
        r = b.sext(v, s);
        r = b.sar(r, count < s * 8 ? count : s * 8 - 1);
        r = b.wrap(r, s);
        rec = LazyOp::Sar;
    }
    r = b.let(r);
    b.record(rec, s, v, b.k(count), r, b.k(0), true);
    return r;
}

// inc/dec of a (within s bytes): CF is kept, so it is folded into RFLAGS
// before the record that does not hold it.
template <class B>
QVM_SEM typename B::V inc_dec(B& b, bool dec, unsigned s, typename B::V a) {
    using V = typename B::V;
    b.keep_carry();
    V r = dec ? b.sub(a, b.k(1)) : b.add(a, b.k(1));
    r = b.wrap(r, s);
    r = b.let(r);
    b.record(dec ? LazyOp::Dec : LazyOp::Inc, s, a, b.k(1), r, b.k(0), true);
    return r;
}

// neg: the flags of 0 - a.
template <class B>
QVM_SEM typename B::V neg(B& b, unsigned s, typename B::V a) {
    using V = typename B::V;
    V r = b.sub(b.k(0), a);
    r = b.wrap(r, s);
    r = b.let(r);
    b.record(LazyOp::Sub, s, b.k(0), a, r, b.k(0), true);
    return r;
}

// not: no flags.
template <class B>
QVM_SEM typename B::V complement(B& b, unsigned s, typename B::V a) {
    return b.let(b.xor_(a, b.k(size_mask(s))));
}

// The high half of the signed 64 x 64-bit product, from 32-bit limbs: the
// unsigned one less y for a negative x and x for a negative y (mod 2^128).
// A back end with a wider multiply (has_mul_wide) gives it at once.
template <class B>
QVM_SEM typename B::V mul_high_signed(B& b, typename B::V x, typename B::V y) {
    using V = typename B::V;
    if constexpr (B::has_mul_wide) {
        V hi;
        b.mul_wide(x, y, hi);
        return hi;
    } else {
        V lo = b.wrap(x, 4);
        V hi = b.shr(y, 32);
        const V p01 = b.let(b.mul(lo, hi));
        hi = b.shr(x, 32);
        lo = b.wrap(y, 4);
        const V p10 = b.let(b.mul(hi, lo));
        V mid = b.wrap(x, 4);
        lo = b.wrap(y, 4);
        mid = b.shr(b.mul(mid, lo), 32);
        mid = b.add(mid, b.wrap(p01, 4));
        mid = b.let(b.add(mid, b.wrap(p10, 4)));
        hi = b.shr(x, 32);
        lo = b.shr(y, 32);
        hi = b.mul(hi, lo);
        hi = b.add(hi, b.shr(p01, 32));
        hi = b.add(hi, b.shr(p10, 32));
        hi = b.add(hi, b.shr(mid, 32));
        hi = b.sub(hi, b.and_(y, b.sar(x, 63)));
        return b.sub(hi, b.and_(x, b.sar(y, 63)));
    }
}

// imul at 4 or 8 bytes (the two- and three-operand forms): the low half of
// the product; CF and OF record whether the whole product differs from it
// sign-extended.
template <class B>
QVM_SEM typename B::V imul(B& b, unsigned s, typename B::V x, typename B::V y) {
    using V = typename B::V;
    V lo;
    typename B::Bool overflow;
    if (s == 8) {
        V hi;
        if constexpr (B::has_mul_wide) {
            lo = b.mul_wide(x, y, hi);
        } else {
            hi = mul_high_signed(b, x, y);
            lo = b.let(b.mul(x, y));
        }
        overflow = b.ne(hi, b.sar(lo, 63));
    } else {
        const V sx = b.sext(x, 4);
        const V sy = b.sext(y, 4);
        const V p = b.let(b.mul(sx, sy));
        lo = b.let(b.wrap(p, 4));
        overflow = b.ne(p, b.sext(lo, 4));
    }
    b.record(LazyOp::Mul, s, b.k(0), b.widen(overflow), lo, b.k(0), true);
    return lo;
}

#undef QVM_SEM

// The pure operations on values now (the interpreter's back end adds the
// core's flags to them).
struct Values {
    using V = uint64_t;
    using Bool = bool;
#if defined(__SIZEOF_INT128__) && !defined(__wasm__)
    static constexpr bool has_mul_wide = true;
    static V mul_wide(V x, V y, V& hi) {
        const __int128 p = static_cast<__int128>(static_cast<int64_t>(x)) * static_cast<int64_t>(y);
        hi = static_cast<uint64_t>(static_cast<unsigned __int128>(p) >> 64);
        return static_cast<uint64_t>(p);
    }
#else
    // A 128-bit product in wasm is a compiler-rt call returning through
    // memory, which a threaded handler must not use.
    static constexpr bool has_mul_wide = false;
#endif
    static V k(uint64_t x) {
        return x;
    }
    static V add(V x, V y) {
        return x + y;
    }
    static V sub(V x, V y) {
        return x - y;
    }
    static V and_(V x, V y) {
        return x & y;
    }
    static V or_(V x, V y) {
        return x | y;
    }
    static V xor_(V x, V y) {
        return x ^ y;
    }
    static V mul(V x, V y) {
        return x * y;
    }
    static Bool ne(V x, V y) {
        return x != y;
    }
    static V widen(Bool x) {
        return x ? 1 : 0;
    }
    static V shl(V v, unsigned n) {
        return v << n;
    }
    static V shr(V v, unsigned n) {
        return v >> n;
    }
    static V sar(V v, unsigned n) {
        return static_cast<uint64_t>(static_cast<int64_t>(v) >> n);
    }
    static V sext(V v, unsigned s) {
        return static_cast<uint64_t>(qvm::sext(v, s));
    }
    static V wrap(V v, unsigned s) {
        return v & size_mask(s);
    }
    static V let(V v) {
        return v;
    }
};

} // namespace sem

} // namespace qvm
