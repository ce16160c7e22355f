// The animated core and its comet: known pixels, the disc's exact extent and
// the comet's footprint.
#include <gtest/gtest.h>

#include <stdint.h>

#include <set>
#include <utility>
#include <vector>

#include "reference/anim_reference.h"
#include "src/pvh/anim/animation.h"
#include "src/pvh/anim/phases.h"
#include "src/pvh/screen/background.h"
#include "support/surfaces.h"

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
    draw_core(cache, 0, 0, pulse, surge);
}

// The surface after a fresh core over pattern `seed`.
Screen fresh_disc(uint32_t seed, uint32_t pulse, uint32_t surge) {
    paint_pattern(FRAMEBUFFER_BASE, seed);
    fresh_core(pulse, surge);
    return snapshot();
}

} // namespace

// Pixels that tell the disc's zones apart, against the plain form of the
// core; where the disc shows the field alone or is exactly hot, against the
// field and CORE_HOT themselves.
TEST(Core, KnownPixels) {
    const Rgba FROM_PLAIN_FORM = {};
    const Rgba hot = opaque(CORE_HOT.r, CORE_HOT.g, CORE_HOT.b);
    const struct {
        uint32_t pulse, surge, x, y;
        Rgba want;
    } cases[] = {
        {0, 0, 190, 258, FROM_PLAIN_FORM}, // centre, core_glow 215
        {0, 0, 210, 258, FROM_PLAIN_FORM},
        {0, 0, 240, 258, FROM_PLAIN_FORM},       // d2 = core_r2 2500: halo only
        {0, 0, 258, 258, FROM_PLAIN_FORM},       // d2 4624, in the ring
        {0, 0, 190, 326, FROM_PLAIN_FORM},       // same d2, other field below
        {0, 0, 240, 308, field_at(240, 308)},    // d2 5000: the field alone
        {34, 100, 190, 258, hot},                // frame 102: glow 255, exactly hot
        {34, 100, 240, 308, field_at(240, 308)}, // halo_r2 capped at 5000, strict test
    };
    for (const auto& c : cases) {
        paint_pattern(FRAMEBUFFER_BASE, 3);
        Rgba want = c.want;
        if (want == FROM_PLAIN_FORM) {
            ref::draw_core(int(c.pulse), int(c.surge));
            want = rgba_at(c.x, c.y);
            paint_pattern(FRAMEBUFFER_BASE, 3);
        }
        fresh_core(c.pulse, c.surge);
        EXPECT_EQ(rgba_at(c.x, c.y), want)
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

// The repaint after a frame: whatever that frame's comet and scan band drew
// over the disc, and the next frame's erase of the band, is repainted, and
// so is every pixel the new pair changes (the same pair, one input the same,
// the jump at the counter's wrap from tick 1431655765 to 0); the result is
// the disc a fresh repaint leaves, and nothing outside the disc is touched.
TEST(CoreCache, RepaintAfterAFrameLeavesTheFreshDisc) {
    const struct {
        uint32_t pulse, surge, frame, scan_row, next_pulse, next_surge;
    } cases[] = {
        {0, 0, 0, 0, 0, 0},        {34, 100, 16, 258, 34, 100}, {60, 0, 3, 188, 60, 0},
        {17, 50, 40, 330, 17, 50}, {10, 0, 70, 186, 11, 0},     {11, 0, 101, 200, 10, 0},
        {34, 50, 5, 328, 34, 47},  {0, 100, 127, 259, 0, 97},   {45, 0, 90, 300, 0, 0},
        {0, 0, 255, 399, 60, 100},
    };
    static CoreCache cache;
    for (const auto& c : cases) {
        const Screen want = fresh_disc(5, c.next_pulse, c.next_surge);
        invalidate(cache);
        paint_pattern(FRAMEBUFFER_BASE, 9);
        draw_core(cache, c.frame, c.scan_row, c.pulse, c.surge);
        ASSERT_TRUE(cache.valid);
        draw_comet(c.frame);
        draw_scan_band(c.scan_row);
        erase_scan_band(c.scan_row);
        const Screen before = snapshot();
        draw_core(cache, c.frame + 1, 0, c.next_pulse, c.next_surge);
        const Screen got = snapshot();
        for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
            for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
                const uint32_t i = y * SCREEN_WIDTH + x;
                ASSERT_EQ(got[i], core_d2(x, y) <= 5000 ? want[i] : before[i])
                    << c.pulse << ", " << c.surge << " -> " << c.next_pulse << ", " << c.next_surge
                    << " at " << x << ", " << y;
            }
        EXPECT_EQ(cache.pulse, c.next_pulse);
        EXPECT_EQ(cache.surge, c.next_surge);
    }
}

// A cache marked invalid is never trusted: whatever its values and the
// surface hold, the repaint stores the whole fresh disc.
TEST(CoreCache, InvalidCacheIsRepaintedWhole) {
    static CoreCache cache;
    for (const uint32_t pair : {0u, 20u * 128 + 30, 60u * 128 + 100}) {
        const uint32_t pulse = pair / 128, surge = pair % 128;
        const Screen want = fresh_disc(6, pulse, surge);
        cache.valid = true;
        draw_core(cache, 0, 0, pulse, surge);
        for (uint32_t& v : cache.pixel) v = 0x12345678u;
        for (uint64_t& w : cache.weights) w = 0x0102030405060708u;
        invalidate(cache);
        paint_pattern(FRAMEBUFFER_BASE, 6);
        draw_core(cache, 0, 0, pulse, surge);
        EXPECT_EQ(first_difference(want, snapshot()), "") << pulse << ", " << surge;
    }
}

// Through every tick of the pair's whole period (the three swells of surge
// meet pulse at three different phases), the repaint of what changed leaves
// the disc a fresh repaint would leave.
TEST(CoreCache, EveryTickOfThePeriodLeavesTheFreshDisc) {
    const auto disc_box = [] {
        std::vector<uint32_t> box;
        for (uint32_t y = CORE_CENTER.y - 70; y <= CORE_CENTER.y + 70; ++y)
            for (uint32_t x = CORE_CENTER.x - 70; x <= CORE_CENTER.x + 70; ++x)
                box.push_back(pixel(x, y));
        return box;
    };
    static CoreCache kept, fresh;
    invalidate(kept);
    paint_pattern(FRAMEBUFFER_BASE, 8);
    for (uint32_t frame = 0; frame < 3 * 1680; frame += 3) {
        const FrameValues v = frame_values(frame);
        draw_core(kept, frame, 0, v.pulse, v.surge);
        const std::vector<uint32_t> got = disc_box();
        invalidate(fresh);
        draw_core(fresh, frame, 0, v.pulse, v.surge);
        ASSERT_EQ(got, disc_box())
            << "frame " << frame << ": pulse " << v.pulse << ", surge " << v.surge;
    }
}

// Frame 0: the head at theta 0 and the six tail dots trailing upwards.
TEST(Comet, FirstFrameFootprint) {
    const struct {
        int x, y, reach;
        uint32_t alpha;
        Color c;
    } dots[] = {{258, 258, 2, 235, COMET_HEAD}, {257, 250, 1, 203, COMET_TAIL},
                {256, 243, 1, 171, COMET_TAIL}, {255, 235, 1, 139, COMET_TAIL},
                {253, 229, 1, 107, COMET_TAIL}, {251, 223, 1, 75, COMET_TAIL},
                {248, 217, 1, 43, COMET_TAIL}};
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
