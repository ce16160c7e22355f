// The I/O port space as the processor sees it. The machine's front end
// supplies the devices; without a bus every port reads all-ones and writes
// are ignored.
#pragma once

#include <stdint.h>

namespace qvm {

struct PortBus {
    // size is 1, 2 or 4 bytes; the result's bits above size*8 are ignored.
    virtual uint32_t in(uint16_t port, unsigned size) = 0;
    virtual void out(uint16_t port, unsigned size, uint32_t value) = 0;

  protected:
    ~PortBus() = default;
};

} // namespace qvm
