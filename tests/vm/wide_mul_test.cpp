// The signed 64 x 64-bit product from 32-bit limbs (the wasm build's imul
// of 64-bit operands), against the host's 128-bit product: the sign and
// carry corners, then pseudo-random operands from a fixed seed.
#include <gtest/gtest.h>

#include "vm/cpu/wide_mul.h"

namespace {

void expect_product(uint64_t a, uint64_t b) {
    const __int128 want = static_cast<__int128>(static_cast<int64_t>(a)) * static_cast<int64_t>(b);
    uint64_t high = 0;
    const uint64_t low = qvm::mul_signed_wide(a, b, high);
    EXPECT_EQ(low, static_cast<uint64_t>(want)) << std::hex << a << " * " << b;
    EXPECT_EQ(high, static_cast<uint64_t>(static_cast<unsigned __int128>(want) >> 64))
        << std::hex << a << " * " << b;
}

TEST(WideMul, SignAndCarryCorners) {
    const uint64_t min = 0x8000000000000000ull, max = 0x7fffffffffffffffull;
    const uint64_t corners[] = {0,          1,           ~0ull,         2,
                                min,        max,         min + 1,       0xffffffffull,
                                1ull << 32, ~0ull << 32, 0x80000000ull, 0xfffffffe00000001ull};
    for (const uint64_t a : corners)
        for (const uint64_t b : corners) expect_product(a, b);
}

TEST(WideMul, RandomOperands) {
    uint64_t x = 0x9e3779b97f4a7c15ull;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (int i = 0; i < 100000; ++i) {
        const uint64_t a = next(), b = next();
        // Small magnitudes too, where the high half is only the sign.
        expect_product(a, b);
        expect_product(a >> 40, static_cast<uint64_t>(-static_cast<int64_t>(b >> 40)));
    }
}

} // namespace
