#include "vm/cpu/dispatch.h"

namespace qvm {

const Instr* run_generic(Core& c, const Instr* in) {
    c.s.rip = in->next;
    in->fn(c, *in);
    if (__builtin_expect(c.events != 0, 0)) return in;
    QVM_NEXT(c, in);
}

namespace {

// At a block's end (RIP set): into the block linked for this RIP, with the
// finished block counted, or back to the run loop.
const Instr* next_block(Core& c, const Instr* in) {
    const Block* b = reinterpret_cast<const Block*>(in->imm);
    if (!b || c.mem.code_written || c.chain_blocks == 0) return in;
    for (const Block::Link& l : b->link) {
        Block* to = l.to;
        if (!to || l.rip != c.s.rip || l.epoch != c.tlb.epoch) continue;
        if (c.icount + b->count + to->count > c.limit) return in;
        c.icount += b->count;
        c.block = to;
        --c.chain_blocks;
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
