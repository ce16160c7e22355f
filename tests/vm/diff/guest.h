// Runs one instruction in the machine, in 64-bit long mode with the low guest
// memory identity-mapped, from the same Regs image the native side uses.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tests/vm/diff/layout.h"
#include "vm/machine.h"

namespace qvmdiff {

class Guest {
  public:
    Guest();
    ~Guest();
    Guest(const Guest&) = delete;
    Guest& operator=(const Guest&) = delete;

    void load(const uint8_t* bytes, size_t len);

    // Copies `scratch` (kScratchBytes) into guest RAM, sets the registers
    // and runs the loaded bytes, in blocks from the decoded-block cache as
    // the machine boots images, until the int3 after them (or at the
    // taken-branch pad) stops the run: then *stop reads kind None and
    // *rip_after is that pad; any other stop comes back as it was.
    Regs run(const Regs& in, const uint8_t* scratch, uint64_t* rip_after, qvm::StopReport* stop);

    const uint8_t* scratch() const { return ram_ + kScratch; }
    uint8_t* ram() { return ram_; }
    qvm::Machine& machine() { return *machine_; }

    // Runs start in 32-bit protected mode (flat segments, paging off)
    // instead of long mode.
    void set_protected_mode(bool on) { protected_mode_ = on; }

    // The states runs start from, with the given registers.
    static qvm::CpuState long_mode_state(const Regs& in);
    static qvm::CpuState protected_mode_state(const Regs& in);

  private:
    uint8_t* ram_;
    uint8_t* cache_;
    qvm::Machine* machine_;
    size_t len_ = 0;
    bool protected_mode_ = false;
};

} // namespace qvmdiff
