// The processor's working state inside the machine (not part of the API:
// front ends use Machine).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vm/cpu/faults.h"
#include "vm/cpu/state.h"
#include "vm/devices/bus.h"

namespace qvm {

struct Memory {
    uint8_t* ram;
    uint64_t ram_bytes;
    uint64_t dropped_writes;
};

struct Core {
    CpuState s;
    Memory mem;
    PortBus* ports;
    uint64_t icount;
};

} // namespace qvm
