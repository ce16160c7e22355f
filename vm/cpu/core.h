// The processor's working state inside the machine (not part of the API:
// front ends use Machine).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vm/cpu/blocks.h"
#include "vm/cpu/faults.h"
#include "vm/cpu/flags.h"
#include "vm/cpu/state.h"
#include "vm/devices/bus.h"
#include "vm/mem/ram.h"
#include "vm/mem/tlb.h"

namespace qvm {

// leave_block's value at a block's end marker.
constexpr uint8_t block_done = 2;

struct Core {
    CpuState s; // rflags' status bits are stale while lf.op != LazyOp::None
    LazyFlags lf;
    Memory mem;
    Tlb tlb;
    PortBus* ports;
    BlockCache blocks;
    uint64_t icount;
    uint64_t cr8;       // task priority: stored, nothing reads it
    bool generic_forms; // decode without the specialised executors

    // Derived from the mode and segment caches by update_mode().
    Mode mode;
    uint8_t cpl;
    uint64_t seg_base[6]; // bases that apply in this mode (0 for ES/CS/SS/DS in 64-bit mode)
    uint64_t lin_mask;    // linear addresses wrap at 4 GiB outside 64-bit mode
    uint64_t stack_mask;  // RSP, ESP or SP

    // When an instruction stops the run, why.
    // Checked after every instruction as one load: stop (a StopKind other
    // than None) ends the run, leave_block ends the block because state the
    // block's decoding assumed has changed.
    union {
        struct {
            uint8_t stop;
            uint8_t leave_block; // 1: state changed; block_done: the block's end
        };
        uint16_t events;
    };

    uint8_t vector;
    bool has_error_code;
    uint32_t error_code;
};

// Recomputes the derived fields after CR0, EFER or a segment cache changed.
void update_mode(Core& c);

// Ends the instruction with an exception; returns false for `return fault(...)`.
inline bool fault(Core& c, uint8_t vector) {
    c.stop = static_cast<uint8_t>(StopKind::Fault);
    c.vector = vector;
    c.has_error_code = false;
    c.error_code = 0;
    return false;
}
inline bool fault(Core& c, uint8_t vector, uint32_t error_code) {
    fault(c, vector);
    c.has_error_code = true;
    c.error_code = error_code;
    return false;
}

} // namespace qvm
