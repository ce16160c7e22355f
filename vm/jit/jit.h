// Hot decoded blocks compiled to WebAssembly at run time, for the machine
// built as WebAssembly. A block's first instruction starts on a counting
// handler; once the block has been entered `threshold` times it is lowered
// to one wasm function with a handler's contract (it runs the whole block
// and goes on into its end marker, or returns the instruction that stopped)
// and that function's table index becomes the first instruction's handler.
// The front end compiles the bytes (JitHost); without one, nothing changes.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qvm {

struct Core;
struct Block;
struct Instr;

struct JitHost {
    // Compiles one module whose exports "0".."count-1" are the functions
    // in order and puts them in the function table; the index of the
    // first. A module the engine refuses is a bug: the host stops the run.
    int32_t (*compile)(const uint8_t* bytes, uint32_t len, uint32_t count);
    // Every compiled function is gone (the blocks were dropped): the host
    // may reuse their table slots.
    void (*release)();
};

struct Jit {
    const JitHost* host; // nullptr: never compile
    uint32_t threshold;  // block entries before compiling; 0: never
    uint64_t compiled;   // blocks compiled so far
    bool live;           // some compiled function is installed
    uint8_t* buffer;     // where a module is written
    size_t buffer_bytes;
};

// The handler a new block's first instruction starts with: b.first (its
// own) when nothing is compiled, the counting one otherwise.
void jit_prepare(Core& c, Block& b);

// The blocks were all dropped.
void jit_dropped(Core& c);

// Lowers block b to a module of one function in out; its length, or 0
// when it does not fit.
size_t jit_lower(const Core& c, const Block& b, uint8_t* out, size_t cap);

} // namespace qvm
