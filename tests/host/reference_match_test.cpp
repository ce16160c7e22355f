// The optimised kernel against the plain forms written straight from the
// formulas: the whole boot screen, and complete frames over a pulse swing, a
// trace wrap, a full scan pass and the wrap of the frame counter, compared
// byte for byte after every frame.
#include <gtest/gtest.h>

#include "reference/anim_reference.h"
#include "reference/boot_screen_reference.h"
#include "src/pvh/screen/screen.h"
#include "support/surfaces.h"

using anim_test::first_difference;
using anim_test::Screen;
using anim_test::snapshot;

namespace {

// Frames up to here cover two pulse swings, the trace ring's wrap, both
// sweep cycles, the cursor's period and the scan band's first pass down to
// the bottom rows and back to the top.
constexpr uint32_t FRAMES_CHECKED = 900;
constexpr uint32_t WRAP_START = 4294967290u; // six frames before 2^32

class ReferenceMatch : public ::testing::Test {
  protected:
    // The same start for both sides: patterned surfaces under the kernel's
    // own boot screen.
    void SetUp() override {
        anim_test::paint_pattern(FRAMEBUFFER_BASE, 7);
        anim_test::paint_pattern(BACKDROP_BASE, 11);
        draw_boot_screen();
    }

    // One frame on both sides from the same surface; the test fails at the
    // first frame whose pixels differ.
    void step_both(AnimationState& kernel, AnimationState& plain, bool first) {
        const Screen before = snapshot();
        if (!first) advance_frame(kernel);
        draw_frame(kernel);
        const Screen got = snapshot();
        anim_test::load(before);
        if (!first) ref::advance(plain);
        ref::frame(plain);
        const std::string diff = first_difference(got, snapshot());
        ASSERT_EQ(diff, "") << "frame " << kernel.frame;
        ASSERT_EQ(kernel.next_scan_row, plain.next_scan_row) << "frame " << kernel.frame;
        ASSERT_EQ(kernel.legend_sweep_x, plain.legend_sweep_x) << "frame " << kernel.frame;
        ASSERT_EQ(kernel.title_sweep_x, plain.title_sweep_x) << "frame " << kernel.frame;
        ASSERT_EQ(kernel.trace_write_index, plain.trace_write_index) << "frame " << kernel.frame;
    }
};

TEST_F(ReferenceMatch, BootScreenOnBothSurfaces) {
    const Screen visible = snapshot(), backdrop = snapshot(BACKDROP_BASE);
    anim_test::paint_pattern(FRAMEBUFFER_BASE, 7);
    anim_test::paint_pattern(BACKDROP_BASE, 11);
    ref::boot_screen();
    EXPECT_EQ(first_difference(visible, snapshot()), "");
    EXPECT_EQ(first_difference(backdrop, snapshot(BACKDROP_BASE)), "");
}

TEST_F(ReferenceMatch, FramesFromTheFirst) {
    AnimationState kernel, plain = ref::initial_state();
    init_animation(kernel);
    for (uint32_t f = 0; f < FRAMES_CHECKED; ++f) {
        step_both(kernel, plain, f == 0);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(kernel.trace_write_index, plain.trace_write_index);
}

// The counter wraps from 4294967295 to 0: tick, pulse and everything timed
// by tick jump, the comet and the scan band's parity go on smoothly.
TEST_F(ReferenceMatch, FramesAcrossTheCounterWrap) {
    AnimationState kernel, plain = ref::initial_state();
    init_animation(kernel);
    for (uint32_t f = 0; f < 40; ++f) {
        step_both(kernel, plain, f == 0);
        if (HasFatalFailure()) return;
    }
    kernel.frame = plain.frame = WRAP_START;
    for (uint32_t f = 0; f < 14; ++f) {
        step_both(kernel, plain, false);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(kernel.frame, 8u);
}

} // namespace
