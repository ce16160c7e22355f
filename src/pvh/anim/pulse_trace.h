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

// Repaints the trace interior, its baseline and one bar per sample above 4,
// oldest (the slot at write_index) at the left.
void draw_pulse_trace(const uint8_t (&samples)[TRACE_LENGTH], uint32_t write_index);
