// Runs PERIOD_FRAMES frames from frame 0 through the kernel's own frame loop
// and once more phase by phase, for callgrind to count instructions in (only
// the two runs are instrumented). After every frame the counts so far are
// dumped and reset, so each frame's cost is known on its own: the average,
// the spread and the costliest frame come from the same run. Exits non-zero
// when the two runs disagree, so that a per-phase count never describes a
// frame other than the kernel's.
#include <stdio.h>
#include <string.h>
#include <valgrind/callgrind.h>

#include <vector>

#include "bench/bench_items.h"
#include "bench/frame_phases.h"
#include "gfx/surface.h"

template <void (*draw)(AnimationState&)>
static void run_period(AnimationState& state, const char* what) {
    char label[32];
    init_animation(state);
    CALLGRIND_START_INSTRUMENTATION;
    for (uint32_t f = 0; f < PERIOD_FRAMES; ++f) {
        if (f > 0) advance_frame(state);
        draw(state);
        snprintf(label, sizeof label, "%s %u", what, f);
        CALLGRIND_DUMP_STATS_AT(label);
    }
    CALLGRIND_STOP_INSTRUMENTATION;
}

int main() {
    prepare_boot_screen();
    static AnimationState state;
    std::vector<uint8_t> by_frame(SCREEN_BYTES);
    run_period<draw_frame>(state, "frame");
    memcpy(by_frame.data(), reinterpret_cast<void*>(FRAMEBUFFER_BASE), SCREEN_BYTES);
    memcpy(reinterpret_cast<void*>(FRAMEBUFFER_BASE), reinterpret_cast<void*>(BACKDROP_BASE),
           SCREEN_BYTES);
    run_period<bench_frame_by_phase>(state, "phases");
    if (memcmp(by_frame.data(), reinterpret_cast<void*>(FRAMEBUFFER_BASE), SCREEN_BYTES) != 0) {
        fprintf(stderr, "frame_driver: the phase-by-phase frame differs from draw_frame\n");
        return 1;
    }
    return 0;
}
