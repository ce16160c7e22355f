// Segment loads from the GDT with the protected-mode checks, and far
// transfers into code segments (including the switch into 64-bit mode).
#pragma once

#include <stdint.h>

#include "vm/cpu/core.h"

namespace qvm {

constexpr uint64_t desc_accessed = 1ull << 40;

// The processor's own accesses to its tables, for as long as one lives:
// supervisor accesses whatever the CPL (vm/mem/paging.cpp).
struct Supervisor {
    Core& c;
    bool was;
    explicit Supervisor(Core& core) : c(core), was(core.supervisor) { c.supervisor = true; }
    ~Supervisor() { c.supervisor = was; }
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;
};

// Reads the GDT entry of a selector (lin: where it lies); #GP(selector) if
// it is outside the table or names the LDT (which this processor does not
// model). False after the fault.
bool read_descriptor(Core& c, uint16_t sel, uint64_t& desc, uint64_t& lin);

// Sets a descriptor's accessed bit in the table, as every segment load does.
bool mark_accessed(Core& c, uint64_t desc, uint64_t lin);

// The hidden part a descriptor loads: base, expanded limit, attributes.
Segment segment_from_descriptor(uint16_t selector, uint64_t descriptor);

// mov/pop into ES, SS, DS, FS or GS. False after raising #GP/#NP/#SS.
bool load_segment(Core& c, unsigned seg, uint16_t selector);

// jmp far / retf: CS from the selector, RIP = offset. False after a fault.
bool far_transfer(Core& c, uint16_t selector, uint64_t offset);

} // namespace qvm
