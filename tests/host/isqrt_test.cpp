// The table square root against its definition over every value it serves.
#include <gtest/gtest.h>

#include <stdint.h>

#include "src/pvh/screen/isqrt.h"

TEST(Isqrt, FloorOfTheRootForEveryValueBelowTheLimit) {
    uint32_t root = 0;
    for (uint32_t n = 0; n < ISQRT_LIMIT; ++n) {
        while ((root + 1) * (root + 1) <= n) ++root;
        ASSERT_EQ(isqrt(n), root) << "n = " << n;
    }
}

// Around the joins of the two tables and of the coarse table's blocks, where
// a one-step correction would show first.
TEST(Isqrt, EdgesOfTheTables) {
    const struct {
        uint32_t n, root;
    } cases[] = {{0, 0},     {1023, 31}, {1024, 32},    {1088, 32},    {1089, 33},
                 {4095, 63}, {4096, 64}, {262143, 511}, {261121, 511}, {261120, 510}};
    for (const auto& c : cases) EXPECT_EQ(isqrt(c.n), c.root) << c.n;
}
