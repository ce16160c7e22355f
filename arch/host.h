// Host stand-in for the arch layer: what tests can see of the "hardware".
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace arch::host {

// Thrown by arch::halt_forever on the host: the kernel code "halted".
struct Halted {};

enum class PortOp : uint8_t { In, Out };

struct PortEvent {
    PortOp op;
    uint16_t port;
    uint8_t value;
};

// Every port access since the last reset(), in order.
const std::vector<PortEvent>& port_log();
// The bytes written to the COM1 transmit register since the last reset().
std::string serial_bytes();
// Make the next n reads of the line status register report "not empty".
void set_lsr_busy_reads(unsigned n);

uint64_t busy_delay_count();
uint64_t pause_count();
uint64_t halt_count();

// Clears the port log and the counters.
void reset();

// Both surfaces are real memory at their physical addresses in the test
// process. Fill every byte of both with a value.
void fill_surfaces(uint8_t value);

} // namespace arch::host
