// Whole visible surfaces after chosen frames of a normal start, against the
// golden images in tests/golden/ (rewritten only by `make golden`). The same
// images check the real kernel's frames in the end-to-end test.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "src/pvh/anim/animation.h"
#include "src/pvh/screen/screen.h"
#include "support/golden.h"
#include "support/surfaces.h"

namespace {

// Frame 0 (no erase), 1 and 2 (the first erases and band steps), 102 (the
// surge's peak), 697 (the trace ring wrapped, the scan band low on the
// screen) and 1680 (the next surge period begins).
constexpr uint32_t GOLDEN_FRAMES[] = {0, 1, 2, 102, 697, 1680};

std::string golden_name(uint32_t frame) {
    return "frame_" + std::to_string(frame) + ".png";
}

} // namespace

TEST(AnimationGolden, FramesAfterTheBootScreen) {
    // Leftovers of other tests must not matter: the boot screen paints and
    // copies every pixel.
    anim_test::paint_pattern(FRAMEBUFFER_BASE, 61);
    anim_test::paint_pattern(BACKDROP_BASE, 62);
    draw_boot_screen();
    const anim_test::Screen backdrop = anim_test::snapshot(BACKDROP_BASE);
    AnimationState state;
    init_animation(state);
    draw_frame(state);
    size_t next = 0;
    for (;;) {
        if (state.frame == GOLDEN_FRAMES[next]) {
            EXPECT_TRUE(golden::matches(golden_name(state.frame))) << "frame " << state.frame;
            if (++next == sizeof GOLDEN_FRAMES / sizeof GOLDEN_FRAMES[0]) break;
        }
        advance_frame(state);
        draw_frame(state);
    }
    // The animation only ever reads the backdrop.
    EXPECT_EQ(anim_test::first_difference(anim_test::snapshot(BACKDROP_BASE), backdrop), "");
}
