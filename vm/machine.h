// One x86-64 computer: a processor, guest RAM handed in by the front end,
// an I/O port bus and the interrupt controller's line. Deterministic: the same RAM, state
// and budget give the same result on every host.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vm/cpu/core.h"
#include "vm/cpu/faults.h"
#include "vm/cpu/state.h"
#include "vm/devices/bus.h"
#include "vm/jit/jit.h"

namespace qvm {

class Machine {
  public:
    // ram: ram_bytes of guest physical memory from address 0 (reads beyond
    // give all-ones, writes beyond are dropped and counted). ports: nullptr
    // makes every port read all-ones and ignore writes. cache: optional
    // storage for decoded instructions (cache_bytes_for() bytes is the full
    // size; less gives a smaller cache, none decodes every instruction anew).
    Machine(uint8_t* ram, uint64_t ram_bytes, PortBus* ports = nullptr, void* cache = nullptr,
            size_t cache_bytes = 0);
    // The processor holds the machine's own parts by address.
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    static size_t cache_bytes_for(uint64_t ram_bytes);

    uint8_t* ram() { return core_.mem.ram; }
    uint64_t ram_bytes() const { return core_.mem.ram_bytes; }

    CpuState cpu() const;            // RFLAGS materialised
    void set_cpu(const CpuState& s); // also drops the TLB

    StopReport step();                         // exactly one instruction
    StopReport run(uint64_t max_instructions); // until a stop or the budget

    uint64_t instructions() const { return core_.icount; } // retired so far

    // A run stops with StopKind::Breakpoint when RIP reaches `rip`, before
    // that instruction executes (in flat code, where images run, RIP is the
    // code's address). The next run, from where that stop left the
    // processor, executes it and runs on. At most max_breakpoints at once:
    // false when they are taken (adding one already set is true). Both
    // drop the decoded blocks, which end before every breakpoint.
    bool add_breakpoint(uint64_t rip);
    void remove_breakpoint(uint64_t rip);

    // The devices' interrupt line (nullptr: none, and hlt always stops the
    // run). The clock, in nanoseconds, is the instructions retired plus the
    // time a halted processor waited for the line.
    void connect_interrupts(InterruptLine* line);
    // The devices outside RAM (nullptr: none; those addresses are RAM's
    // all-ones).
    void connect_mmio(MmioBus* devices);
    uint64_t clock() const { return qvm::clock(core_); }
    uint64_t dropped_writes() const { return core_.mem.dropped_writes; }
    uint64_t blocks_decoded() const { return core_.blocks.built; } // into the cache, so far

    // Runs every instruction on its family's generic executor instead of
    // the specialised forms of the hottest ones (for tests comparing both).
    void use_generic_forms(bool on);

    // Compiles blocks entered `threshold` times (0: none) to WebAssembly
    // through host, writing each module into buffer (vm/jit/jit.h).
    void use_jit(const JitHost* host, uint32_t threshold, uint8_t* buffer, size_t bytes);
    uint64_t blocks_compiled() const { return jit_.compiled; }

    // A front end that wrote into ram() directly after the machine has run
    // says so here, so decoded instructions from those bytes are dropped
    // (those of the pages whose decoded code it overwrote; writes elsewhere
    // keep every decoded block).
    void ram_written(uint64_t paddr, uint64_t len);

  private:
    StopReport execute(uint64_t max_instructions, bool single);
    Core core_;
    Jit jit_;
};

} // namespace qvm
