// Decoded blocks: straight runs of instructions decoded once, keyed by the
// physical address of their first byte, the mode they were decoded in and
// the linear RIP they start at (each instruction records the RIP after it).
// A block stops at an instruction that may change RIP or the mode, at the
// end of its page, before a breakpoint's RIP or at max_block instructions.
// An instruction across the end of a page is a block of its own that also
// records the physical page of its rest. Storage comes from the front end;
// a guest store into a decoded line drops every block, a front end's write
// the blocks of the pages whose decoded lines it overwrote.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vm/cpu/decode.h"

namespace qvm {

constexpr unsigned max_block = 64;

constexpr unsigned max_breakpoints = 4;

constexpr uint64_t no_page = ~0ull;

struct Block {
    uint64_t paddr;
    uint64_t rest_page; // the page holding the rest of an instruction across pages, or no_page
    uint64_t rip;       // the linear RIP it was decoded at (its instructions know their RIPs)
    Block* next;        // the next block in the same hash slot
    // The blocks that followed this one (by the linear RIP they start at),
    // valid while the core's epoch is the one recorded.
    struct Link {
        uint64_t rip;
        uint64_t epoch;
        Block* to;
    } link[2];
    Handler first; // the first instruction's own handler (vm/jit/jit.h)
    uint32_t heat; // entries counted towards compiling it
    uint16_t count;
    uint8_t mode;
    // The instructions follow the header in the arena.
    Instr* ins() { return reinterpret_cast<Instr*>(this + 1); }
    const Instr* ins() const { return reinterpret_cast<const Instr*>(this + 1); }
};

struct BlockCache {
    Block** slots; // nullptr: no cache
    uint64_t slot_mask;
    uint8_t* arena;
    size_t arena_bytes;
    size_t arena_used;
    uint64_t flushes; // times every block was dropped
    uint64_t built;   // blocks decoded so far
};

} // namespace qvm
