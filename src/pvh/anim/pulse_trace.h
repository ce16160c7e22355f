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

// In frames divisible by TRACE_SAMPLE_PERIOD: samples[write_index] =
// pulse_percent, then the index moves on, wrapping from the last slot to 0.
void record_trace_sample(uint8_t (&samples)[TRACE_LENGTH], uint32_t& write_index, uint32_t frame,
                         uint32_t pulse_percent);

// The chart the last repaint left in the trace interior: the value each bar
// position shows (0 for none), oldest at the left.
struct TraceChart {
    bool valid; // false until a whole chart has been stored
    uint8_t shown[TRACE_LENGTH];
};

// Repaints the trace interior, its baseline and one bar per sample above 4,
// oldest (the slot at write_index) at the left, whole.
void draw_pulse_trace(const uint8_t (&samples)[TRACE_LENGTH], uint32_t write_index);
// The same chart, storing only what differs from the kept one: the bar
// positions whose value changed, and the rows that this frame's erase of the
// scan band around erase_row and its band around scan_row went over.
void draw_pulse_trace(TraceChart& chart, const uint8_t (&samples)[TRACE_LENGTH],
                      uint32_t write_index, uint32_t erase_row, uint32_t scan_row);
