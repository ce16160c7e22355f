// The signed 64 x 64-bit product in two 64-bit halves, from 32-bit limbs.
// For wasm, where a 128-bit product is a compiler-rt call returning through
// memory (which a threaded handler must not use); natively __int128 is one
// instruction and is used instead.
#pragma once

#include <stdint.h>

namespace qvm {

inline uint64_t mul_signed_wide(uint64_t a, uint64_t b, uint64_t& high) {
    const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0;
    const uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
    uint64_t hi = a1 * b1 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
    // The unsigned product less b * 2^64 for a negative a and a * 2^64 for
    // a negative b is the signed one (mod 2^128).
    if (static_cast<int64_t>(a) < 0) hi -= b;
    if (static_cast<int64_t>(b) < 0) hi -= a;
    high = hi;
    return (mid << 32) | (p00 & 0xffffffffu);
}

} // namespace qvm
