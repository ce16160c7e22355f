// The pulse trace: sampling every sixth frame, the ring's wrap, the bars,
// the index guard, and the phase against its reference form.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "arch/host.h"
#include "gfx/surface.h"
#include "reference/anim_reference.h"
#include "src/pvh/anim/pulse_trace.h"
#include "src/pvh/screen/palette.h"
#include "support/panic_capture.h"
#include "support/surfaces.h"

namespace {

constexpr uint8_t UNTOUCHED = 0x77;
// The chart's rows and columns: the interior's top row, the baseline row,
// the oldest bar's left column and the newest bar's left column.
constexpr uint32_t TOP = TRACE_INTERIOR.y, BASE = TRACE_BASELINE.y;
constexpr uint32_t OLDEST_X = TRACE_INTERIOR.x;
constexpr uint32_t NEWEST_X = right_end(TRACE_INTERIOR) - TRACE_BAR_WIDTH;

using anim_test::load;
using anim_test::Screen;
using anim_test::snapshot;

using anim_test::pixel;

class Trace : public ::testing::Test {
  protected:
    uint8_t samples[TRACE_LENGTH] = {};
    uint32_t index = 0;

    void SetUp() override {
        panic_capture::reset_panic_state();
        arch::host::fill_surfaces(UNTOUCHED);
    }
    void TearDown() override { panic_capture::reset_panic_state(); }

    void run_frames(uint32_t first, uint32_t last) {
        for (uint32_t f = first; f <= last; ++f)
            record_trace_sample(samples, index, f, uint32_t(ref::pulse_percent(f)));
    }

    // The bar of column pair i: its top row (BASE when there is none) after
    // checking that the pair is one colour from there down to the baseline.
    uint32_t bar_top(uint32_t i) {
        const uint32_t x = OLDEST_X + TRACE_BAR_WIDTH * i;
        uint32_t top = BASE;
        while (top > TOP && pixel(x, top - 1) != pack_opaque(TRACE_INTERIOR_FILL)) --top;
        for (uint32_t y = top; y < BASE; ++y) {
            EXPECT_EQ(pixel(x, y), pixel(x, BASE - 1)) << i;
            EXPECT_EQ(pixel(x + 1, y), pixel(x, BASE - 1)) << i;
        }
        return top;
    }
};

} // namespace

TEST_F(Trace, FirstFrameRecordsZeroAndDrawsAnEmptyChart) {
    run_frames(0, 0);
    EXPECT_EQ(samples[0], 0);
    EXPECT_EQ(index, 1u);
    Screen want = snapshot();
    draw_pulse_trace(samples, index);
    for (uint32_t y = TOP; y <= BASE; ++y)
        for (uint32_t x = OLDEST_X; x < right_end(TRACE_INTERIOR); ++x)
            want[y * SCREEN_WIDTH + x] =
                pack_opaque(y == BASE ? TRACE_BASELINE_FILL : TRACE_INTERIOR_FILL);
    // Nothing outside the interior: the frame around it stays.
    EXPECT_EQ(anim_test::first_difference(snapshot(), want), "");
    EXPECT_EQ(pixel(OLDEST_X, BASE), pack_opaque(TRACE_BASELINE_FILL));
    EXPECT_EQ(pixel(NEWEST_X + 1, TOP), pack_opaque(TRACE_INTERIOR_FILL));
}

TEST_F(Trace, SamplesOnlyInEverySixthFrame) {
    struct Step {
        uint32_t frame;
        uint32_t index_after;
        int slot;
        uint8_t value;
    } steps[] = {{0, 1, 0, 0}, {1, 1, -1, 0}, {5, 1, -1, 0},
                 {6, 2, 1, 3}, {7, 2, -1, 0}, {12, 3, 2, 6}};
    for (const Step& s : steps) {
        record_trace_sample(samples, index, s.frame, uint32_t(ref::pulse_percent(s.frame)));
        EXPECT_EQ(index, s.index_after) << s.frame;
        if (s.slot >= 0) {
            EXPECT_EQ(samples[s.slot], s.value) << s.frame;
        }
    }
    // Across the wrap of the frame counter: four frames apart, not six.
    uint32_t taken = 0;
    for (uint32_t f : {4294967291u, 4294967292u, 4294967293u, 4294967295u, 0u, 1u}) {
        const uint32_t before = index;
        record_trace_sample(samples, index, f, 50);
        taken += index != before;
    }
    EXPECT_EQ(taken, 2u);
}

TEST_F(Trace, FirstBarAppearsAtFrameTwelveAtTheRightEnd) {
    run_frames(0, 6);
    draw_pulse_trace(samples, index);
    for (uint32_t i = 0; i < TRACE_LENGTH; ++i) ASSERT_EQ(bar_top(i), BASE) << i; // 3 <= 4: no bar
    run_frames(7, 12);
    draw_pulse_trace(samples, index);
    // Frame 12 samples 6%: one row of bar.
    EXPECT_EQ(pixel(NEWEST_X, BASE - 1), pack_opaque(trace_bar_color(6)));
    EXPECT_EQ(pixel(NEWEST_X + 1, BASE - 1), pack_opaque(trace_bar_color(6)));
    EXPECT_EQ(pixel(NEWEST_X, BASE - 2), pack_opaque(TRACE_INTERIOR_FILL));
    EXPECT_EQ(pixel(NEWEST_X - 1, BASE - 1), pack_opaque(TRACE_INTERIOR_FILL));
    EXPECT_EQ(pixel(NEWEST_X, BASE), pack_opaque(TRACE_BASELINE_FILL));
}

TEST_F(Trace, BarHeightAndColourByValue) {
    struct Case {
        uint8_t v;
        uint32_t h;
    } cases[] = {{4, 0}, {5, 1}, {9, 2}, {50, 12}, {100, 24}};
    for (const Case& k : cases) {
        memset(samples, 0, sizeof samples);
        index = 37;
        samples[36] = k.v; // the newest sample sits just before the write index
        draw_pulse_trace(samples, index);
        EXPECT_EQ(bar_top(TRACE_LENGTH - 1), BASE - k.h) << int{k.v};
        if (k.h) {
            EXPECT_EQ(pixel(NEWEST_X, BASE - 1), pack_opaque(trace_bar_color(k.v))) << int{k.v};
        }
        for (uint32_t i = 0; i + 1 < TRACE_LENGTH; ++i) ASSERT_EQ(bar_top(i), BASE);
    }
}

// Taller bars run from the ramp's cyan toward amber: red rises, green and
// blue fall, one way each all along.
TEST(TraceBars, ColourRampFromTheCyan) {
    EXPECT_EQ(trace_bar_color(0), RAMP_CYAN);
    for (uint32_t v = 1; v <= TRACE_PERCENT; ++v) {
        const Color c = trace_bar_color(v), before = trace_bar_color(v - 1);
        ASSERT_TRUE(c.r >= before.r && c.g <= before.g && c.b <= before.b) << "v = " << v;
    }
    const Color tall = trace_bar_color(TRACE_PERCENT);
    EXPECT_TRUE(tall.r > RAMP_CYAN.r && tall.g < RAMP_CYAN.g && tall.b < RAMP_CYAN.b);
}

TEST_F(Trace, FullRingNewestRightOldestLeftAndTheWrap) {
    run_frames(0, 684); // samples 0..114
    EXPECT_EQ(index, 115u);
    run_frames(685, 690); // sample 115, frame 690: the index wraps
    EXPECT_EQ(index, 0u);
    // Give every slot its own height so that the column order shows.
    for (uint32_t s = 0; s < TRACE_LENGTH; ++s) samples[s] = static_cast<uint8_t>(5 + s % 96);
    draw_pulse_trace(samples, index);
    EXPECT_EQ(bar_top(0), BASE - trace_bar_height(samples[0]));     // oldest at the left
    EXPECT_EQ(bar_top(115), BASE - trace_bar_height(samples[115])); // newest at the right
    run_frames(691, 696);                                           // frame 696 overwrites slot 0
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(samples[0], uint32_t(ref::pulse_percent(696)));
    draw_pulse_trace(samples, index);
    EXPECT_EQ(bar_top(115), BASE - trace_bar_height(samples[0]));
    EXPECT_EQ(bar_top(0), BASE - trace_bar_height(samples[1]));
}

TEST_F(Trace, WriteIndexOutOfRangePanics) {
    index = TRACE_LENGTH;
    const panic_capture::Location loc = panic_capture::parse_panic(
        panic_capture::capture_panic([&] { record_trace_sample(samples, index, 0, 50); }));
    EXPECT_EQ(loc.message, "index out of bounds: the len is 116 but the index is 116");
    panic_capture::expect_raised_at(loc, "src/pvh/anim/pulse_trace.cpp", "checked_index");
    for (uint8_t s : samples) EXPECT_EQ(s, 0); // nothing stored
    // Off-sample frames never look at the index.
    EXPECT_NO_THROW(record_trace_sample(samples, index, 1, 50));
}

TEST_F(Trace, MatchesTheReferenceFormOverManyFrames) {
    AnimationState plain{};
    // From frame 0, and across the wrap of the frame counter (the last
    // sample before it in frame 4294967292, the next in frame 0).
    for (uint32_t start : {0u, 4294967295u - 700}) {
        for (uint32_t n = 0; n < 1500; ++n) {
            const uint32_t f = start + n;
            const Screen before = snapshot();
            record_trace_sample(samples, index, f, uint32_t(ref::pulse_percent(f)));
            draw_pulse_trace(samples, index);
            plain.frame = f;
            ref::record_sample(plain, ref::pulse(f));
            ASSERT_EQ(index, plain.trace_write_index) << f;
            ASSERT_EQ(memcmp(samples, plain.trace_samples, sizeof samples), 0) << f;
            if (n % 5 == 0) {
                const Screen got = snapshot();
                load(before);
                ref::pulse_trace(plain);
                ASSERT_EQ(anim_test::first_difference(snapshot(), got), "") << f;
            }
        }
    }
}

// The kept chart: after one whole repaint, a later one stores the positions
// whose value changed and the rows an erase and a band went over, and the
// screen then holds exactly the chart a whole repaint of the new samples
// leaves. Rows the band crossed are spoilt on purpose, as the band and its
// erase would leave them; a position that keeps its value is never touched.
TEST(TraceChart, RepaintOfWhatChangedLeavesTheWholeChart) {
    // Rows around the chart's edges (a band reaches two rows either side of
    // its row); SCREEN_HEIGHT is "no band", row 100 lies far above.
    constexpr uint32_t NONE = SCREEN_HEIGHT;
    const struct {
        uint32_t erase_row, scan_row, shift;
    } cases[] = {
        {NONE, NONE, 1},         {TOP + 2, TOP + 3, 1},   {BASE, BASE, 0},
        {TOP - 2, TOP - 1, 3},   {BASE + 2, BASE + 3, 2}, {100, 100, 0},
        {TOP + 10, TOP + 18, 0}, {NONE, TOP + 12, 0},     {TOP + 17, NONE, 0},
        {TOP + 1, TOP + 2, 0},
    };
    for (const auto& c : cases) {
        uint8_t before[TRACE_LENGTH], after[TRACE_LENGTH];
        for (uint32_t i = 0; i < TRACE_LENGTH; ++i) {
            before[i] = static_cast<uint8_t>((i * 37) % 101);
            after[i] = before[(i + c.shift) % TRACE_LENGTH];
        }
        arch::host::fill_surfaces(UNTOUCHED);
        draw_pulse_trace(after, 5);
        const Screen want = snapshot();
        arch::host::fill_surfaces(UNTOUCHED);
        TraceChart chart;
        chart.valid = false;
        draw_pulse_trace(chart, before, 5, NONE, NONE);
        for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y) {
            const bool spoilt = (y + 2 >= c.erase_row && y <= c.erase_row + 2) ||
                                (y + 2 >= c.scan_row && y <= c.scan_row + 2);
            if (spoilt) memset(pixel_at(FRAMEBUFFER_BASE, 0, y), 0x5A, SCREEN_STRIDE);
        }
        draw_pulse_trace(chart, after, 5, c.erase_row, c.scan_row);
        const Screen got = snapshot();
        for (uint32_t y = TRACE_INTERIOR.y; y < TRACE_INTERIOR.y + TRACE_INTERIOR.height; ++y)
            for (uint32_t x = TRACE_INTERIOR.x; x < TRACE_INTERIOR.x + TRACE_INTERIOR.width; ++x)
                ASSERT_EQ(got[y * SCREEN_WIDTH + x], want[y * SCREEN_WIDTH + x])
                    << "erase " << c.erase_row << " band " << c.scan_row << " shift " << c.shift
                    << " at " << x << ", " << y;
    }
}
