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
#include "vm/mem/paging.h"

namespace qvm {

// The compiler of hot blocks (vm/jit/jit.h): the machine owns it, the
// processor only carries it to the blocks it builds.
struct Jit;

struct Core {
    CpuState s; // rflags' status bits are stale while lf.op != LazyOp::None
    LazyFlags lf;
    Memory mem;
    Tlb tlb;
    PortBus* ports;
    BlockCache blocks;
    uint64_t icount;
    uint64_t limit;        // the count the run stops at
    Block* block;          // the decoded block a chain of handlers is in
    unsigned chain_blocks; // blocks the chain may still go on into
    uint64_t slow_read;    // the value of a read that took the slow path
    uint64_t cr8;          // task priority: stored, nothing reads it
    bool generic_forms;    // decode without the specialised executors

    // The RIPs a run stops at (Machine::add_breakpoint). Every one starts a
    // block, so the run loop, where each chain of handlers begins, sees each
    // arrival there.
    uint64_t breakpoints[max_breakpoints];
    unsigned breakpoint_count;
    // Where the last breakpoint stop left the processor (count and RIP; ~0:
    // none): a run that starts there executes that instruction. Any other
    // arrival, a handler's first instruction included, is a new one.
    uint64_t breakpoint_stop;
    uint64_t breakpoint_stop_rip;
    Jit* jit;

    // Interrupts (vm/cpu/interrupts.h): the controller's line, the time a
    // halted processor waited (the clock is icount + idle), when the line
    // must be looked at again (0: at the next instruction boundary).
    InterruptLine* irq;
    uint64_t idle;
    uint64_t irq_due;
    bool halted; // hlt with IF set: waiting for an interrupt
    bool shadow; // after sti: the next instruction runs before any interrupt

    // Devices outside RAM. An access to one needs the exact clock, which an
    // instruction inside a chain does not have: it stops (retry_exact, its
    // state as before it) and runs again alone, at icount exact_icount.
    MmioBus* mmio;
    uint64_t exact_icount;
    bool retry_exact;
    bool run_alone;     // the next instruction runs as a chain of its own
    uint64_t apic_base; // IA32_APIC_BASE
    uint64_t syscall_msrs[msr::sfmask - msr::star + 1];
    uint16_t ldtr;            // only the null selector: no LDT is modelled
    uint64_t dr[4], dr6, dr7; // stored: no breakpoint is honoured

    // Derived from the mode and segment caches by update_mode().
    Mode mode;
    uint8_t cpl;
    uint64_t seg_base[6]; // bases that apply in this mode (0 for ES/CS/SS/DS in 64-bit mode)
    uint64_t lin_mask;    // linear addresses wrap at 4 GiB outside 64-bit mode
    uint64_t stack_mask;  // RSP, ESP or SP

    // When an instruction stops the run, why: stop (a StopKind other than
    // None) ends the run, leave_block ends the block because state the
    // block's decoding assumed has changed. Either one stops the chain of
    // handlers after the instruction that set it.
    union {
        struct {
            uint8_t stop;
            uint8_t leave_block;
        };
        uint16_t events;
    };

    uint8_t vector;
    bool has_error_code;
    uint32_t error_code;
    // The exception is the machine's limit, not the guest's: it stops the
    // run with its report instead of being delivered (an opcode outside the
    // decoder's table, a gate or return this machine does not model).
    bool refused;
    // Accesses made now are the processor's own to the IDT, GDT and TSS:
    // supervisor accesses at any CPL, never cached in the TLB.
    bool supervisor;

    // A chain run outside the cache: the first instructions of a block
    // when the budget ends inside it, or one instruction decoded anew;
    // each followed by its end marker.
    Instr partial[max_block + 1];
};

inline bool at_breakpoint(const Core& c, uint64_t rip) {
    for (unsigned i = 0; i < c.breakpoint_count; ++i)
        if (c.breakpoints[i] == rip) return true;
    return false;
}

// The machine's clock in nanoseconds: exact at an instruction that starts
// its block (decode.h's starts_block), which every reader of it is.
inline uint64_t clock(const Core& c) {
    return c.icount + c.idle;
}

// An instruction that may have let an interrupt through (IF set, a device
// programmed): the run loop looks at the line after it.
inline void interrupts_may_change(Core& c) {
    if (!c.irq) return;
    c.irq_due = 0;
    c.leave_block = true;
}

// Recomputes the derived fields after CR0, EFER or a segment cache changed.
void update_mode(Core& c);

// Ends the instruction with an exception; returns false for `return fault(...)`.
inline bool fault(Core& c, uint8_t vector) {
    c.stop = static_cast<uint8_t>(StopKind::Fault);
    c.vector = vector;
    c.has_error_code = false;
    c.error_code = 0;
    c.refused = false;
    return false;
}
inline bool fault(Core& c, uint8_t vector, uint32_t error_code) {
    fault(c, vector);
    c.has_error_code = true;
    c.error_code = error_code;
    return false;
}

// An exception this machine raises because it does not implement what the
// guest asked for: it ends the run with its report even when an IDT is loaded.
inline bool refuse(Core& c, uint8_t vector) {
    fault(c, vector);
    c.refused = true;
    return false;
}
inline bool refuse(Core& c, uint8_t vector, uint32_t error_code) {
    fault(c, vector, error_code);
    c.refused = true;
    return false;
}

} // namespace qvm
