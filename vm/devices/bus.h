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

// The interrupt controller's output as the processor sees it (its INTR
// line). Time is the machine's clock: nanoseconds, one per instruction
// retired plus those a halted processor waited, so every run of the same
// image and input sees the same times.
struct InterruptLine {
    // The devices catch up with the clock (a timer's edges reach the
    // controller); the machine calls this before every port access too.
    virtual void advance(uint64_t now) = 0;
    // When the line may next rise without a port access (a timer's next
    // edge), or ~0 for never.
    virtual uint64_t next_change() const = 0;
    virtual bool raised() const = 0;
    // INTA: the vector of the request taken.
    virtual uint8_t acknowledge() = 0;

  protected:
    ~InterruptLine() = default;
};

// Devices at physical addresses outside RAM (the local and I/O APICs).
// Accesses to them take the slow path, at an exact clock.
struct MmioBus {
    virtual bool claims(uint64_t paddr) const = 0;
    virtual uint64_t mmio_read(uint64_t paddr, unsigned size) = 0;
    virtual void mmio_write(uint64_t paddr, unsigned size, uint64_t value) = 0;

  protected:
    ~MmioBus() = default;
};

} // namespace qvm
