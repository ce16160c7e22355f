// Segment loads from the GDT with the protected-mode checks, and far
// transfers into code segments (including the switch into 64-bit mode).
#pragma once

#include <stdint.h>

#include "vm/cpu/core.h"

namespace qvm {

// The hidden part a descriptor loads: base, expanded limit, attributes.
Segment segment_from_descriptor(uint16_t selector, uint64_t descriptor);

// mov/pop into ES, SS, DS, FS or GS. False after raising #GP/#NP/#SS.
bool load_segment(Core& c, unsigned seg, uint16_t selector);

// jmp far / retf: CS from the selector, RIP = offset. False after a fault.
bool far_transfer(Core& c, uint16_t selector, uint64_t offset);

} // namespace qvm
