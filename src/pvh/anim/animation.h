// The animation's state and the frame loop's entry points.
#pragma once

#include <stdint.h>

#include "src/pvh/anim/core_cache.h"
#include "src/pvh/anim/particles.h"
#include "src/pvh/anim/phases.h"
#include "src/pvh/anim/pulse_trace.h"
#include "src/pvh/anim/readouts.h"
#include "src/pvh/anim/sweep.h"

inline constexpr uint32_t FIRST_ERASE_ROW = 400; // below the screen: nothing to erase

struct AnimationState {
    uint32_t frame;
    uint32_t scan_row;
    uint32_t next_scan_row;
    uint32_t erase_row; // the previous frame's scan_row; 400 in the first frame
    uint32_t legend_sweep_x;
    uint32_t title_sweep_x;
    SweepKept legend_kept, title_kept; // the bands the strips show
    uint8_t trace_samples[TRACE_LENGTH];
    uint32_t trace_write_index;
    TraceChart trace_chart; // what the interior shows
    ReadoutsKept readouts;  // what the read-out bands show
    LiveDotKept live_dot;
    Particle particles[PARTICLE_COUNT];
    CoreCache core; // about 63 KB: the state lives on run_animation's stack
};

// The values derived from `frame` afresh in every frame.
struct FrameValues {
    uint32_t tick;  // frame / 3
    uint32_t pulse; // triangle of tick mod 120, 0..60
    uint32_t surge; // swell at the start of every 560 ticks, 0..100
};

inline constexpr uint32_t ANGLE_MASK = 255;  // 256 steps per turn
inline constexpr uint32_t QUARTER_TURN = 64; // wave(angle + 64) is the cosine
inline constexpr uint32_t HALF_TURN = 128;
inline constexpr int32_t WAVE_ONE = 1024;       // wave's full swing, 2^10
inline constexpr uint32_t WAVE_SCALE_SHIFT = 2; // b * (128 - b) peaks at 4096 = 4 * 1024

// Parabolic sine of a byte angle: -1024..1024, 256 steps per turn.
constexpr int32_t wave(uint32_t angle) {
    // The floor is taken of the non-negative product before the sign, so the
    // lower half mirrors the upper exactly.
    if (angle < HALF_TURN)
        return static_cast<int32_t>(angle * (HALF_TURN - angle) >> WAVE_SCALE_SHIFT);
    const uint32_t b = angle - HALF_TURN;
    return -static_cast<int32_t>(b * (HALF_TURN - b) >> WAVE_SCALE_SHIFT);
}

// product / 1024 truncated toward zero: a negative product is raised by 1023
// before the arithmetic shift, which alone would round toward minus infinity.
constexpr int32_t div1024_toward_zero(int32_t product) {
    return (product < 0 ? product + (WAVE_ONE - 1) : product) >> 10;
}

// trunc(wave(angle) * length / 1024): an offset along an orbit of that length.
constexpr int32_t wave_offset(uint32_t angle, int32_t length) {
    return div1024_toward_zero(wave(angle & ANGLE_MASK) * length);
}

FrameValues frame_values(uint32_t frame);

void init_animation(AnimationState& state);
// Every frame but the first begins here: count it, and move the scan rows on.
void advance_frame(AnimationState& state);
// The scan-band erase, then the frame's phases in their order.
void draw_frame(AnimationState& state);
