// Lazy status flags: the last flag-setting arithmetic records its operands
// and result; CF, PF, AF, ZF, SF and OF are derived only when something
// reads them. Instructions whose flags are unusual (shifts, multiplies, bit
// scans) materialise the flags and set them directly instead.
#pragma once

#include <stdint.h>

#include "vm/cpu/state.h"

namespace qvm {

enum class LazyOp : uint8_t {
    None,  // rflags holds every status flag
    Add,   // res = a + b (+ cin for adc)
    Sub,   // res = a - b (- cin for sbb); also cmp and neg (a = 0)
    Logic, // and/or/xor/test: CF = OF = AF = 0
    Inc,   // res = a + 1; CF kept in rflags
    Dec,   // res = a - 1; CF kept in rflags
    Shl,   // res = a << b (b = the masked count, 1..bits-1 or more)
    Shr,   // res = a >> b
    Sar,   // res = a >> b, arithmetic
    Mul,   // res = the low half; b = 1 when the high half is significant (CF = OF)
};

struct LazyFlags {
    uint64_t a, b, res; // truncated to the operand size
    LazyOp op;
    uint8_t bits; // operand size in bits
    uint8_t cin;  // carry in of adc/sbb
};

constexpr uint64_t size_mask(unsigned bytes) {
    return bytes >= 8 ? ~0ull : (1ull << (bytes * 8)) - 1;
}

// A value of `bytes` shifted left by this has its sign in bit 63; an
// arithmetic shift back spreads it through the upper bytes.
constexpr unsigned sign_shift(unsigned bytes) {
    return 64 - 8 * bytes;
}
constexpr int64_t sext(uint64_t v, unsigned bytes) {
    return static_cast<int64_t>(v << sign_shift(bytes)) >> sign_shift(bytes);
}

inline bool parity_even(uint64_t v) {
    unsigned x = static_cast<unsigned>(v & 0xff);
    x ^= x >> 4;
    x ^= x >> 2;
    x ^= x >> 1;
    return !(x & 1);
}

// The record's fields as values now, for record_carry and
// record_condition (written against a back end B, vm/cpu/semantics.h: the
// record's fields b.res(), b.a(), b.b() as B::V, the tests on them as
// B::Bool). The interpreter evaluates them now, the JIT emits them.
struct RecordNow {
    using V = uint64_t;
    using Bool = bool;
    const LazyFlags& f;
    V res() const { return f.res; }
    V a() const { return f.a; }
    V b() const { return f.b; }
    static Bool is_zero(V v) { return v == 0; }
    static Bool sign(V v, unsigned bits) { return (v >> (bits - 1)) & 1; }
    static Bool either(Bool x, Bool y) { return x || y; }
    static Bool never() { return false; }
    static Bool negate(Bool x) { return !x; }
    static V shl(V v, unsigned n) { return v << n; }
    static Bool below(V x, V y, bool or_equal) { return or_equal ? x <= y : x < y; }
    static Bool less(V x, V y, bool or_equal) {
        const int64_t sx = static_cast<int64_t>(x), sy = static_cast<int64_t>(y);
        return or_equal ? sx <= sy : sx < sy;
    }
};

// Whether CF follows from a record of op in one step: after an add or a
// sub from its operands, after a logic op clear.
constexpr bool carry_from_record(LazyOp op) {
    return op == LazyOp::Add || op == LazyOp::Sub || op == LazyOp::Logic;
}
template <class B>
__attribute__((always_inline)) inline typename B::Bool record_carry(B& b, LazyOp op, bool cin) {
    if (op == LazyOp::Add) return b.below(b.res(), b.a(), cin); // the sum wrapped
    if (op == LazyOp::Sub) return b.below(b.a(), b.b(), cin);   // a borrow
    return b.never();
}

// CF alone of the recorded operation, in its RFLAGS position: what inc and
// dec keep and adc, sbb and the rotates through carry read.
inline uint64_t lazy_carry(const LazyFlags& f, uint64_t old_rflags) {
    const uint64_t a = f.a, b = f.b;
    RecordNow now{f};
    bool cf;
    switch (f.op) {
    case LazyOp::Add:
        cf = record_carry(now, LazyOp::Add, f.cin != 0);
        break;
    case LazyOp::Sub:
        cf = record_carry(now, LazyOp::Sub, f.cin != 0);
        break;
    case LazyOp::Logic:
        cf = record_carry(now, LazyOp::Logic, false);
        break;
    case LazyOp::Shl: // the last bit shifted out
        cf = b <= f.bits && ((a >> (f.bits - b)) & 1);
        break;
    case LazyOp::Shr:
        cf = b <= f.bits && ((a >> (b - 1)) & 1);
        break;
    case LazyOp::Sar: {
        const int64_t sa = sext(a, f.bits / 8);
        cf = (sa >> (b - 1 < 63 ? b - 1 : 63)) & 1;
        break;
    }
    case LazyOp::Mul:
        cf = b != 0;
        break;
    default: // None, Inc, Dec: CF is the one in RFLAGS
        cf = old_rflags & rflags::cf;
        break;
    }
    return cf ? rflags::cf : 0;
}

// The status flags of the recorded operation, in their RFLAGS positions.
inline uint64_t lazy_status(const LazyFlags& f, uint64_t old_rflags) {
    if (f.op == LazyOp::None) return old_rflags & rflags::status;
    const unsigned top = f.bits - 1u;
    const uint64_t a = f.a, b = f.b, r = f.res;
    const uint64_t cf = lazy_carry(f, old_rflags);
    uint64_t out = cf;
    if (r == 0) out |= rflags::zf;
    if ((r >> top) & 1) out |= rflags::sf;
    if (parity_even(r)) out |= rflags::pf;
    switch (f.op) {
    case LazyOp::Add:
        if ((((a ^ r) & (b ^ r)) >> top) & 1) out |= rflags::of;
        if ((a ^ b ^ r) & 0x10) out |= rflags::af;
        break;
    case LazyOp::Sub:
        if ((((a ^ b) & (a ^ r)) >> top) & 1) out |= rflags::of;
        if ((a ^ b ^ r) & 0x10) out |= rflags::af;
        break;
    case LazyOp::Inc:
        if (r == (1ull << top)) out |= rflags::of;
        if ((r & 0xf) == 0) out |= rflags::af;
        break;
    case LazyOp::Dec:
        if (a == (1ull << top)) out |= rflags::of;
        if ((a & 0xf) == 0) out |= rflags::af;
        break;
    case LazyOp::Shl: // OF: the sign changed with the last bit out
        if (((r >> top) & 1) != (cf != 0)) out |= rflags::of;
        break;
    case LazyOp::Shr:
        if ((a >> top) & 1) out |= rflags::of;
        break;
    case LazyOp::Mul:
        if (b) out |= rflags::of;
        break;
    default: // Logic: OF and AF clear; Sar: OF clear
        break;
    }
    return out;
}

// Full RFLAGS with the lazy status folded in (leaves the lazy state alone).
inline uint64_t read_rflags(const uint64_t rf, const LazyFlags& f) {
    if (f.op == LazyOp::None) return rf;
    return (rf & ~rflags::status) | lazy_status(f, rf);
}

// Folds the lazy status into rf for good.
inline void materialise(uint64_t& rf, LazyFlags& f) {
    if (f.op == LazyOp::None) return;
    rf = (rf & ~rflags::status) | lazy_status(f, rf);
    f.op = LazyOp::None;
}

inline void set_lazy(LazyFlags& f, LazyOp op, unsigned bytes, uint64_t a, uint64_t b,
                     uint64_t res) {
    f.op = op;
    f.bits = static_cast<uint8_t>(bytes * 8);
    f.a = a;
    f.b = b;
    f.res = res;
    f.cin = 0;
}

// Condition codes 0-15 as jcc/setcc/cmovcc number them.
inline bool condition(unsigned cc, uint64_t rf) {
    bool r;
    switch (cc >> 1) {
    case 0:
        r = rf & rflags::of;
        break;
    case 1:
        r = rf & rflags::cf;
        break;
    case 2:
        r = rf & rflags::zf;
        break;
    case 3:
        r = rf & (rflags::cf | rflags::zf);
        break;
    case 4:
        r = rf & rflags::sf;
        break;
    case 5:
        r = rf & rflags::pf;
        break;
    case 6:
        r = !(rf & rflags::sf) != !(rf & rflags::of);
        break;
    default:
        r = (rf & rflags::zf) || (!(rf & rflags::sf) != !(rf & rflags::of));
        break;
    }
    return r != (cc & 1);
}

// Whether condition cc follows from a lazy record of op in one step: ZF
// and SF from the result after any operation, the unsigned and signed
// orders from the operands after a sub or cmp without a carry-in, and every
// condition but PF after a logic op, whose CF and OF are clear.
constexpr bool condition_from_record(LazyOp op, unsigned cc, bool cin = false) {
    const unsigned k = cc >> 1;
    if (op == LazyOp::None) return false;
    if (k == 2 || k == 4) return true;
    if (op == LazyOp::Sub) return !cin && (k == 1 || k == 3 || k == 6 || k == 7);
    if (op == LazyOp::Logic) return k != 5;
    return false;
}

// Condition cc from a record of op at `bits` where condition_from_record
// says it follows.
template <class B>
__attribute__((always_inline)) inline typename B::Bool
record_condition(B& b, LazyOp op, unsigned bits, unsigned cc) {
    // By the condition first: a condition chosen at run time (cmovcc,
    // setcc) is one indirect jump.
    const bool logic = op == LazyOp::Logic;
    typename B::Bool r;
    switch (cc >> 1) {
    case 2: // ZF
        r = b.is_zero(b.res());
        break;
    case 4: // SF
        r = b.sign(b.res(), bits);
        break;
    case 3: // CF or ZF
        r = logic ? b.is_zero(b.res()) : b.below(b.a(), b.b(), true);
        break;
    case 1: // CF
        r = logic ? b.never() : b.below(b.a(), b.b(), false);
        break;
    case 6:   // SF != OF
    case 7: { // ZF or SF != OF
        if (logic && (cc >> 1) == 6) {
            r = b.sign(b.res(), bits);
        } else if (logic) {
            const typename B::Bool z = b.is_zero(b.res());
            const typename B::Bool sf = b.sign(b.res(), bits);
            r = b.either(z, sf);
        } else { // the operands' signed order at their size
            const typename B::V sa = b.shl(b.a(), 64 - bits);
            const typename B::V sb = b.shl(b.b(), 64 - bits);
            r = b.less(sa, sb, (cc >> 1) == 7);
        }
        break;
    }
    default: // OF, after a logic op: clear
        r = b.never();
        break;
    }
    return cc & 1 ? b.negate(r) : r;
}

// A condition straight from the lazy state where that is cheap (after
// sub/cmp and the logic ops, the usual case before a jcc).
__attribute__((always_inline)) inline bool lazy_condition(unsigned cc, uint64_t rf,
                                                          const LazyFlags& f) {
    if (f.op == LazyOp::None) return condition(cc, rf);
    if (!condition_from_record(f.op, cc, f.cin != 0)) return condition(cc, read_rflags(rf, f));
    RecordNow now{f};
    return record_condition(now, f.op, f.bits, cc);
}

} // namespace qvm
