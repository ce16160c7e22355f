// movs/stos/lods/cmps/scas with rep, repe and repne. RSI/RDI/RCX are used
// at the address size (SI/DI/CX at a 16-bit one, whose offsets wrap at
// 64 KiB); DF picks the direction. A fault in the middle of a
// rep leaves the registers at the faulting element, as the processor does.
// A rep of more than max_run elements is executed (and counted) as one
// instruction per max_run elements, the way an interrupt would split it.
#include "vm/cpu/exec.h"
#include "vm/cpu/operands.h"

namespace qvm {

namespace {

// SI/DI/CX, ESI/EDI/ECX or RSI/RDI/RCX, written as any register of that
// size is: a 16-bit one keeps the bits above it (`keep`), a 32-bit one
// clears the upper half.
struct StringRegs {
    uint64_t amask;
    uint64_t keep;
    int64_t step;
};

StringRegs regs_of(const Core& c, const Instr& in) {
    const int64_t n = in.opsize;
    const uint64_t amask = addr_mask(in.asize);
    return {amask, in.asize == 2 ? ~amask : 0, (c.s.rflags & rflags::df) ? -n : n};
}

uint64_t reg_at(const Core& c, unsigned r, const StringRegs& g) {
    return c.s.gpr[r] & g.amask;
}

void set_at(Core& c, unsigned r, const StringRegs& g, uint64_t v) {
    c.s.gpr[r] = (c.s.gpr[r] & g.keep) | (v & g.amask);
}

void advance(Core& c, unsigned r, const StringRegs& g) {
    set_at(c, r, g, reg_at(c, r, g) + static_cast<uint64_t>(g.step));
}

// Elements one execution does at most before it yields.
constexpr uint32_t max_run = 1u << 20;

// Runs the element function count times (once without rep); false when an
// element faulted. `until`: for repe/repne, stop when ZF says so.
template <typename Element>
void repeat(Core& c, const Instr& in, bool compares, Element element) {
    const StringRegs g = regs_of(c, in);
    const bool rep = in.flags & (ifl::rep | ifl::repne);
    if (!rep) {
        element(g);
        return;
    }
    for (uint32_t done = 0; reg_at(c, RCX, g) != 0; ++done) {
        if (done == max_run) {
            // Not finished: the instruction runs again from where it is, so
            // a huge count still ends when the run's budget does.
            c.s.rip -= in.len;
            c.leave_block = true;
            return;
        }
        if (!element(g)) return;
        set_at(c, RCX, g, reg_at(c, RCX, g) - 1);
        if (compares) {
            const bool zf = read_rflags(c.s.rflags, c.lf) & rflags::zf;
            if ((in.flags & ifl::rep) && !zf) return;
            if ((in.flags & ifl::repne) && zf) return;
        }
    }
}

uint64_t string_sub(Core& c, unsigned size, uint64_t a, uint64_t b) {
    const uint64_t m = size_mask(size);
    const uint64_t r = (a - b) & m;
    set_lazy(c.lf, LazyOp::Sub, size, a & m, b & m, r);
    return r;
}

} // namespace

void movs(Core& c, const Instr& in) {
    repeat(c, in, false, [&](const StringRegs& g) {
        uint64_t v;
        if (!read_mem(c, in.seg, reg_at(c, RSI, g), in.opsize, v)) return false;
        if (!write_mem(c, ES, reg_at(c, RDI, g), in.opsize, v)) return false;
        advance(c, RSI, g);
        advance(c, RDI, g);
        return true;
    });
}

void stos(Core& c, const Instr& in) {
    const uint64_t v = get_reg(c, RAX, in.opsize);
    repeat(c, in, false, [&](const StringRegs& g) {
        if (!write_mem(c, ES, reg_at(c, RDI, g), in.opsize, v)) return false;
        advance(c, RDI, g);
        return true;
    });
}

void lods(Core& c, const Instr& in) {
    repeat(c, in, false, [&](const StringRegs& g) {
        uint64_t v;
        if (!read_mem(c, in.seg, reg_at(c, RSI, g), in.opsize, v)) return false;
        set_reg(c, RAX, in.opsize, v);
        advance(c, RSI, g);
        return true;
    });
}

void cmps(Core& c, const Instr& in) {
    repeat(c, in, true, [&](const StringRegs& g) {
        uint64_t a, b;
        if (!read_mem(c, in.seg, reg_at(c, RSI, g), in.opsize, a)) return false;
        if (!read_mem(c, ES, reg_at(c, RDI, g), in.opsize, b)) return false;
        string_sub(c, in.opsize, a, b);
        advance(c, RSI, g);
        advance(c, RDI, g);
        return true;
    });
}

void scas(Core& c, const Instr& in) {
    const uint64_t a = get_reg(c, RAX, in.opsize);
    repeat(c, in, true, [&](const StringRegs& g) {
        uint64_t b;
        if (!read_mem(c, ES, reg_at(c, RDI, g), in.opsize, b)) return false;
        string_sub(c, in.opsize, a, b);
        advance(c, RDI, g);
        return true;
    });
}

} // namespace qvm
