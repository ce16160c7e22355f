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

// Into the block l leads to, if the chain may go on there: the block, with
// the finished one counted, or nullptr.
__attribute__((always_inline)) inline Block* follow(Core& c, const Block& b, const Block::Link& l) {
    Block* to = l.to;
    if (!to) return nullptr;
    ChainNow now{c, l};
    if (!chain::may_go_on(now, b, *to)) return nullptr;
    chain::go_on(now, b, *to);
    return to;
}

} // namespace

// At a block's end (RIP set): into the block linked for this RIP, or back
// to the run loop. The branch forms come here straight, so it is the body
// itself rather than a jump to it.
const Instr* end_keep_rip(Core& c, const Instr* in) {
    const Block* b = reinterpret_cast<const Block*>(in->imm);
    if (!b) return in;
    // The links tried in order, unrolled: a block end is the interpreter's
    // hottest branch, and a loop over them pays a bound test each.
    static_assert(sizeof b->link == 2 * sizeof b->link[0]);
    Block* to = follow(c, *b, b->link[0]);
    if (!to) to = follow(c, *b, b->link[1]);
    if (!to) return in;
    const Instr* first = to->ins();
    QVM_MUSTTAIL return first->run(c, first);
}

const Instr* end_set_rip(Core& c, const Instr* in) {
    c.s.rip = in->next;
    QVM_MUSTTAIL return end_keep_rip(c, in);
}

} // namespace qvm
