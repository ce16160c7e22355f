// Where everything stands on the finished boot screen. The animation restores
// and repaints exactly these regions, so both sides take them from here.
#pragma once

#include <stdint.h>

#include "gfx/surface.h"
#include "src/pvh/screen/palette.h"

struct Point {
    uint32_t x, y;
};

struct Rect {
    uint32_t x, y, width, height; // columns x .. x + width - 1, rows y .. y + height - 1
};

// Centre of the animated core, the background glow and the star-free box.
inline constexpr Point CORE_CENTER = {190, 258};
// No stars here: exactly the box the core repaint scans every frame.
inline constexpr Rect CORE_BOX = {115, 183, 150, 150};

// Header.
inline constexpr Rect EMBLEM_BOX = {16, 12, 58, 58};
inline constexpr Point TITLE_ORIGIN = {88, 18};   // "Quorvel"
inline constexpr Point TAGLINE_ORIGIN = {88, 42}; // "bare metal, in your browser"
inline constexpr Point STATUS_ORIGIN = {470, 13}; // "LIVE  x86-64"

// Telemetry panel.
inline constexpr Rect PANEL = {360, 196, 264, 150};
inline constexpr Rect TRACE_FRAME = {375, 307, 234, 28};
inline constexpr Rect TRACE_INTERIOR = {376, 308, 232, 26};
inline constexpr Rect TRACE_BASELINE = {376, 333, 232, 1};
inline constexpr Point FRAMES_VALUE_ORIGIN = {488, 232};
inline constexpr Point PULSE_VALUE_ORIGIN = {488, 252};
inline constexpr Rect FRAMES_READOUT = {488, 232, 124, 16};
inline constexpr Rect PULSE_READOUT = {488, 252, 124, 16};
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

// Regions the animation restores from the backdrop every frame.
inline constexpr Rect LEGEND_STRIP = {29, 372, 582, 16};
inline constexpr Rect TITLE_STRIP = {86, 16, 92, 22};
inline constexpr Rect LIVE_DOT_BOX = {455, 16, 9, 9};
inline constexpr Point LIVE_DOT_CENTER = {459, 20};
inline constexpr Rect CURSOR_BOX = {96, 166, 9, 14};
inline constexpr Rect CURSOR = {96, 166, 8, 13};
