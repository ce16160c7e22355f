// The background field: pixels against the golden boot screen, the glow's
// levels, and what draw_background stores.
#include <gtest/gtest.h>

#include "arch/host.h"
#include "src/pvh/screen/background.h"
#include "support/golden.h"
#include "support/surfaces.h"

namespace {

struct PixelCase {
    uint32_t x, y;
    const char* why;
};

// Pixels where the finished boot screen shows the bare field: each takes
// its value from the golden image and says which term of the field it
// exercises, so that a fault in one term names itself.
const PixelCase BARE_FIELD[] = {
    {0, 0, "grid crossing, even row, the vignette's corner step"},
    {1, 1, "off the grid, odd row, no glow"},
    {190, 258, "glow centre, even row"},
    {190, 259, "glow centre's row below, odd: not darkened"},
    {320, 200, "grid crossing at the screen centre, no vignette"},
    {321, 201, "the screen centre's neighbour, no vignette"},
    {639, 399, "bottom-right corner, the gradient's last step, odd row"},
    {40, 81, "vertical grid line, odd row"},
    {81, 80, "horizontal grid line, even row"},
    {437, 130, "near the glow's edge"},
    {318, 11, "near the glow's edge, even row"},
    {390, 58, "on the glow's radius: no glow"},
};

TEST(Background, BareFieldPixels) {
    for (const PixelCase& c : BARE_FIELD) {
        EXPECT_EQ(pack_opaque(background_color(c.x, c.y)),
                  golden::pixel("boot_screen.png", c.x, c.y))
            << c.x << "," << c.y << ": " << c.why;
    }
}

// The glow is full at the centre, none from its radius on, and falls in
// whole levels of GLOW_STEP: what it adds changes only where d^2 crosses a
// level's edge, and never grows with the distance.
TEST(Background, GlowFallsInLevels) {
    EXPECT_EQ(field::glow_lift(0), GLOW_FULL);
    for (uint32_t d2 : {field::GLOW_RADIUS2, field::GLOW_RADIUS2 + 1, 4 * field::GLOW_RADIUS2})
        EXPECT_EQ(field::glow_lift(d2), (Color{0, 0, 0})) << "d2 = " << d2;
    for (uint32_t d2 = 1; d2 <= field::GLOW_RADIUS2; ++d2) {
        const Color nearer = field::glow_lift(d2 - 1), here = field::glow_lift(d2);
        ASSERT_TRUE(here.r <= nearer.r && here.g <= nearer.g && here.b <= nearer.b)
            << "d2 = " << d2;
        if (!(here == nearer)) {
            ASSERT_EQ((field::GLOW_RADIUS2 - (d2 - 1)) % field::GLOW_STEP, 0u) << "d2 = " << d2;
        }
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
