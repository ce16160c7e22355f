// Runs one instruction on the host processor: the bytes sit at kInsn between
// an entry sequence that loads every general register and RFLAGS from a Regs
// image and an exit sequence that stores them back, so nothing but the
// instruction itself touches the state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tests/vm/diff/layout.h"

namespace qvmdiff {

class Native {
  public:
    // Maps the region at its fixed address; ok() is false (with why()) when
    // the address is taken or the host refuses executable memory.
    Native();
    ~Native();
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;

    bool ok() const { return why_ == nullptr; }
    const char* why() const { return why_; }

    // Places the instruction at kInsn with landing pads after it (see
    // layout.h). Call again only when the bytes change. compat: run it in
    // 32-bit compatibility mode (Linux's user 32-bit code segment), where
    // only the low halves of the first eight registers exist.
    void load(const uint8_t* bytes, size_t len, bool compat = false);

    // Runs the loaded instruction from `in`; returns the registers after it
    // and where execution landed (kInsn + len, or the taken-branch pad).
    Regs run(const Regs& in, uint64_t* rip_after);

    uint8_t* scratch() { return reinterpret_cast<uint8_t*>(kScratch); }

  private:
    const char* why_ = nullptr;
    size_t len_ = 0;
    bool compat_ = false;
};

} // namespace qvmdiff
