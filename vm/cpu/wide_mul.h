// The signed 64 x 64-bit product in two 64-bit halves (vm/cpu/semantics.h
// has how).
#pragma once

#include <stdint.h>

#include "vm/cpu/semantics.h"

namespace qvm {

inline uint64_t mul_signed_wide(uint64_t a, uint64_t b, uint64_t& high) {
    sem::Values v;
    high = sem::mul_high_signed(v, a, b);
    return a * b;
}

} // namespace qvm
