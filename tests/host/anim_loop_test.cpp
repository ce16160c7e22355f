// The frame loop: the parabolic sine, the values derived from the frame
// counter, the state's start, the scan-band erase and the counter's wrap.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "reference/anim_reference.h"
#include "src/pvh/anim/animation.h"
#include "src/pvh/anim/phases.h"
#include "support/surfaces.h"

using namespace anim_test;

TEST(Wave, KnownAngles) {
    const struct {
        uint32_t angle;
        int32_t value;
    } cases[] = {{0, 0}, {32, 768}, {64, 1024}, {128, 0}, {160, -768}, {192, -1024}, {255, -31}};
    for (const auto& c : cases) EXPECT_EQ(wave(c.angle), c.value) << "angle " << c.angle;
}

TEST(Wave, LowerHalfMirrorsUpperAndMatchesFormula) {
    for (uint32_t b = 0; b < 256; ++b) {
        EXPECT_EQ(wave(b), ref::wave(static_cast<int>(b))) << "angle " << b;
        if (b < 128) {
            EXPECT_EQ(wave(b + 128), -wave(b)) << "angle " << b;
        }
    }
}

// trunc(wave * length / 1024) toward zero, for every angle and every length an
// orbit uses (comet 68, particle radii 112..167, wobble 6, brightness 65).
TEST(Wave, OffsetTruncatesTowardZero) {
    for (uint32_t b = 0; b < 256; ++b)
        for (int32_t len = 0; len <= 200; ++len)
            ASSERT_EQ(wave_offset(b, len), wave(b) * len / 1024) << "angle " << b << " len " << len;
    EXPECT_EQ(div1024_toward_zero(-1), 0);
    EXPECT_EQ(div1024_toward_zero(-1024), -1);
    EXPECT_EQ(div1024_toward_zero(-1025), -1);
}

TEST(FrameValues, Timing) {
    const struct {
        uint32_t frame, tick, pulse, surge;
    } cases[] = {
        {0, 0, 0, 0},       {2, 0, 0, 0},       {3, 1, 1, 2},
        {101, 33, 33, 97},  {102, 34, 34, 100}, {104, 34, 34, 100},
        {105, 35, 35, 97},  {180, 60, 60, 23},  {182, 60, 60, 23},
        {183, 61, 59, 20},  {203, 67, 53, 2},   {204, 68, 52, 0},
        {359, 119, 1, 0},   {360, 120, 0, 0},   {1679, 559, 41, 0},
        {1680, 560, 40, 0}, {1683, 561, 39, 2}, {4294967295u, 1431655765, 35, 0},
    };
    for (const auto& c : cases) {
        const FrameValues v = frame_values(c.frame);
        EXPECT_EQ(v.tick, c.tick) << "frame " << c.frame;
        EXPECT_EQ(v.pulse, c.pulse) << "frame " << c.frame;
        EXPECT_EQ(v.surge, c.surge) << "frame " << c.frame;
    }
}

TEST(FrameValues, MatchFormulasOverTwoCyclesAndTheWrap) {
    std::vector<uint32_t> frames;
    for (uint32_t f = 0; f < 2 * 5040; ++f) frames.push_back(f);
    for (uint32_t f = 4294967295u - 5040; f != 0; ++f) frames.push_back(f);
    for (uint32_t f : frames) {
        const FrameValues v = frame_values(f);
        ASSERT_EQ(v.tick, static_cast<uint32_t>(ref::tick(f))) << "frame " << f;
        ASSERT_EQ(v.pulse, static_cast<uint32_t>(ref::pulse(f))) << "frame " << f;
        ASSERT_EQ(v.surge, static_cast<uint32_t>(ref::surge(f))) << "frame " << f;
        // The first swell ends by frame 204 and the next starts at 1680.
        if (f >= 204 && f < 1680) {
            ASSERT_EQ(v.surge, 0u) << "frame " << f;
        }
        // Within a pulse period the peak holds for exactly frames 180..182.
        if (f < 360) {
            ASSERT_EQ(v.pulse == 60, f >= 180 && f <= 182) << "frame " << f;
        }
    }
}

TEST(AnimationState, StartsAtFrameZeroWithTheFixedPositions) {
    AnimationState s;
    memset(&s, 0xA5, sizeof s);
    init_animation(s);
    EXPECT_EQ(s.frame, 0u);
    EXPECT_EQ(s.scan_row, 0u);
    EXPECT_EQ(s.erase_row, 400u);
    EXPECT_EQ(s.legend_sweep_x, LEVEL_BOX_X) << "the first level box's left edge";
    EXPECT_EQ(s.title_sweep_x, TITLE_STRIP.x);
    EXPECT_EQ(s.trace_write_index, 0u);
    for (uint8_t v : s.trace_samples) EXPECT_EQ(v, 0);
    Particle expected[PARTICLE_COUNT];
    init_particles(expected);
    for (uint32_t k = 0; k < PARTICLE_COUNT; ++k) { // field by field: the record has padding
        const Particle &a = s.particles[k], &b = expected[k];
        EXPECT_EQ(a.angle, b.angle) << k;
        EXPECT_EQ(a.orbit_radius, b.orbit_radius) << k;
        EXPECT_EQ(a.angular_step, b.angular_step) << k;
        EXPECT_EQ(a.dot_radius, b.dot_radius) << k;
        EXPECT_EQ(a.color_class, b.color_class) << k;
        for (uint32_t i = 0; i < PARTICLE_DOTS; ++i) {
            EXPECT_EQ(a.dot_x[i], NO_POSITION) << k;
            EXPECT_EQ(a.dot_y[i], NO_POSITION) << k;
        }
    }
}

TEST(AnimationState, AdvanceCountsAndMovesTheScanRows) {
    AnimationState s;
    init_animation(s);
    s.scan_row = 7;
    s.next_scan_row = 8;
    advance_frame(s);
    EXPECT_EQ(s.frame, 1u);
    EXPECT_EQ(s.erase_row, 7u);
    EXPECT_EQ(s.scan_row, 8u);
    s.frame = 4294967295u;
    advance_frame(s);
    EXPECT_EQ(s.frame, 0u);
}

TEST(ScanRow, AdvancesOnEvenFramesAndWrapsAt400) {
    const struct {
        uint32_t row, frame, next;
    } cases[] = {{0, 0, 1},     {1, 1, 1},   {1, 2, 2},   {398, 797, 398},    {399, 797, 399},
                 {399, 798, 0}, {0, 799, 0}, {0, 800, 1}, {5, 4294967295u, 5}};
    for (const auto& c : cases)
        EXPECT_EQ(advance_scan_row(c.row, c.frame), c.next)
            << "row " << c.row << " frame " << c.frame;
}

// Each row is either copied whole from the backdrop or left alone. Taken
// literally, erase rows 0 and 1 would start at row 2^32 - 2 or - 1: the
// erase must clip at row 0, not write outside the surface.
TEST(ScanErase, RestoresTheBandRowsAndClipsAtBothEdges) {
    const struct {
        uint32_t erase_row, first, last; // restored rows; first > last: none
    } cases[] = {{0, 0, 4},       {1, 0, 4},       {2, 0, 4},       {3, 1, 5},  {200, 198, 202},
                 {397, 395, 399}, {398, 396, 399}, {399, 397, 399}, {400, 1, 0}};
    paint_pattern(BACKDROP_BASE, 1);
    for (const auto& c : cases) {
        paint_pattern(FRAMEBUFFER_BASE, 2);
        const Screen before = snapshot(), backdrop = snapshot(BACKDROP_BASE);
        erase_scan_band(c.erase_row);
        const Screen after = snapshot();
        for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y) {
            const bool restored = y >= c.first && y <= c.last;
            EXPECT_TRUE(rect_equals(after, restored ? backdrop : before, 0, y, SCREEN_WIDTH, 1))
                << "erase row " << c.erase_row << ", row " << y;
        }
    }
}

namespace {

// A fresh start over a patterned backdrop and a different visible pattern,
// so that restored pixels differ from untouched ones.
struct FrameLoop : ::testing::Test {
    AnimationState s;
    void SetUp() override {
        paint_pattern(BACKDROP_BASE, 11);
        paint_pattern(FRAMEBUFFER_BASE, 12);
        init_animation(s);
    }
    void step() {
        advance_frame(s);
        draw_frame(s);
    }
};

Rgba blended(uint32_t v, Color c, uint32_t a) {
    return rgba(blend_value(v, c, a));
}

} // namespace

// Nothing but the band touches rows 0..4 in these frames: frame 0 blends rows
// 0..2 over what was there; frame 1 first copies rows 0..4 from the backdrop.
TEST_F(FrameLoop, FirstFrameErasesNothingSecondErasesRowsZeroToFour) {
    const Screen before = snapshot(), backdrop = snapshot(BACKDROP_BASE);
    draw_frame(s);
    const uint32_t x = 320;
    EXPECT_EQ(rgba_at(x, 0), blended(before[x], SCAN_BAND, 82));
    EXPECT_EQ(rgba_at(x, 2), blended(before[2 * 640 + x], SCAN_BAND, 27));
    const Screen after0 = snapshot();
    EXPECT_TRUE(rect_equals(after0, before, 0, 3, 640, 2));
    EXPECT_EQ(s.next_scan_row, 1u);
    step();
    EXPECT_EQ(s.frame, 1u);
    EXPECT_EQ(s.scan_row, 1u);
    const Screen after1 = snapshot();
    EXPECT_TRUE(rect_equals(after1, backdrop, 0, 4, 640, 1));
    EXPECT_TRUE(rect_equals(after1, before, 0, 5, 640, 1));
    const uint8_t alphas[4] = {54, 82, 54, 27};
    for (uint32_t y = 0; y < 4; ++y)
        EXPECT_EQ(rgba_at(x, y), blended(backdrop[y * 640 + x], SCAN_BAND, alphas[y]))
            << "row " << y;
    EXPECT_EQ(s.next_scan_row, 1u); // frame 1 is odd
}

TEST_F(FrameLoop, FirstFrameDrawsTheSweepsAtTheirStartAndThenAdvances) {
    draw_frame(s);
    EXPECT_EQ(s.legend_sweep_x, LEGEND_SWEEP_START + SWEEP_STEP);
    EXPECT_EQ(s.title_sweep_x, TITLE_SWEEP_START + SWEEP_STEP);
    EXPECT_EQ(s.trace_write_index, 1u);
}

// Across the wrap only the values taken from tick jump (pulse, surge, dot,
// cursor, particles); the comet's angle, the band's even-frame step, the
// sweeps and the ring index carry on; the last sample before the wrap is at
// 4294967292 and the next at 0, four frames later.
TEST_F(FrameLoop, CounterWrapsWithOnlyTheDescribedJumps) {
    draw_frame(s);
    s.frame = 4294967289u;
    struct Seen {
        uint32_t frame, scan_row, next_scan_row, legend, index;
    };
    std::vector<Seen> seen;
    for (int i = 0; i < 12; ++i) {
        const uint32_t legend_before = s.legend_sweep_x;
        step();
        seen.push_back({s.frame, s.scan_row, s.next_scan_row, legend_before, s.trace_write_index});
    }
    const uint32_t frames[12] = {4294967290u, 4294967291u, 4294967292u, 4294967293u,
                                 4294967294u, 4294967295u, 0,           1,
                                 2,           3,           4,           5};
    const uint32_t index_after[12] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(seen[i].frame, frames[i]);
        EXPECT_EQ(seen[i].index, index_after[i]) << "frame " << frames[i];
        const bool even = frames[i] % 2 == 0;
        EXPECT_EQ(seen[i].next_scan_row, seen[i].scan_row + (even ? 1 : 0))
            << "frame " << frames[i];
        if (i > 0) {
            EXPECT_EQ(seen[i].legend, seen[i - 1].legend + 2);
        }
    }
    EXPECT_EQ(frame_values(4294967295u).tick, 1431655765u);
    EXPECT_EQ(frame_values(0).tick, 0u);
}

// The comet's angle uses the low 8 bits of 2 frame: frame 2^32 - 1 draws it
// exactly where frame 127 does, and frame 0 where frame 128 does.
TEST(CounterWrap, CometContinuesSmoothly) {
    const struct {
        uint32_t frame, same_as;
    } cases[] = {{4294967295u, 127}, {4294967294u, 126}, {0, 128}};
    for (const auto& c : cases) {
        paint_pattern(FRAMEBUFFER_BASE, 5);
        draw_comet(c.frame);
        const Screen got = snapshot();
        paint_pattern(FRAMEBUFFER_BASE, 5);
        draw_comet(c.same_as);
        EXPECT_EQ(first_difference(got, snapshot()), "") << "frame " << c.frame;
    }
}
