// The three-lane arithmetic the blends rest on: spread and gather are
// inverse on every channel, and the lane-wise floor(v / 255) is exact on every
// value a blend numerator can take, in every lane at once.
#include <gtest/gtest.h>

#include "gfx/surface.h"

TEST(Lanes, SpreadThenGatherKeepsRgbAndDropsA) {
    for (uint32_t v = 0; v < 256; ++v) {
        const uint32_t p = v | (255 - v) << 8 | (v ^ 0x5A) << 16 | 0x7F000000u;
        EXPECT_EQ(gather(spread(p)), p & 0xFFFFFF);
        EXPECT_EQ(spread(p) & ~LANE_MASK, 0u);
    }
}

// Each lane holds a different value, so that a carry or a borrow across a
// lane boundary shows; 65025 = 255 * 255 is the largest numerator, and the
// identity holds up to 65279, the last value whose quotient fits a byte.
TEST(Lanes, Div255IsTheExactFloorInEveryLane) {
    for (uint64_t v = 0; v <= 65279; ++v) {
        const uint64_t g = 65279 - v, b = v * 7919 % 65280;
        const uint64_t q = div255_lanes(v | g << 16 | b << 32);
        ASSERT_EQ(q & 0xFFFF, v / 255) << "v " << v;
        ASSERT_EQ(q >> 16 & 0xFFFF, g / 255) << "v " << v;
        ASSERT_EQ(q >> 32, b / 255) << "v " << v;
    }
}
