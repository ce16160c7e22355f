// Runs one cycle of 1680 frames through the kernel's own frame loop and once
// more phase by phase, for callgrind to count instructions in (only the two
// cycles are instrumented). Exits non-zero when the two cycles disagree, so
// that a per-phase count never describes a frame other than the kernel's.
#include <stdio.h>
#include <string.h>
#include <valgrind/callgrind.h>

#include <vector>

#include "bench/bench_items.h"
#include "bench/frame_phases.h"
#include "gfx/surface.h"

int main() {
    prepare_boot_screen();
    static AnimationState state;
    std::vector<uint8_t> by_frame(SCREEN_BYTES);
    CALLGRIND_START_INSTRUMENTATION;
    bench_frame_cycle(state);
    CALLGRIND_STOP_INSTRUMENTATION;
    memcpy(by_frame.data(), reinterpret_cast<void*>(FRAMEBUFFER_BASE), SCREEN_BYTES);
    memcpy(reinterpret_cast<void*>(FRAMEBUFFER_BASE), reinterpret_cast<void*>(BACKDROP_BASE),
           SCREEN_BYTES);
    CALLGRIND_START_INSTRUMENTATION;
    bench_phase_cycle(state);
    CALLGRIND_STOP_INSTRUMENTATION;
    if (memcmp(by_frame.data(), reinterpret_cast<void*>(FRAMEBUFFER_BASE), SCREEN_BYTES) != 0) {
        fprintf(stderr, "frame_driver: the phase-by-phase frame differs from draw_frame\n");
        return 1;
    }
    return 0;
}
