// Where everything stands on the finished boot screen. The animation restores
// and repaints exactly these regions, so both sides take them from here.
#pragma once

#include <stdint.h>

#include "gfx/font.h"
#include "gfx/surface.h"
#include "src/pvh/screen/palette.h"

struct Point {
    uint32_t x, y;
};

struct Rect {
    uint32_t x, y, width, height; // columns x .. x + width - 1, rows y .. y + height - 1
};

// One past the last column and row.
constexpr uint32_t right_end(const Rect& r) {
    return r.x + r.width;
}
constexpr uint32_t bottom_end(const Rect& r) {
    return r.y + r.height;
}

// The rectangle `by` pixels in from every side.
constexpr Rect inset(const Rect& r, uint32_t by) {
    return {r.x + by, r.y + by, r.width - 2 * by, r.height - 2 * by};
}

// The square of odd side `side` centred on `c`.
constexpr Rect centred_square(Point c, uint32_t side) {
    return {c.x - side / 2, c.y - side / 2, side, side};
}

// The last `rows` rows of r.
constexpr Rect bottom_rows(const Rect& r, uint32_t rows) {
    return {r.x, bottom_end(r) - rows, r.width, rows};
}

// Centre of the animated core, the background glow and the star-free box.
inline constexpr Point CORE_CENTER = {190, 258};
// No stars here: exactly the box the core repaint scans every frame.
inline constexpr uint32_t CORE_BOX_SIDE = 150;
inline constexpr Rect CORE_BOX = {CORE_CENTER.x - CORE_BOX_SIDE / 2,
                                  CORE_CENTER.y - CORE_BOX_SIDE / 2, CORE_BOX_SIDE, CORE_BOX_SIDE};

// Header.
inline constexpr Rect EMBLEM_BOX = {16, 12, 58, 58};
inline constexpr Point TITLE_ORIGIN = {88, 18};   // "Quorvel"
inline constexpr Point TAGLINE_ORIGIN = {88, 42}; // "bare metal, in your browser"
inline constexpr Point STATUS_ORIGIN = {470, 13}; // "LIVE  x86-64"

// Telemetry panel.
inline constexpr Rect PANEL = {360, 196, 264, 150};
inline constexpr uint32_t PANEL_LINE = 1; // the panel's and the trace frame's border lines
inline constexpr Rect TRACE_FRAME = {375, 307, 234, 28};
inline constexpr Rect TRACE_INTERIOR = inset(TRACE_FRAME, PANEL_LINE);
inline constexpr Rect TRACE_BASELINE = bottom_rows(TRACE_INTERIOR, 1);
inline constexpr Point FRAMES_VALUE_ORIGIN = {488, 232};
inline constexpr Point PULSE_VALUE_ORIGIN = {488, 252};
// The bands the read-outs refill every frame: one text row from the value's
// origin, READOUT_WIDTH wide.
inline constexpr uint32_t READOUT_WIDTH = 124;
inline constexpr Rect FRAMES_READOUT = {FRAMES_VALUE_ORIGIN.x, FRAMES_VALUE_ORIGIN.y, READOUT_WIDTH,
                                        GLYPH_HEIGHT};
inline constexpr Rect PULSE_READOUT = {PULSE_VALUE_ORIGIN.x, PULSE_VALUE_ORIGIN.y, READOUT_WIDTH,
                                       GLYPH_HEIGHT};
inline constexpr Point PANEL_TITLE_ORIGIN = {374, 206};  // "TELEMETRY"
inline constexpr Point FRAMES_LABEL_ORIGIN = {376, 232}; // "frames"
inline constexpr Point PULSE_LABEL_ORIGIN = {376, 252};  // "pulse"
inline constexpr Point ENERGY_LABEL_ORIGIN = {376, 272}; // "J / op"
inline constexpr Point ENERGY_VALUE_ORIGIN = {488, 272}; // "1uJ..5mJ", the read-out column
inline constexpr Point TRACE_LABEL_ORIGIN = {376, 292};  // "pulse trace"

// Level legend.
inline constexpr uint32_t LEVEL_COUNT = 7;
inline constexpr uint32_t LEVEL_BOX_X = 29;
inline constexpr uint32_t LEVEL_BOX_Y = 372;
inline constexpr uint32_t LEVEL_BOX_WIDTH = 78;
inline constexpr uint32_t LEVEL_BOX_HEIGHT = 16;
inline constexpr uint32_t LEVEL_BOX_PITCH = 84;
inline constexpr uint32_t LEVEL_LABEL_INSET = 6; // label x from the box's left edge
inline constexpr uint32_t CAPTION_Y = 356;

// Corner brackets: an L of two strokes in each screen corner.
inline constexpr uint32_t BRACKET_INSET = 9;     // from the screen edges
inline constexpr uint32_t BRACKET_LENGTH = 26;   // of each stroke
inline constexpr uint32_t BRACKET_THICKNESS = 2; // of each stroke

// Boot log and prompt.
inline constexpr uint32_t BOOT_LOG_X = 20;
inline constexpr uint32_t BOOT_LOG_Y = 88;
inline constexpr uint32_t BOOT_LOG_LINE_PITCH = 20;
inline constexpr uint32_t BOOT_LOG_LINES = 4;
inline constexpr Point PROMPT_ORIGIN = {20, 166};

// Regions the animation restores from the backdrop every frame. The legend's
// strip runs from the first level box to the last one's right edge.
inline constexpr Rect LEGEND_STRIP = {LEVEL_BOX_X, LEVEL_BOX_Y,
                                      LEVEL_BOX_PITCH*(LEVEL_COUNT - 1) + LEVEL_BOX_WIDTH,
                                      LEVEL_BOX_HEIGHT};
inline constexpr Rect TITLE_STRIP = {86, 16, 92, 22};
inline constexpr Point LIVE_DOT_CENTER = {459, 20};
inline constexpr uint32_t LIVE_DOT_SIDE = 9;
inline constexpr Rect LIVE_DOT_BOX = centred_square(LIVE_DOT_CENTER, LIVE_DOT_SIDE);
inline constexpr Rect CURSOR = {96, 166, 8, 13};
// The cursor's restore box: the block and one column and row beyond it.
inline constexpr Rect CURSOR_BOX = {CURSOR.x, CURSOR.y, CURSOR.width + 1, CURSOR.height + 1};
