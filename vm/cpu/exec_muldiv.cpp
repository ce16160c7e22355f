// mul/imul/div/idiv at every width, and the two- and three-operand imul.
// After a multiply CF = OF = "the high half is significant"; SF, ZF and PF
// follow the low half and AF is cleared (the manuals leave them undefined).
// Divisions leave the flags alone; a zero divisor or a quotient that does
// not fit raises #DE.
#include "vm/cpu/exec.h"
#include "vm/cpu/operands.h"

namespace qvm {

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

void mul_flags(Core& c, unsigned size, uint64_t low, bool overflow) {
    set_lazy(c.lf, LazyOp::Mul, size, 0, overflow ? 1 : 0, low & size_mask(size));
}

// The accumulator pair of a width: AL/AH (as AX), AX/DX, EAX/EDX, RAX/RDX.
void set_pair(Core& c, unsigned size, uint64_t low, uint64_t high) {
    if (size == 1) {
        set_reg(c, RAX, 2, (low & 0xff) | ((high & 0xff) << 8));
        return;
    }
    set_reg(c, RAX, size, low);
    set_reg(c, RDX, size, high);
}

} // namespace

void mul_e(Core& c, const Instr& in) {
    uint64_t b;
    if (!read_e(c, in, b)) return;
    const unsigned size = in.opsize;
    const u128 p = static_cast<u128>(get_reg(c, RAX, size)) * b;
    const uint64_t low = static_cast<uint64_t>(p) & size_mask(size);
    const uint64_t high = static_cast<uint64_t>(p >> (size * 8)) & size_mask(size);
    set_pair(c, size, low, high);
    mul_flags(c, size, low, high != 0);
}

void imul_e(Core& c, const Instr& in) {
    uint64_t b;
    if (!read_e(c, in, b)) return;
    const unsigned size = in.opsize;
    const i128 p = static_cast<i128>(sext(get_reg(c, RAX, size), size)) * sext(b, size);
    const uint64_t low = static_cast<uint64_t>(p) & size_mask(size);
    const uint64_t high =
        static_cast<uint64_t>(static_cast<u128>(p) >> (size * 8)) & size_mask(size);
    set_pair(c, size, low, high);
    mul_flags(c, size, low, static_cast<i128>(sext(low, size)) != p);
}

namespace {

void imul_to_reg(Core& c, const Instr& in, uint64_t a, uint64_t b) {
    const unsigned size = in.opsize;
    const i128 p = static_cast<i128>(sext(a, size)) * sext(b, size);
    const uint64_t low = static_cast<uint64_t>(p) & size_mask(size);
    set_reg(c, in.reg, size, low);
    mul_flags(c, size, low, static_cast<i128>(sext(low, size)) != p);
}

} // namespace

void imul_ge(Core& c, const Instr& in) {
    uint64_t b;
    if (read_e(c, in, b)) imul_to_reg(c, in, get_reg(c, in.reg, in.opsize), b);
}

void imul_gei(Core& c, const Instr& in) {
    uint64_t a;
    if (read_e(c, in, a)) imul_to_reg(c, in, a, in.imm);
}

void div_e(Core& c, const Instr& in) {
    uint64_t d;
    if (!read_e(c, in, d)) return;
    const unsigned size = in.opsize;
    if (d == 0) {
        fault(c, vec::de);
        return;
    }
    u128 n;
    if (size == 1)
        n = get_reg(c, RAX, 2);
    else
        n = (static_cast<u128>(get_reg(c, RDX, size)) << (size * 8)) | get_reg(c, RAX, size);
    u128 q, r;
    if (static_cast<uint64_t>(n >> 64) == 0) {
        // A dividend within 64 bits (below 64-bit operands always, and with
        // RDX = 0): a 64-bit division, which vm.wasm has as one instruction
        // where the 128-bit one is a library call.
        const uint64_t n64 = static_cast<uint64_t>(n);
        q = n64 / d;
        r = n64 % d;
    } else {
        q = n / d;
        r = n % d;
    }
    if (q > size_mask(size)) {
        fault(c, vec::de);
        return;
    }
    set_pair(c, size, static_cast<uint64_t>(q), static_cast<uint64_t>(r));
}

void idiv_e(Core& c, const Instr& in) {
    uint64_t dv;
    if (!read_e(c, in, dv)) return;
    const unsigned size = in.opsize;
    const int64_t d = sext(dv, size);
    if (d == 0) {
        fault(c, vec::de);
        return;
    }
    i128 n;
    if (size == 1) {
        n = sext(get_reg(c, RAX, 2), 2);
    } else {
        const u128 raw =
            (static_cast<u128>(get_reg(c, RDX, size)) << (size * 8)) | get_reg(c, RAX, size);
        const unsigned shift = 128 - 16 * size;
        n = static_cast<i128>(raw << shift) >> shift;
    }
    // The one quotient that does not fit in 128 bits either.
    const i128 min = static_cast<i128>(~static_cast<u128>(0) << (size * 16 - 1));
    if (n == min && d == -1) {
        fault(c, vec::de);
        return;
    }
    const i128 q = n / d, r = n % d;
    const i128 qmax = (static_cast<i128>(1) << (size * 8 - 1)) - 1;
    if (q > qmax || q < -qmax - 1) {
        fault(c, vec::de);
        return;
    }
    set_pair(c, size, static_cast<uint64_t>(q), static_cast<uint64_t>(r));
}

} // namespace qvm
