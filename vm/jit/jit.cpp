#include "vm/jit/jit.h"

#include "vm/cpu/blocks.h"
#include "vm/cpu/core.h"
#include "vm/cpu/dispatch.h"

namespace qvm {

namespace {

// Compiles block b and installs the result as its first handler; keeps
// b.first (and stops counting) when the block is not lowered.
__attribute__((noinline)) Handler compile(Core& c, Block& b) {
    Jit& j = *c.jit;
    Handler h = b.first;
    const size_t len = jit_lower(c, b, j.buffer, j.buffer_bytes);
    if (len != 0) {
        const int32_t index = j.host->compile(j.buffer, static_cast<uint32_t>(len), 1);
        if (index >= 0) {
            // A function pointer is its table index in WebAssembly.
            h = reinterpret_cast<Handler>(static_cast<uintptr_t>(index));
            ++j.compiled;
            j.live = true;
        }
    }
    b.ins()[0].run = h;
    return h;
}

// The first handler of a block that is not compiled yet: the chain and the
// run loop enter a block through its first instruction with c.block set to
// it, so the block is at hand.
const Instr* count_entry(Core& c, const Instr* in) {
    Block* b = c.block;
    Handler h = b->first;
    if (++b->heat >= c.jit->threshold) h = compile(c, *b);
    QVM_MUSTTAIL return h(c, in);
}

} // namespace

void jit_prepare(Core& c, Block& b) {
    b.first = b.ins()[0].run;
    b.heat = 0;
    if (c.jit->host && c.jit->threshold && c.jit->buffer) b.ins()[0].run = count_entry;
}

void jit_dropped(Core& c) {
    if (!c.jit->live) return;
    c.jit->live = false;
    c.jit->host->release();
}

} // namespace qvm
