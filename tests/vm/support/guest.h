// A small guest for the processor's tests: RAM with identity-mapped 64-bit
// long mode (or flat 32-bit protected mode) set up directly in the state,
// code placed at a fixed address, and helpers to run it and look at RAM.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "vm/machine.h"

namespace qvm_test {

// Where things are in the test guest's RAM.
constexpr uint64_t pml4_at = 0x10000;
constexpr uint64_t code_at = 0x100000;
constexpr uint64_t data_at = 0x200000;
constexpr uint64_t stack_top = 0x300000;
constexpr uint64_t ram_size = 8u << 20;

class Guest {
  public:
    // with_cache: give the machine its decoded-block storage.
    explicit Guest(bool with_cache = true);

    qvm::Machine& m() { return *machine_; }

    // Long mode: PML4[0] -> PDPT[0] -> one 1 GiB page at 0, writable.
    void long_mode();
    // Flat 32-bit protected mode, paging off.
    void protected_mode();

    void code(const std::vector<uint8_t>& bytes, uint64_t at = code_at);
    void poke(uint64_t pa, const void* p, size_t n);
    void poke64(uint64_t pa, uint64_t v) { poke(pa, &v, 8); }
    uint64_t peek64(uint64_t pa) const;
    uint8_t* ram() { return ram_.data(); }

    // Places bytes at code_at, followed by hlt, and runs the state there
    // for exactly one instruction.
    qvm::StopReport step(const std::vector<uint8_t>& bytes);

    // Runs from the state's RIP until a stop; the report.
    qvm::StopReport run(uint64_t max = 100000);
    qvm::CpuState& state() { return st_; }
    // Pushes the edited state into the machine (run() does it too).
    void apply() { machine_->set_cpu(st_); }

  private:
    std::vector<uint8_t> ram_;
    std::vector<uint8_t> cache_;
    std::unique_ptr<qvm::Machine> machine_;
    qvm::CpuState st_{};
};

} // namespace qvm_test
