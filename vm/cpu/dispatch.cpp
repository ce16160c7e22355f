#include "vm/cpu/dispatch.h"

#include "vm/cpu/chain.h"

namespace qvm {

const Instr* run_generic(Core& c, const Instr* in) {
    c.s.rip = in->next;
    in->fn(c, *in);
    if (__builtin_expect(c.events != 0, 0)) return in;
    QVM_NEXT(c, in);
}

namespace {

// The chain's conditions on the core now, for one of the links of the
// block it leaves.
struct ChainNow {
    Core& c;
    const Block::Link& l;
    template <chain::Cond K>
    bool holds(const Block& x, const Block& s) const {
        using chain::Cond;
        if constexpr (K == Cond::Rip) return c.s.rip == s.rip;
        if constexpr (K == Cond::Linked) return l.to == &s && l.epoch == c.tlb.epoch;
        if constexpr (K == Cond::Budget) return c.icount + x.count + s.count <= c.limit;
        if constexpr (K == Cond::CodeIntact) return !c.mem.code_written;
        if constexpr (K == Cond::Depth) return c.chain_blocks != 0;
    }
    void count(unsigned n) const { c.icount += n; }
    void enter(Block& s) const {
        c.block = &s;
        --c.chain_blocks;
    }
};

// At a block's end (RIP set): into the block linked for this RIP, with the
// finished block counted, or back to the run loop.
const Instr* next_block(Core& c, const Instr* in) {
    const Block* b = reinterpret_cast<const Block*>(in->imm);
    if (!b) return in;
    for (const Block::Link& l : b->link) {
        Block* to = l.to;
        if (!to) continue;
        ChainNow now{c, l};
        if (!chain::may_go_on(now, *b, *to)) continue;
        chain::go_on(now, *b, *to);
        const Instr* first = to->ins();
        QVM_MUSTTAIL return first->run(c, first);
    }
    return in;
}

} // namespace

const Instr* end_keep_rip(Core& c, const Instr* in) {
    QVM_MUSTTAIL return next_block(c, in);
}

const Instr* end_set_rip(Core& c, const Instr* in) {
    c.s.rip = in->next;
    QVM_MUSTTAIL return next_block(c, in);
}

} // namespace qvm
