#include "src/pvh/anim/pulse_trace.h"

#include "gfx/surface.h"
#include "src/panic.h"
#include "src/pvh/screen/layout.h"

// Samples up to this value draw no bar: their height would round to 0 rows
// (or stand as a lone pixel of no meaning at 4%).
static constexpr uint32_t TRACE_EMPTY_MAX = 4;
static constexpr uint32_t TRACE_BAR_MAX_HEIGHT = 24; // a 100% bar
static_assert(TRACE_BAR_MAX_HEIGHT < TRACE_INTERIOR.height - TRACE_BASELINE.height,
              "a full bar stands inside the interior, above the baseline");
static constexpr uint32_t TRACE_PERCENT = 100;

// Bar colour ramp from the ramp's cyan toward tall amber: each channel moves
// by floor(step * v / 100).
static constexpr Color TRACE_LOW = RAMP_CYAN;
static constexpr uint32_t TRACE_RED_RISE = 189;
static constexpr uint32_t TRACE_GREEN_FALL = 35;
static constexpr uint32_t TRACE_BLUE_FALL = 144;

void record_trace_sample(uint8_t (&samples)[TRACE_LENGTH], uint32_t& write_index, uint32_t frame,
                         uint32_t pulse_percent) {
    if (frame % TRACE_SAMPLE_PERIOD != 0) return;
    samples[checked_index(write_index, TRACE_LENGTH)] = static_cast<uint8_t>(pulse_percent);
    write_index = write_index == TRACE_LENGTH - 1 ? 0 : write_index + 1;
}

static Color bar_color(uint32_t v) {
    return Color{static_cast<uint8_t>(TRACE_LOW.r + TRACE_RED_RISE * v / TRACE_PERCENT),
                 static_cast<uint8_t>(TRACE_LOW.g - TRACE_GREEN_FALL * v / TRACE_PERCENT),
                 static_cast<uint8_t>(TRACE_LOW.b - TRACE_BLUE_FALL * v / TRACE_PERCENT)};
}

void draw_pulse_trace(const uint8_t (&samples)[TRACE_LENGTH], uint32_t write_index) {
    fill_rect(TRACE_INTERIOR.x, TRACE_INTERIOR.y, TRACE_INTERIOR.width, TRACE_INTERIOR.height,
              TRACE_INTERIOR_FILL);
    fill_rect(TRACE_BASELINE.x, TRACE_BASELINE.y, TRACE_BASELINE.width, TRACE_BASELINE.height,
              TRACE_BASELINE_FILL);
    uint32_t slot = write_index % TRACE_LENGTH;
    for (uint32_t i = 0; i < TRACE_LENGTH; ++i) {
        const uint32_t v = samples[slot];
        slot = slot == TRACE_LENGTH - 1 ? 0 : slot + 1;
        if (v <= TRACE_EMPTY_MAX) continue;
        const uint32_t h = TRACE_BAR_MAX_HEIGHT * v / TRACE_PERCENT;
        fill_rect(TRACE_BASELINE.x + TRACE_BAR_WIDTH * i, TRACE_BASELINE.y - h, TRACE_BAR_WIDTH, h,
                  bar_color(v));
    }
}
