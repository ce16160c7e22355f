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

using anim_test::load;
using anim_test::Screen;
using anim_test::snapshot;

uint32_t at(uint32_t x, uint32_t y) {
    return anim_test::pixel(x, y);
}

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

    // The bar of column pair i: its top row (334 when there is none) after
    // checking that the pair is one colour from there down to row 332.
    uint32_t bar_top(uint32_t i) {
        const uint32_t x = 376 + 2 * i;
        uint32_t top = 333;
        while (top > 308 && at(x, top - 1) != pack_opaque(TRACE_INTERIOR_FILL)) --top;
        for (uint32_t y = top; y < 333; ++y) {
            EXPECT_EQ(at(x, y), at(x, 332)) << i;
            EXPECT_EQ(at(x + 1, y), at(x, 332)) << i;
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
    for (uint32_t y = 308; y <= 333; ++y)
        for (uint32_t x = 376; x <= 607; ++x)
            want[y * SCREEN_WIDTH + x] =
                pack_opaque(y == 333 ? TRACE_BASELINE_FILL : TRACE_INTERIOR_FILL);
    // Nothing outside the interior: the frame at 375/608 and 307/334 stays.
    EXPECT_EQ(anim_test::first_difference(snapshot(), want), "");
    EXPECT_EQ(at(376, 333), pack_opaque(TRACE_BASELINE_FILL));
    EXPECT_EQ(at(607, 308), pack_opaque(TRACE_INTERIOR_FILL));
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
    for (uint32_t i = 0; i < TRACE_LENGTH; ++i) ASSERT_EQ(bar_top(i), 333u) << i; // 3 <= 4: no bar
    run_frames(7, 12);
    draw_pulse_trace(samples, index);
    EXPECT_EQ(at(606, 332), pack_opaque({67, 223, 206}));
    EXPECT_EQ(at(607, 332), pack_opaque({67, 223, 206}));
    EXPECT_EQ(at(606, 331), pack_opaque(TRACE_INTERIOR_FILL));
    EXPECT_EQ(at(605, 332), pack_opaque(TRACE_INTERIOR_FILL));
    EXPECT_EQ(at(606, 333), pack_opaque(TRACE_BASELINE_FILL));
}

TEST_F(Trace, BarHeightAndColourByValue) {
    struct Case {
        uint8_t v;
        uint32_t h;
        Color c;
    } cases[] = {{4, 0, {}},
                 {5, 1, {65, 224, 207}},
                 {9, 2, {73, 222, 202}},
                 {50, 12, {150, 208, 142}},
                 {100, 24, {245, 190, 70}}};
    for (const Case& k : cases) {
        memset(samples, 0, sizeof samples);
        index = 37;
        samples[36] = k.v; // the newest sample sits just before the write index
        draw_pulse_trace(samples, index);
        EXPECT_EQ(bar_top(115), 333 - k.h) << int{k.v};
        if (k.h) {
            EXPECT_EQ(at(606, 332), pack_opaque(k.c)) << int{k.v};
        }
        for (uint32_t i = 0; i < 115; ++i) ASSERT_EQ(bar_top(i), 333u);
    }
}

TEST_F(Trace, FullRingNewestRightOldestLeftAndTheWrap) {
    run_frames(0, 684); // samples 0..114
    EXPECT_EQ(index, 115u);
    run_frames(685, 690); // sample 115, frame 690: the index wraps
    EXPECT_EQ(index, 0u);
    // Give every slot its own height so that the column order shows.
    for (uint32_t s = 0; s < TRACE_LENGTH; ++s) samples[s] = static_cast<uint8_t>(5 + s % 96);
    draw_pulse_trace(samples, index);
    EXPECT_EQ(bar_top(0), 333 - 24 * samples[0] / 100);     // oldest at 376..377
    EXPECT_EQ(bar_top(115), 333 - 24 * samples[115] / 100); // newest at 606..607
    run_frames(691, 696);                                   // frame 696 overwrites slot 0
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(samples[0], uint32_t(ref::pulse_percent(696)));
    draw_pulse_trace(samples, index);
    EXPECT_EQ(bar_top(115), 333 - 24 * samples[0] / 100);
    EXPECT_EQ(bar_top(0), 333 - 24 * samples[1] / 100);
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
    const struct {
        uint32_t erase_row, scan_row, shift;
    } cases[] = {
        {400, 400, 1}, {310, 311, 1}, {333, 333, 0}, {306, 307, 3}, {335, 336, 2},
        {100, 100, 0}, {318, 326, 0}, {400, 320, 0}, {325, 400, 0}, {309, 310, 0},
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
        draw_pulse_trace(chart, before, 5, 400, 400);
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
