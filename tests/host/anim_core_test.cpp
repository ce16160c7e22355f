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

Rgba field_at(uint32_t x, uint32_t y) {
    const Color c = background_color(x, y);
    return opaque(c.r, c.g, c.b);
}

// The disc computed afresh: a cache that matches nothing.
void fresh_core(uint32_t pulse, uint32_t surge) {
    static CoreCache cache;
    invalidate(cache);
    draw_core(cache, pulse, surge);
}

// The surface after a fresh core over pattern `seed`.
Screen fresh_disc(uint32_t seed, uint32_t pulse, uint32_t surge) {
    paint_pattern(FRAMEBUFFER_BASE, seed);
    fresh_core(pulse, surge);
    return snapshot();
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
        fresh_core(c.pulse, c.surge);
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
        fresh_core(ps[0], ps[1]);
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
        EXPECT_EQ(rgba_at(240, 308), field_at(240, 308));
    }
}

// A repaint with the pair the cache holds stores the very disc a fresh one
// computes, over a different surface and again after the comet drew into it.
TEST(CoreCache, HitRepaintsTheSameDisc) {
    const uint32_t pairs[][2] = {{0, 0}, {34, 100}, {60, 0}, {17, 50}, {59, 3}};
    static CoreCache cache;
    for (const auto& ps : pairs) {
        const Screen want = fresh_disc(5, ps[0], ps[1]);
        invalidate(cache);
        paint_pattern(FRAMEBUFFER_BASE, 9);
        draw_core(cache, ps[0], ps[1]); // computes into the cache
        ASSERT_TRUE(cache.valid);
        EXPECT_EQ(cache.pulse, ps[0]);
        EXPECT_EQ(cache.surge, ps[1]);
        paint_pattern(FRAMEBUFFER_BASE, 5);
        draw_comet(16);
        draw_comet(3);
        const Screen comet = snapshot();
        draw_core(cache, ps[0], ps[1]); // stores the cache
        const Screen got = snapshot();
        for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
            for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
                const uint32_t i = y * SCREEN_WIDTH + x;
                ASSERT_EQ(got[i], core_d2(x, y) <= 5000 ? want[i] : comet[i])
                    << ps[0] << ", " << ps[1] << " at " << x << ", " << y;
            }
    }
}

// A cache kept for another pair, or marked invalid, is never stored: each
// case leaves the disc of a fresh repaint, however close the two pairs are
// (one input the same, or the jump at the counter's wrap from tick
// 1431655765 to 0). Garbage in the cached values would show otherwise.
TEST(CoreCache, StaleOrInvalidCacheIsRecomputed) {
    const struct {
        bool valid;
        uint32_t cached_pulse, cached_surge, pulse, surge;
    } cases[] = {
        {true, 10, 0, 11, 0}, {true, 11, 0, 10, 0},  {true, 34, 50, 34, 47},  {true, 0, 100, 0, 97},
        {true, 45, 0, 0, 0},  {true, 0, 0, 60, 100}, {false, 20, 30, 20, 30}, {false, 0, 0, 0, 0},
    };
    static CoreCache cache;
    for (const auto& c : cases) {
        const Screen want = fresh_disc(6, c.pulse, c.surge);
        for (uint32_t& v : cache.pixel) v = 0x12345678u;
        cache.valid = c.valid;
        cache.pulse = c.cached_pulse;
        cache.surge = c.cached_surge;
        paint_pattern(FRAMEBUFFER_BASE, 6);
        draw_core(cache, c.pulse, c.surge);
        EXPECT_EQ(first_difference(want, snapshot()), "")
            << "cached " << c.cached_pulse << ", " << c.cached_surge << " drawing " << c.pulse
            << ", " << c.surge;
        EXPECT_TRUE(cache.valid);
        EXPECT_EQ(cache.pulse, c.pulse);
        EXPECT_EQ(cache.surge, c.surge);
        draw_core(cache, c.pulse, c.surge); // now a hit on what was just computed
        EXPECT_EQ(first_difference(want, snapshot()), "");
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
    fresh_core(0, 0);
    EXPECT_EQ(pixel(241, 309), comet);
}
