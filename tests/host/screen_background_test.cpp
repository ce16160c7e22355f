// The background field: listed pixels, the glow's threshold, and what
// draw_background stores.
#include <gtest/gtest.h>

#include "arch/host.h"
#include "src/pvh/screen/background.h"
#include "support/surfaces.h"

namespace {

struct PixelCase {
    uint32_t x, y;
    Color want;
    const char* why;
};

const PixelCase LISTED[] = {
    {0, 0, {6, 9, 15}, "grid, even row, vignette corner step 33"},
    {1, 1, {5, 5, 7}, "off grid, odd row, no glow"},
    {190, 258, {43, 24, 84}, "glow centre, level 61, even row, vignette 4"},
    {190, 259, {49, 28, 96}, "same glow on an odd row"},
    {320, 200, {36, 25, 76}, "grid crossing at the screen centre, even row"},
    {321, 201, {39, 23, 76}, "screen centre neighbour, vignette 0"},
    {639, 399, {24, 15, 58}, "bottom-right corner, t = 255, odd row"},
    {40, 41, {13, 14, 29}, "vertical grid line, odd row"},
    {41, 40, {11, 11, 24}, "horizontal grid line, even row"},
};

TEST(Background, ListedPixels) {
    for (const PixelCase& c : LISTED) {
        EXPECT_EQ(background_color(c.x, c.y), c.want) << c.x << "," << c.y << ": " << c.why;
    }
}

// Level 1 adds nothing in any channel (30, 16 and 52 are all below 61), so
// the first d^2 that lifts a pixel is the top of level 2, 77400.
TEST(Background, GlowThreshold) {
    struct {
        uint32_t d2;
        Color lift;
    } cases[] = {
        {0, {30, 16, 52}},   {1300, {29, 15, 51}}, {74800, {1, 1, 3}}, {74801, {1, 0, 2}},
        {76100, {1, 0, 2}},  {76101, {0, 0, 1}},   {77400, {0, 0, 1}}, {77401, {0, 0, 0}},
        {78700, {0, 0, 0}},  {78701, {0, 0, 0}},   {79999, {0, 0, 0}}, {80000, {0, 0, 0}},
        {500000, {0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(field::glow_lift(c.d2), c.lift) << "d2 = " << c.d2;
}

// No pixel of the screen lies at d^2 = 77400 exactly; the farthest ones that
// the glow still changes lie at 77393, and at 77401 it changes nothing.
TEST(Background, GlowThresholdOnScreen) {
    struct {
        uint32_t x, y, d2;
        Color want, lift;
    } cases[] = {
        {437, 130, 77393, {10, 6, 23}, {0, 0, 1}},
        {318, 11, 77393, {5, 5, 10}, {0, 0, 1}},
        {414, 93, 77401, {10, 7, 21}, {0, 0, 0}},
        {470, 298, 80000, {18, 11, 43}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(field::square_distance(c.x, c.y, CORE_CENTER), c.d2);
        EXPECT_EQ(background_color(c.x, c.y), c.want) << c.x << "," << c.y;
        EXPECT_EQ(field::glow_lift(c.d2), c.lift) << c.x << "," << c.y;
    }
}

// Every pixel stored once as R, G, B, 255, whatever was there before.
TEST(Background, DrawStoresEveryPixelOpaque) {
    arch::host::fill_surfaces(0xA5);
    draw_background();
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
            const uint32_t want = pack_opaque(background_color(x, y));
            if (probe::pixel(x, y) != want)
                FAIL() << "(" << x << ", " << y << "): " << std::hex << probe::pixel(x, y);
        }
    EXPECT_EQ(probe::pixel(0, 0, BACKDROP_BASE), 0xA5A5A5A5u) << "the backdrop is not touched";
}

} // namespace
