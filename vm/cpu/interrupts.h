// Exceptions and interrupts delivered through the IDT as the processor
// delivers them, in long mode and in 32-bit protected mode.
#pragma once

#include <stdint.h>

#include "vm/cpu/core.h"

namespace qvm {

// Where an event comes from decides what it pushes as the return address
// and which checks its delivery takes.
enum class Event : uint8_t {
    Exception, // RIP is its instruction (a fault) or the next one (a trap)
    Software,  // int n, int3: RIP is the next instruction; the gate's DPL is checked
    External,  // an interrupt controller's: RIP is the next instruction
};

// Until the guest loads an IDT (IDTR other than idtr_at_reset), an
// exception stops the run with its report.
inline bool idt_loaded(const CpuState& s) {
    return s.idtr.base != idtr_at_reset.base || s.idtr.limit != idtr_at_reset.limit;
}

enum class Delivery : uint8_t {
    Done,        // the handler is next; its frame is pushed
    Faulted,     // delivery raised the exception in c (nothing else changed)
    Unsupported, // a task gate or a 16-bit gate: this machine does not model it
};

// One event through its gate. Registers change only once the frame is
// pushed whole; a fault on the way leaves them as they were (pushes already
// made stay in memory, as on the processor).
Delivery deliver(Core& c, uint8_t vector, Event kind, bool has_error, uint32_t error);

// The exception raised in c (c.stop is a fault; RIP at its instruction), by
// the rules of the double fault: true once a handler is next (c.stop
// clear); false when it stops the run: no IDT, a refused exception, an
// unsupported gate (c keeps the exception) or a triple fault (c.stop says
// so, c the exception that made it).
bool deliver_fault(Core& c);

enum class Interrupt : uint8_t { None, Delivered, Faulted };

// At an instruction boundary with the line to look at: the controller's
// request, when IF lets it in, is acknowledged and delivered (a halted
// processor wakes). Faulted: delivering it raised the exception in c.
Interrupt take_interrupt(Core& c);

enum class Boundary : uint8_t {
    Run,   // run on, to c.limit at most
    Again, // a handler is next, or a halted processor waited: look again
    Stop,  // halted with nothing that could wake it
    Fault, // delivering an interrupt raised the exception in c
};

// c.limit for a chain that starts now: never past the line's next change.
inline void limit_to_due(Core& c) {
    const uint64_t until_due = c.irq_due - clock(c);
    if (until_due < c.limit - c.icount) c.limit = c.icount + until_due;
}

// The run loop's look at an instruction boundary of a run whose budget
// ends at limit (a delivery counts against it as an instruction would, a
// wait as the nanoseconds it lasts): takes a deliverable interrupt, lets
// the one instruction after sti or a retried device access run alone,
// skips a halted processor's clock to the next edge, and otherwise sets
// c.limit where the next chain must stop: never past the timer's next edge.
Boundary boundary_events(Core& c, uint64_t& limit);

// The same, where nothing is due (the look at nearly every boundary) kept
// inline in the run loop, so that the rest may be built for size.
inline Boundary at_boundary(Core& c, uint64_t& limit) {
    if (c.run_alone || (c.irq && (c.shadow || c.halted || clock(c) >= c.irq_due)))
        return boundary_events(c, limit);
    c.limit = limit;
    if (c.irq) limit_to_due(c);
    return Boundary::Run;
}

// An instruction that reached a device inside a chain (c.retry_exact): it
// runs again alone, where the clock is exact. False if it did not.
bool retry_alone(Core& c);

// int n and int3: delivered at once when an IDT is loaded (RIP already
// past the instruction); otherwise, or when delivery faults, the
// instruction's own exception.
void software_interrupt(Core& c, uint8_t vector);

} // namespace qvm
