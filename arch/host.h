// Host stand-in for the arch layer: what tests can see of the "hardware".
#pragma once

#include <stdint.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace arch::host {

// Thrown by arch::halt_forever on the host: the kernel code "halted".
struct Halted {};

// Thrown when a recording passes its bound: the kernel code under test is
// looping (a status poll that never sees "empty", a spin that never gets its
// lock). No test comes near the bounds; hitting one fails the test at once
// instead of eating the machine's memory or its time.
struct RecordingFull : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Port accesses one test may make: the boot log makes a few thousand.
inline constexpr size_t PORT_LOG_LIMIT = size_t{1} << 20;
// Spin-wait hints one test may make: the kernel spins only on a held lock.
inline constexpr uint64_t PAUSE_LIMIT = uint64_t{1} << 20;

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

// Called at every busy-wait, after it is counted (busy_delay_count() is then
// 1 at the first); an empty function removes the observer.
void set_busy_delay_observer(std::function<void()> observer);

// Clears the port log, the counters and the delay observer.
void reset();

// Both surfaces are real memory at their physical addresses in the test
// process. Fill every byte of both with a value.
void fill_surfaces(uint8_t value);

} // namespace arch::host
