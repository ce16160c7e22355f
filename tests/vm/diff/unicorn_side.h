// Debian's unicorn (QEMU's TCG processor as a library) as a second opinion
// for what the host cannot run: 32-bit protected mode and privileged code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tests/vm/diff/layout.h"

struct uc_struct;

namespace qvmdiff {

// The registers compared with the machine: the general registers, RIP,
// RFLAGS, the control registers, EFER and the six selectors (in a 32-bit
// instance only the low halves of the first eight general registers and no
// EFER: see Unicorn()).
struct SysRegs {
    Regs regs;
    uint64_t rip, cr0, cr3, cr4, efer;
    uint16_t sel[6]; // ES CS SS DS FS GS
};

class Unicorn {
  public:
    // A processor in flat 32-bit protected mode (paging off; kFlatGdt
    // describes its segments) or, with long_mode, in 64-bit mode, with
    // kGuestRamBytes of RAM from address 0.
    explicit Unicorn(bool long_mode = false);
    ~Unicorn();
    Unicorn(const Unicorn&) = delete;
    Unicorn& operator=(const Unicorn&) = delete;

    bool ok() const { return why_ == nullptr; }
    const char* why() const { return why_; }

    void write(uint64_t addr, const void* bytes, size_t len);
    void read(uint64_t addr, void* bytes, size_t len);

    // Sets the general registers and RFLAGS and RIP (EIP), nothing else.
    void set(const Regs& r, uint64_t rip);
    SysRegs get();

    // 4-level paging from the tables at cr3 (64-bit instance).
    void enable_paging(uint64_t cr3);

    // One instruction; false (with why()) if unicorn refused or faulted.
    bool step();

  private:
    uc_struct* uc_ = nullptr;
    const char* why_ = nullptr;
    bool wide_;
    char exception_[96] = {};
};

} // namespace qvmdiff
