// Why a run stopped: an exception the guest's IDT does not take (none is
// loaded, or this machine refuses it) or a triple fault ends the run and is
// reported with the faulting instruction.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qvm {

namespace vec {
constexpr uint8_t de = 0;  // divide error
constexpr uint8_t db = 1;  // debug
constexpr uint8_t bp = 3;  // breakpoint (int3)
constexpr uint8_t of = 4;  // overflow (into)
constexpr uint8_t br = 5;  // bound range
constexpr uint8_t ud = 6;  // invalid opcode
constexpr uint8_t nm = 7;  // device not available
constexpr uint8_t df = 8;  // double fault
constexpr uint8_t ts = 10; // invalid TSS
constexpr uint8_t np = 11; // segment not present
constexpr uint8_t ss = 12; // stack-segment fault
constexpr uint8_t gp = 13; // general protection
constexpr uint8_t pf = 14; // page fault
constexpr uint8_t mf = 16; // x87 floating point
constexpr uint8_t ac = 17; // alignment check
} // namespace vec

enum class StopKind : uint8_t {
    None,            // still running (step() that retired an instruction)
    BudgetExhausted, // run() executed its maximum
    Halted,          // hlt with nothing to wake it (interrupts off, or no device event)
    Fault,           // an exception: vector, error_code, rip, bytes, cr2
    TripleFault,     // a fault while delivering #DF: the last exception, rip, bytes
    Breakpoint,      // at a breakpoint's address, before its instruction (Machine::add_breakpoint)
};

struct StopReport {
    StopKind kind;
    uint8_t vector;
    bool has_error_code;
    uint8_t byte_count; // valid bytes of the faulting instruction in `bytes`
    uint32_t error_code;
    uint64_t rip; // of the faulting (or the next, for Halted/None/Breakpoint) instruction
    uint64_t cr2; // the faulting linear address for #PF
    uint8_t bytes[15];
};

// The exception's short name ("#UD", "#PF", ...), or "#??" for others.
const char* vector_name(uint8_t vector);

// One line in words, e.g. "fault #PF (page fault) error 0x2 at rip 0x101234,
// cr2 0x7000000000, bytes 48 89 07". Writes at most cap bytes including the
// terminating NUL; returns the length it wanted (like snprintf).
size_t format_stop(const StopReport& r, char* out, size_t cap);

} // namespace qvm
