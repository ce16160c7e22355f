/*
 * Runs the animation one frame at a time on a shared AnimationState. init_animation prepares it,
 * draw_frame draws the current frame and works out the next scan row, and advance_frame then moves
 * the counter and rows on before the next draw. Tick, pulse and surge are recomputed from the
 * frame counter instead of being stored.
 */
#include "src/pvh/anim/animation.h"

#include "src/pvh/anim/capture_hook.h"
#include "src/pvh/anim/phases.h"

static constexpr uint32_t FRAMES_PER_TICK = 3;
// pulse: a triangle over 120 ticks, peak 60 at tick 60.
static constexpr uint32_t PULSE_PERIOD = 120;
static constexpr uint32_t PULSE_PEAK = 60;
// surge: rises over ticks 0..34 of every 560, falls back by 68, then rests.
static constexpr uint32_t SURGE_PERIOD = 560;
static constexpr uint32_t SURGE_RISE = 34;
static constexpr uint32_t SURGE_END = 68;
static constexpr uint32_t SURGE_PEAK = 100;

static uint32_t surge_of(uint32_t tick) {
    const uint32_t n = tick % SURGE_PERIOD;
    // Multiplying before dividing keeps the fraction: n = 17 gives 1700 / 34 = 50. The peak of 100
    // falls at n = 34, in the next branch.
    if (n < SURGE_RISE) return SURGE_PEAK * n / SURGE_RISE;
    if (n < SURGE_END) return SURGE_PEAK * (SURGE_END - n) / SURGE_RISE;
    return 0;
}

FrameValues frame_values(uint32_t frame) {
    const uint32_t tick = frame / FRAMES_PER_TICK;
    const uint32_t m = tick % PULSE_PERIOD;
    // Frame 270 is tick 90, so m = 90 and the pulse is 120 - 90 = 30.
    return FrameValues{tick, m < PULSE_PEAK ? m : PULSE_PERIOD - m, surge_of(tick)};
}

void init_animation(AnimationState& state) {
    state.frame = 0;
    state.scan_row = 0;
    state.next_scan_row = 0; // set by every frame before the next one reads it
    state.erase_row = FIRST_ERASE_ROW;
    state.legend_sweep_x = LEGEND_SWEEP_START;
    state.title_sweep_x = TITLE_SWEEP_START;
    for (uint8_t& sample : state.trace_samples) sample = 0;
    state.trace_write_index = 0;
    state.trace_chart.valid = false;
    state.readouts.frames.valid = state.readouts.pulse.valid = false;
    state.live_dot.valid = false;
    state.legend_kept.valid = false;
    state.title_kept.valid = false;
    init_particles(state.particles);
    invalidate(state.core);
}

void advance_frame(AnimationState& state) {
    state.frame += 1; // wraps from 4294967295 to 0
    // The old scan_row must be saved before the next line overwrites it: rows 10 and next 12
    // become erase 10, scan 12.
    state.erase_row = state.scan_row;
    state.scan_row = state.next_scan_row;
}

void draw_frame(AnimationState& state) {
    erase_scan_band(state.erase_row);
    const FrameValues v = frame_values(state.frame);
    draw_core(state.core, state.frame, state.scan_row, v.pulse, v.surge);
    draw_comet(state.frame);
    draw_legend_sweep(state.legend_kept, state.legend_sweep_x, state.particles);
    draw_title_shine(state.title_kept, state.title_sweep_x);
    draw_live_dot(state.live_dot, v.tick, state.erase_row);
    draw_ready_cursor(v.tick);
    draw_particles(state.particles, v.tick);
    draw_scan_band(state.scan_row);
    clear_readouts(state.readouts, state.erase_row, state.scan_row);
    // Kept apart from scan_row, which the trace drawing below still needs unchanged.
    state.next_scan_row = advance_scan_row(state.scan_row, state.frame);
    // Moved after both strips are drawn, so the first frame shows the start positions.
    advance_sweeps(state.legend_sweep_x, state.title_sweep_x);
    draw_frames_readout(state.readouts.frames, state.frame);
    draw_pulse_readout(state.readouts.pulse, v.pulse);
    // Recorded before the chart is drawn, so a sample stored now is already there for it.
    record_trace_sample(state.trace_samples, state.trace_write_index, state.frame,
                        pulse_percent(v.pulse));
    draw_pulse_trace(state.trace_chart, state.trace_samples, state.trace_write_index,
                     state.erase_row, state.scan_row);
    capture_frame_hook(state.frame);
}
