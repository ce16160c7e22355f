// The static parts of the telemetry panel: frame, labels, the fixed energy
// value and the empty trace strip. The animation fills in the rest.
#include "gfx/text.h"
#include "src/pvh/screen/screen.h"

namespace {

constexpr Str TITLE = "TELEMETRY"_s;
constexpr Str FRAMES_LABEL = "frames"_s;
constexpr Str PULSE_LABEL = "pulse"_s;
constexpr Str ENERGY_LABEL = "J / op"_s;
constexpr Str ENERGY_VALUE = "1uJ..5mJ"_s;
constexpr Str TRACE_LABEL = "pulse trace"_s;

void fill(const Rect& r, Color c) {
    fill_rect(r.x, r.y, r.width, r.height, c);
}

void text(Point at, Str s, Color c) {
    draw_text(at.x, at.y, s, c);
}

// The fill covers the whole panel, so the border lines must follow it.
void draw_frame() {
    fill(PANEL, PANEL_FILL);
    fill({PANEL.x, PANEL.y, PANEL.width, PANEL_LINE}, PANEL_BORDER);
    // The last row still inside the panel: 196 + 150 - 1 = 345.
    fill({PANEL.x, PANEL.y + PANEL.height - PANEL_LINE, PANEL.width, PANEL_LINE}, PANEL_BORDER);
    fill({PANEL.x, PANEL.y, PANEL_LINE, PANEL.height}, PANEL_BORDER);
    fill({PANEL.x + PANEL.width - PANEL_LINE, PANEL.y, PANEL_LINE, PANEL.height}, PANEL_BORDER);
}

void draw_texts() {
    text(PANEL_TITLE_ORIGIN, TITLE, PANEL_TITLE_TEXT);
    text(FRAMES_LABEL_ORIGIN, FRAMES_LABEL, PANEL_LABEL_TEXT);
    text(PULSE_LABEL_ORIGIN, PULSE_LABEL, PANEL_LABEL_TEXT);
    text(ENERGY_LABEL_ORIGIN, ENERGY_LABEL, PANEL_LABEL_TEXT);
    text(ENERGY_VALUE_ORIGIN, ENERGY_VALUE, VALUE_TEXT);
    text(TRACE_LABEL_ORIGIN, TRACE_LABEL, PANEL_LABEL_TEXT);
}

// Nested fills, largest first: the frame stays visible as a one-pixel border around the 232 x 26
// interior, whose last row, 333, then takes the baseline.
void draw_trace_strip() {
    fill(TRACE_FRAME, PANEL_BORDER);
    fill(TRACE_INTERIOR, TRACE_INTERIOR_FILL);
    fill(TRACE_BASELINE, TRACE_BASELINE_FILL);
}

} // namespace

void draw_telemetry_panel() {
    // The panel's fill would erase anything drawn earlier. The trace label's cell ends on row 307,
    // where the trace frame begins, so the strip comes last and keeps its top line whole.
    draw_frame();
    draw_texts();
    draw_trace_strip();
}
