// bt/bts/btr/btc, bsf/bsr, lzcnt and popcnt. This processor has no BMI1:
// F3 0F BC (tzcnt's encoding) runs as bsf, as on processors before it.
// bt* leave ZF alone and set CF; the other flags they leave undefined are
// left unchanged here, as are all but ZF for bsf/bsr.
#include "vm/cpu/exec.h"
#include "vm/cpu/operands.h"

namespace qvm {

namespace {

// ext: 0 bt, 1 bts, 2 btr, 3 btc. A register bit offset reaches beyond a
// memory operand (signed, in operand-sized steps); an immediate one wraps.
void bit_test(Core& c, const Instr& in, uint64_t offset, bool from_reg, unsigned kind) {
    const unsigned size = in.opsize, bits = size * 8;
    uint64_t v;
    RmwOperand o{};
    const bool writes = kind != 0;
    unsigned bit;
    if (in.flags & ifl::mem) {
        uint64_t lin = operand_linear(c, in);
        if (from_reg) {
            const int64_t off = sext(offset, size);
            const int64_t step = off >> (size == 8 ? 6 : size == 4 ? 5 : 4);
            lin = (lin + static_cast<uint64_t>(step) * size) & c.lin_mask;
            bit = static_cast<unsigned>(off & (bits - 1));
        } else {
            bit = static_cast<unsigned>(offset & (bits - 1));
        }
        o.mem = true;
        o.lin = lin;
        if (!(writes ? read_lin_for_write(c, lin, size, v) : read_lin(c, lin, size, v))) return;
    } else {
        bit = static_cast<unsigned>(offset & (bits - 1));
        v = get_reg(c, in.rm, size);
    }
    const uint64_t mask = 1ull << bit;
    const bool set = v & mask;
    if (writes) {
        uint64_t r = v;
        if (kind == 1)
            r |= mask;
        else if (kind == 2)
            r &= ~mask;
        else
            r ^= mask;
        if (!rmw_write(c, in, o, r)) return;
    }
    set_status(c, rflags::cf, set ? rflags::cf : 0);
}

} // namespace

void bt_eg(Core& c, const Instr& in) {
    const unsigned kind = in.opcode == 0xa3 ? 0 : in.opcode == 0xab ? 1 : in.opcode == 0xb3 ? 2 : 3;
    bit_test(c, in, get_reg(c, in.reg, in.opsize), true, kind);
}

void bt_ei(Core& c, const Instr& in) {
    bit_test(c, in, in.imm & 0xff, false, in.ext - 4u);
}

void bsf(Core& c, const Instr& in) {
    uint64_t v;
    if (!read_e(c, in, v)) return;
    if (v == 0) {
        set_status(c, rflags::zf, rflags::zf);
        return;
    }
    set_reg(c, in.reg, in.opsize, static_cast<uint64_t>(__builtin_ctzll(v)));
    set_status(c, rflags::zf, 0);
}

void bsr(Core& c, const Instr& in) {
    if (in.flags & ifl::rep) {
        lzcnt(c, in);
        return;
    }
    uint64_t v;
    if (!read_e(c, in, v)) return;
    if (v == 0) {
        set_status(c, rflags::zf, rflags::zf);
        return;
    }
    set_reg(c, in.reg, in.opsize, static_cast<uint64_t>(63 - __builtin_clzll(v)));
    set_status(c, rflags::zf, 0);
}

void lzcnt(Core& c, const Instr& in) {
    uint64_t v;
    if (!read_e(c, in, v)) return;
    const unsigned bits = in.opsize * 8;
    const unsigned n = v ? static_cast<unsigned>(__builtin_clzll(v)) - (64 - bits) : bits;
    set_reg(c, in.reg, in.opsize, n);
    set_status(c, rflags::cf | rflags::zf, (v == 0 ? rflags::cf : 0) | (n == 0 ? rflags::zf : 0));
}

void popcnt(Core& c, const Instr& in) {
    uint64_t v;
    if (!read_e(c, in, v)) return;
    unsigned n = 0;
    for (uint64_t x = v; x; x &= x - 1) ++n;
    set_reg(c, in.reg, in.opsize, n);
    set_status(c, rflags::status, v == 0 ? rflags::zf : 0);
}

} // namespace qvm
