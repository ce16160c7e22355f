// The pulse trace: a ring of pulse percentages drawn as a scrolling bar chart
// in the telemetry panel's trace box, newest sample at the right.
#pragma once

#include <stdint.h>

#include "src/pvh/screen/layout.h"

// One bar per sample, side by side, fills the trace interior.
inline constexpr uint32_t TRACE_BAR_WIDTH = 2;
inline constexpr uint32_t TRACE_LENGTH = TRACE_INTERIOR.width / TRACE_BAR_WIDTH;
static_assert(TRACE_LENGTH * TRACE_BAR_WIDTH == TRACE_INTERIOR.width);
// A sample is taken in every sixth frame.
inline constexpr uint32_t TRACE_SAMPLE_PERIOD = 6;

// Samples up to this value draw no bar: their height would round to 0 rows
// (or stand as a lone pixel of no meaning at 4%).
inline constexpr uint32_t TRACE_EMPTY_MAX = 4;
inline constexpr uint32_t TRACE_BAR_MAX_HEIGHT = 24; // a 100% bar
static_assert(TRACE_BAR_MAX_HEIGHT < TRACE_INTERIOR.height - TRACE_BASELINE.height,
              "a full bar stands inside the interior, above the baseline");
inline constexpr uint32_t TRACE_PERCENT = 100;

// Bar colour ramp from the ramp's cyan toward tall amber: each channel moves
// by floor(step * v / 100).
inline constexpr Color TRACE_LOW = RAMP_CYAN;
inline constexpr uint32_t TRACE_RED_RISE = 189;
inline constexpr uint32_t TRACE_GREEN_FALL = 35;
inline constexpr uint32_t TRACE_BLUE_FALL = 144;

// The colour and the height in rows of the bar of a sample v, 0 .. 100.
constexpr Color trace_bar_color(uint32_t v) {
    return Color{static_cast<uint8_t>(TRACE_LOW.r + TRACE_RED_RISE * v / TRACE_PERCENT),
                 static_cast<uint8_t>(TRACE_LOW.g - TRACE_GREEN_FALL * v / TRACE_PERCENT),
                 static_cast<uint8_t>(TRACE_LOW.b - TRACE_BLUE_FALL * v / TRACE_PERCENT)};
}
constexpr uint32_t trace_bar_height(uint32_t v) {
    return TRACE_BAR_MAX_HEIGHT * v / TRACE_PERCENT;
}

// In frames divisible by TRACE_SAMPLE_PERIOD: samples[write_index] =
// pulse_percent, then the index moves on, wrapping from the last slot to 0.
void record_trace_sample(uint8_t (&samples)[TRACE_LENGTH], uint32_t& write_index, uint32_t frame,
                         uint32_t pulse_percent);

// The chart the last repaint left in the trace interior: the value each bar
// position shows (0 for none), oldest at the left.
struct TraceChart {
    bool valid; // false until a whole chart has been stored
    uint8_t shown[TRACE_LENGTH];
    // The ring and index the chart was made from: between samples they are
    // the same, and then no position needs looking at.
    uint8_t made_from[TRACE_LENGTH];
    uint32_t made_at;
};

// Repaints the trace interior, its baseline and one bar per sample above 4,
// oldest (the slot at write_index) at the left, whole.
void draw_pulse_trace(const uint8_t (&samples)[TRACE_LENGTH], uint32_t write_index);
// The same chart, storing only what differs from the kept one: the bar
// positions whose value changed, and the rows that this frame's erase of the
// scan band around erase_row and its band around scan_row went over.
void draw_pulse_trace(TraceChart& chart, const uint8_t (&samples)[TRACE_LENGTH],
                      uint32_t write_index, uint32_t erase_row, uint32_t scan_row);
