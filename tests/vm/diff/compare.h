// Comparing one run on both sides and describing the difference in words.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "tests/vm/diff/forms.h"
#include "tests/vm/diff/layout.h"

namespace qvmdiff {

struct Outcome {
    Regs regs;
    uint64_t rip;
    const uint8_t* scratch; // kScratchBytes
};

// Empty when the two agree on every register, RIP, the compared flags less
// `undefined`, and the scratch memory; otherwise one line per difference.
std::string differences(const Outcome& want, const Outcome& got, uint64_t undefined);

// The form, its bytes and the input registers, for a failure message.
std::string describe(const Form& f, const Regs& in, const char* want_name, const char* got_name);

std::string flag_names(uint64_t flags);

} // namespace qvmdiff
