/*
 * Splits an animation frame into numbered slots, each a function of its own around the kernel's
 * drawing calls, so that their costs can be told apart. bench_run_phase picks a slot by number,
 * and bench_frame_by_phase runs them all in ascending order on one AnimationState. That state
 * carries the kept caches, the particles and the trace from slot to slot and frame to frame, so
 * the order matters and init_animation has to come first. The two cycle functions run the same
 * frames through draw_frame and through the slots.
 */
#include "bench/frame_phases.h"

#include "src/pvh/anim/phases.h"
#include "src/pvh/anim/pulse_trace.h"

// extern "C" gives each phase a plain symbol name, and noinline keeps it a real call, so a
// profiler can charge instructions to it.
#define PHASE extern "C" __attribute__((noinline))

// Indexed by slot, so the order has to match the switch in bench_run_phase; the erase is slot 0.
const char* const PHASE_NAMES[PHASE_SLOTS] = {
    "scan-band erase",  "1 core disc",      "2 comet",        "3 legend sweep",
    "4 title shine",    "5 live dot",       "6 ready cursor", "7 particles",
    "8 scan band",      "9 clear readouts", "10 advance",     "11 frames readout",
    "12 pulse readout", "13 trace sample",  "14 pulse trace"};

PHASE void bench_phase_00_erase(const AnimationState& s) {
    erase_scan_band(s.erase_row);
}
PHASE void bench_phase_01_core(AnimationState& s, FrameValues v) {
    draw_core(s.core, s.frame, s.scan_row, v.pulse, v.surge);
}
PHASE void bench_phase_02_comet(const AnimationState& s) {
    draw_comet(s.frame);
}
PHASE void bench_phase_03_legend_sweep(AnimationState& s) {
    draw_legend_sweep(s.legend_kept, s.legend_sweep_x, s.particles);
}
PHASE void bench_phase_04_title_shine(AnimationState& s) {
    draw_title_shine(s.title_kept, s.title_sweep_x);
}
PHASE void bench_phase_05_live_dot(AnimationState& s, FrameValues v) {
    draw_live_dot(s.live_dot, v.tick, s.erase_row);
}
PHASE void bench_phase_06_ready_cursor(FrameValues v) {
    draw_ready_cursor(v.tick);
}
PHASE void bench_phase_07_particles(AnimationState& s, FrameValues v) {
    draw_particles(s.particles, v.tick);
}
PHASE void bench_phase_08_scan_band(const AnimationState& s) {
    draw_scan_band(s.scan_row);
}
// Has to run before slots 11 and 12, which draw into the same s.readouts records.
PHASE void bench_phase_09_clear_readouts(AnimationState& s) {
    clear_readouts(s.readouts, s.erase_row, s.scan_row);
}
PHASE void bench_phase_10_advance(AnimationState& s) {
    // The new row goes into next_scan_row because slot 14 still needs this frame's scan_row. The
    // sweeps can move in place, as slots 3 and 4 have already used them.
    s.next_scan_row = advance_scan_row(s.scan_row, s.frame);
    advance_sweeps(s.legend_sweep_x, s.title_sweep_x);
}
PHASE void bench_phase_11_frames_readout(AnimationState& s) {
    draw_frames_readout(s.readouts.frames, s.frame);
}
PHASE void bench_phase_12_pulse_readout(AnimationState& s, FrameValues v) {
    draw_pulse_readout(s.readouts.pulse, v.pulse);
}
// Stores the sample that slot 14 then charts in the same frame.
PHASE void bench_phase_13_trace_sample(AnimationState& s, FrameValues v) {
    record_trace_sample(s.trace_samples, s.trace_write_index, s.frame, pulse_percent(v.pulse));
}
PHASE void bench_phase_14_pulse_trace(AnimationState& s) {
    draw_pulse_trace(s.trace_chart, s.trace_samples, s.trace_write_index, s.erase_row, s.scan_row);
}

void bench_run_phase(uint32_t slot, AnimationState& s) {
    // Worked out anew for every slot, but outside the phase functions, so none of them is charged
    // for it.
    const FrameValues v = frame_values(s.frame);
    switch (slot) {
    case 0:
        return bench_phase_00_erase(s);
    case 1:
        return bench_phase_01_core(s, v);
    case 2:
        return bench_phase_02_comet(s);
    case 3:
        return bench_phase_03_legend_sweep(s);
    case 4:
        return bench_phase_04_title_shine(s);
    case 5:
        return bench_phase_05_live_dot(s, v);
    case 6:
        return bench_phase_06_ready_cursor(v);
    case 7:
        return bench_phase_07_particles(s, v);
    case 8:
        return bench_phase_08_scan_band(s);
    case 9:
        return bench_phase_09_clear_readouts(s);
    case 10:
        return bench_phase_10_advance(s);
    case 11:
        return bench_phase_11_frames_readout(s);
    case 12:
        return bench_phase_12_pulse_readout(s, v);
    case 13:
        return bench_phase_13_trace_sample(s, v);
    // Takes slot 14 and any larger number, so callers keep slot below PHASE_SLOTS.
    default:
        return bench_phase_14_pulse_trace(s);
    }
}

void bench_frame_by_phase(AnimationState& s) {
    for (uint32_t slot = 0; slot < PHASE_SLOTS; ++slot) bench_run_phase(slot, s);
}

template <void (*draw)(AnimationState&)>
static void run_cycle(AnimationState& state) {
    init_animation(state);
    // Frame 0 is drawn as initialised. Advancing comes before each later draw, so a cycle of 1680
    // frames advances 1679 times.
    draw(state);
    for (uint32_t f = 1; f < CYCLE_FRAMES; ++f) {
        advance_frame(state);
        draw(state);
    }
}

extern "C" __attribute__((noinline)) void bench_frame_cycle(AnimationState& state) {
    run_cycle<draw_frame>(state);
}

// Counterpart of bench_frame_cycle with the same frames, so the difference between them is the
// cost of splitting the frame.
extern "C" __attribute__((noinline)) void bench_phase_cycle(AnimationState& state) {
    run_cycle<bench_frame_by_phase>(state);
}
