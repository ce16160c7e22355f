// One frame phase by phase, each phase behind a function of its own that the
// optimiser may not fold into its neighbours, so that a profiler can tell the
// phases apart. bench_frame_by_phase does exactly what draw_frame does, in
// the same order; frame_driver checks that both leave the same surface.
#pragma once

#include <stdint.h>

#include "src/pvh/anim/animation.h"

// The timed cycle: surge's period, over which the sweeps, the scan band and
// the trace do not repeat (291, 186, 800 frames); the core's (pulse, surge)
// pair repeats only every PERIOD_FRAMES, over which the instructions count.
inline constexpr uint32_t CYCLE_FRAMES = 1680;
inline constexpr uint32_t PERIOD_FRAMES = 5040;
inline constexpr uint32_t PHASE_SLOTS = 15; // the scan-band erase, then the fourteen phases

extern const char* const PHASE_NAMES[PHASE_SLOTS];

extern "C" {
// The kernel's own loop over one cycle from a fresh state: frame 0, then
// advance_frame and draw_frame for frames 1 .. 1679.
void bench_frame_cycle(AnimationState& state);
// The same cycle through bench_frame_by_phase.
void bench_phase_cycle(AnimationState& state);
}

void bench_frame_by_phase(AnimationState& state);
// One slot of it (0 the erase, 1..14 the phases), for a run that looks at
// the surface between the phases.
void bench_run_phase(uint32_t slot, AnimationState& state);
