// The pulse trace: a ring of pulse percentages drawn as a scrolling bar chart
// in the telemetry panel's trace box, newest sample at the right.
#pragma once

#include <stdint.h>

// One bar of 2 pixels per sample fills the 232-pixel trace interior.
inline constexpr uint32_t TRACE_LENGTH = 116;
// A sample is taken in every sixth frame.
inline constexpr uint32_t TRACE_SAMPLE_PERIOD = 6;

// In frames divisible by 6: samples[write_index] = pulse_percent, then the
// index moves on, wrapping from 115 to 0.
void record_trace_sample(uint8_t (&samples)[TRACE_LENGTH], uint32_t& write_index, uint32_t frame,
                         uint32_t pulse_percent);

// Repaints the trace interior, its baseline and one bar per sample above 4,
// oldest (the slot at write_index) at the left.
void draw_pulse_trace(const uint8_t (&samples)[TRACE_LENGTH], uint32_t write_index);
