// The animated core and its comet: known pixels, the disc's exact extent and
// the comet's footprint.
#include <gtest/gtest.h>

#include <stdint.h>

#include <set>
#include <utility>

#include "src/pvh/anim/phases.h"
#include "src/pvh/screen/background.h"
#include "support/anim_screen.h"

using namespace anim_test;

namespace {

uint32_t core_d2(uint32_t x, uint32_t y) {
    const int dx = static_cast<int>(x) - 190, dy = static_cast<int>(y) - 258;
    return static_cast<uint32_t>(dx * dx + dy * dy);
}

Rgba field(uint32_t x, uint32_t y) {
    const Color c = background_color(x, y);
    return opaque(c.r, c.g, c.b);
}

} // namespace

TEST(Core, KnownPixels) {
    const struct {
        uint32_t pulse, surge, x, y;
        Rgba want;
    } cases[] = {
        {0, 0, 190, 258, opaque(251, 232, 195)}, // centre, core_glow 215
        {0, 0, 210, 258, opaque(240, 200, 144)},
        {0, 0, 240, 258, opaque(69, 41, 139)},      // d2 = core_r2 2500: halo only
        {0, 0, 258, 258, opaque(105, 123, 169)},    // d2 4624, in the ring
        {0, 0, 190, 326, opaque(106, 125, 176)},    // same d2, other field below
        {0, 0, 240, 308, opaque(46, 30, 97)},       // d2 5000: the field alone
        {34, 100, 190, 258, opaque(255, 246, 216)}, // frame 102: glow 255, exactly hot
        {34, 100, 240, 308, opaque(46, 30, 97)},    // halo_r2 capped at 5000, strict test
    };
    for (const auto& c : cases) {
        paint_pattern(FRAMEBUFFER_BASE, 3);
        draw_core(c.pulse, c.surge);
        EXPECT_EQ(rgba_at(c.x, c.y), c.want)
            << "pulse " << c.pulse << " surge " << c.surge << " at (" << c.x << ", " << c.y << ")";
    }
}

// Exactly the pixels with d2 <= 5000 are written, all opaque; (241, 308) at
// d2 5101 and everything else keeps its value. The rim takes the field alone
// whenever the halo is below the cap and the ring does not reach it.
TEST(Core, RepaintsExactlyTheDisc) {
    const uint32_t frames[][2] = {{0, 0}, {34, 100}, {60, 0}, {17, 50}};
    for (const auto& ps : frames) {
        paint_pattern(FRAMEBUFFER_BASE, 4);
        const Screen before = snapshot();
        draw_core(ps[0], ps[1]);
        uint32_t disc = 0;
        for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
            for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
                const bool in = core_d2(x, y) <= 5000;
                disc += in;
                if (in) {
                    ASSERT_EQ(rgba_at(x, y).a, 255u) << x << ", " << y;
                } else {
                    ASSERT_EQ(pixel(x, y), before[y * SCREEN_WIDTH + x]) << x << ", " << y;
                }
            }
        EXPECT_EQ(disc, 15705u);
        EXPECT_EQ(rgba_at(240, 308), field(240, 308));
    }
}

// Frame 0: the head at theta 0 and the six tail dots trailing upwards.
TEST(Comet, FirstFrameFootprint) {
    const struct {
        int x, y, reach;
        uint32_t alpha;
        Color c;
    } dots[] = {{258, 258, 2, 235, {220, 248, 255}}, {257, 250, 1, 203, {110, 210, 235}},
                {256, 243, 1, 171, {110, 210, 235}}, {255, 235, 1, 139, {110, 210, 235}},
                {253, 229, 1, 107, {110, 210, 235}}, {251, 223, 1, 75, {110, 210, 235}},
                {248, 217, 1, 43, {110, 210, 235}}};
    paint_pattern(FRAMEBUFFER_BASE, 6);
    const Screen before = snapshot();
    draw_comet(0);
    std::set<std::pair<int, int>> covered;
    for (const auto& d : dots)
        for (int dy = -d.reach; dy <= d.reach; ++dy)
            for (int dx = -d.reach; dx <= d.reach; ++dx) {
                if (dx * dx + dy * dy > d.reach * d.reach) continue;
                const uint32_t x = d.x + dx, y = d.y + dy;
                covered.insert({x, y});
                const uint32_t a = dx == 0 && dy == 0 ? d.alpha : d.alpha / 2;
                EXPECT_EQ(rgba_at(x, y), rgba(blend_value(before[y * 640 + x], d.c, a)))
                    << "(" << x << ", " << y << ")";
            }
    EXPECT_EQ(covered.size(), 13u + 6 * 5);
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x)
            if (!covered.count({x, y})) {
                ASSERT_EQ(pixel(x, y), before[y * 640 + x]) << x << ", " << y;
            }
}

// On the diagonals the head reaches beyond the disc: those pixels keep the
// comet's colour through the next core repaint (the intended residue).
TEST(Comet, FootprintOutsideTheDiscSurvivesTheCore) {
    paint_pattern(FRAMEBUFFER_BASE, 7);
    const uint32_t pattern = pixel(241, 309);
    draw_comet(16); // theta 32: head at (241, 309), d2 5202
    const uint32_t comet = pixel(241, 309);
    EXPECT_NE(comet, pattern);
    draw_core(0, 0);
    EXPECT_EQ(pixel(241, 309), comet);
}
