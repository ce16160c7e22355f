// Threaded dispatch within a decoded block: each handler runs its
// instruction and jumps straight to the next one's handler, so no loop
// stores RIP or checks for events around every instruction. A block ends in
// a marker whose handler goes on into the block that followed it last time
// (Block::link) while that is still valid and the budget holds it whole,
// and returns otherwise; a handler that stops the chain (a fault, a changed
// mode, a store into decoded code) returns its own instruction. The block
// the chain is in is Core::block.
//
// RIP is kept in the state only where something reads it: the generic
// executors get it stored before they run, the branch forms set it, and a
// chain that stops or reaches the marker leaves it right. Faults are
// reported from the instruction the chain returned.
#pragma once

#include "vm/cpu/core.h"
#include "vm/cpu/decode.h"

namespace qvm {

// The jump to the next handler is a tail call (clang guarantees it; at -O2
// g++ makes it one too). A chain goes through at most chain_limit blocks
// after its first, so even a build that makes it a call (g++ under the
// sanitizers, or unoptimised) stays within a bounded stack. Elsewhere the
// limit is higher: each return to the run loop is a mispredicted return.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
constexpr unsigned chain_limit = 16;
#else
constexpr unsigned chain_limit = 128;
#endif
#if defined(__clang__) && (!defined(__wasm__) || defined(__wasm_tail_call__))
#define QVM_MUSTTAIL [[clang::musttail]]
#else
#define QVM_MUSTTAIL
#endif

#define QVM_NEXT(c, in) QVM_MUSTTAIL return (in)[1].run((c), (in) + 1)

// Any instruction on its family's executor.
const Instr* run_generic(Core& c, const Instr* in);

// The block's end markers: after an instruction that leaves RIP right
// itself (every one that may branch), and after any other.
const Instr* end_keep_rip(Core& c, const Instr* in);
const Instr* end_set_rip(Core& c, const Instr* in);

// Writes the marker that follows `last` in a chain: that of block (which
// may go on into the next), or of a chain of its own (block nullptr).
inline void end_chain_after(const Instr& last, Instr& marker, const Block* block) {
    marker = Instr{};
    marker.next = last.next;
    marker.imm = reinterpret_cast<uintptr_t>(block);
    marker.run = (last.flags & ifl::ends_block) ? end_keep_rip : end_set_rip;
}

} // namespace qvm
