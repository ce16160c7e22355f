// The finished boot screen as a whole: the backdrop copy, the pacing, the
// pixels the layers' order decides, and the golden image.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "arch/host.h"
#include "src/pvh/screen/background.h"
#include "src/pvh/screen/screen.h"
#include "support/golden.h"
#include "support/surfaces.h"

namespace {

class BootScreen : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        arch::host::fill_surfaces(0x5A);
        draw_background();
        draw_star_field();
        sky_ = probe::snapshot();
        arch::host::fill_surfaces(0x5A);
        arch::host::reset();
        draw_boot_screen();
        delays_ = arch::host::busy_delay_count();
    }
    static uint32_t sky(uint32_t x, uint32_t y) { return sky_[y * SCREEN_WIDTH + x]; }

    static inline std::vector<uint32_t> sky_; // background and stars alone
    static inline uint64_t delays_ = 0;
};

TEST_F(BootScreen, BackdropEqualsScreen) {
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(FRAMEBUFFER_BASE),
                          reinterpret_cast<const void*>(BACKDROP_BASE), SCREEN_BYTES),
              0);
    EXPECT_EQ(delays_, 221u);
}

TEST_F(BootScreen, EveryPixelOpaque) {
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x)
            ASSERT_EQ(probe::pixel(x, y) >> 24, 0xFFu) << x << "," << y;
}

// A pixel of each layer where no later layer covers it.
TEST_F(BootScreen, ListedPixels) {
    struct {
        uint32_t x, y;
        Color want;
    } cases[] = {
        {9, 9, BRACKET},
        {630, 390, BRACKET},
        {LEVEL_BOX_X, LEVEL_BOX_Y, LEVEL_COLORS[0]},
        {PANEL.x, PANEL.y, PANEL_BORDER},
        {PANEL.x + 1, PANEL.y + 1, PANEL_FILL},
        {TRACE_INTERIOR.x, TRACE_INTERIOR.y, TRACE_INTERIOR_FILL},
        {TRACE_BASELINE.x, TRACE_BASELINE.y, TRACE_BASELINE_FILL},
        {EMBLEM_BOX.x + 9, EMBLEM_BOX.y, emblem_ramp(0)}, // the outline's top row
        {EMBLEM_BOX.x + 28, EMBLEM_BOX.y + 42, AMBER},    // the drop's tip
        {CORE_CENTER.x, CORE_CENTER.y, background_color(CORE_CENTER.x, CORE_CENTER.y)},
        {FRAMES_VALUE_ORIGIN.x, FRAMES_VALUE_ORIGIN.y, PANEL_FILL},
        {PULSE_VALUE_ORIGIN.x, PULSE_VALUE_ORIGIN.y, PANEL_FILL},
    };
    for (const auto& c : cases) EXPECT_EQ(probe::at(c.x, c.y), c.want) << c.x << "," << c.y;
    // Not touched by the brackets nor anything above the sky.
    for (auto [x, y] :
         {std::pair{11u, 11u}, {35u, 9u}, {LEVEL_BOX_X + LEVEL_BOX_WIDTH, LEVEL_BOX_Y}})
        EXPECT_EQ(probe::pixel(x, y), sky(x, y)) << x << "," << y;
}

// Right of the last level box the sky shows, except the bottom-right
// bracket's vertical stroke (drawn after the legend) at x 629..630.
TEST_F(BootScreen, RightOfTheLegend) {
    for (uint32_t y = LEGEND_STRIP.y; y < bottom_end(LEGEND_STRIP); ++y)
        for (uint32_t x = right_end(LEGEND_STRIP); x < SCREEN_WIDTH; ++x) {
            if (x == 629 || x == 630) {
                EXPECT_EQ(probe::at(x, y), BRACKET) << x << "," << y;
            } else {
                EXPECT_EQ(probe::pixel(x, y), sky(x, y)) << x << "," << y;
            }
        }
}

// The core box holds the background field alone (no star, no layer), the
// field the animation's core repaint restores every frame.
TEST_F(BootScreen, CoreBoxIsBareField) {
    for (uint32_t y = CORE_BOX.y + 1; y < CORE_BOX.y + CORE_BOX.height; ++y)
        for (uint32_t x = CORE_BOX.x + 1; x < CORE_BOX.x + CORE_BOX.width; ++x)
            ASSERT_EQ(probe::pixel(x, y), pack_opaque(background_color(x, y))) << x << "," << y;
}

TEST_F(BootScreen, Golden) {
    EXPECT_TRUE(golden::matches("boot_screen.png"));
}

} // namespace
