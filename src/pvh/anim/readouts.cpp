// The live values of the telemetry panel: the frame counter and the pulse
// percentage, rebuilt on a fresh panel fill every frame.
#include "gfx/decimal.h"
#include "gfx/text.h"
#include "src/pvh/anim/phases.h"
#include "src/pvh/screen/layout.h"

static constexpr uint32_t READOUT_DIGITS_MAX = 10; // 4294967295
static constexpr uint32_t PULSE_PEAK = 60;
static constexpr uint32_t PERCENT = 100;

static void fill_band(const Rect& band) {
    fill_rect(band.x, band.y, band.width, band.height, PANEL_FILL);
}

void clear_readouts() {
    fill_band(FRAMES_READOUT);
    fill_band(PULSE_READOUT);
}

uint32_t pulse_percent(uint32_t pulse) {
    return PERCENT * pulse / PULSE_PEAK;
}

// Draws the value's digits from (x, y) and returns how many there are.
static uint32_t draw_decimal(uint32_t x, uint32_t y, uint32_t value, Color c) {
    char digits[READOUT_DIGITS_MAX];
    char* end = digits + READOUT_DIGITS_MAX;
    const char* first = format_decimal(value, end);
    const uint32_t n = static_cast<uint32_t>(end - first);
    draw_text(x, y, Str{first, n}, c);
    return n;
}

void draw_frames_readout(uint32_t frame) {
    draw_decimal(FRAMES_VALUE_ORIGIN.x, FRAMES_VALUE_ORIGIN.y, frame, VALUE_TEXT);
}

void draw_pulse_readout(uint32_t pulse) {
    const Point o = PULSE_VALUE_ORIGIN;
    const uint32_t n = draw_decimal(o.x, o.y, pulse_percent(pulse), AMBER);
    draw_text(o.x + GLYPH_WIDTH * n, o.y, "%"_s, AMBER);
}
