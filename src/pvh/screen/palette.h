// Every colour of the look, each named once: the boot screen, the animation,
// the tests and the tools take them from here. A colour that two elements
// share has one name, so that they change together.
#pragma once

#include "gfx/surface.h"

// The background field: the gradient's top and what it adds by the bottom
// row, the grid's lift and the core glow's lift at its full level.
inline constexpr Color FIELD_TOP = {6, 6, 9};
inline constexpr Color FIELD_SPAN = {22, 12, 58};
inline constexpr Color GRID_LIFT = {4, 7, 12};
inline constexpr Color GLOW_FULL = {30, 16, 52};

inline constexpr Color STAR_CORE = {200, 212, 240};
inline constexpr Color STAR_HALO = {170, 185, 220};

// The ramp of the emblem and the legend, cyan through indigo to violet; the
// pulse trace's short bars start from its cyan.
inline constexpr Color RAMP_CYAN = {56, 225, 214};
inline constexpr Color RAMP_INDIGO = {99, 102, 241};
inline constexpr Color RAMP_VIOLET = {168, 85, 247};
// The emblem's drop and the pulse read-out.
inline constexpr Color AMBER = {245, 185, 66};

inline constexpr Color TITLE_TEXT = {236, 238, 248};
// The tagline and the boot log's lines.
inline constexpr Color SOFT_TEXT = {150, 160, 200};
inline constexpr Color STATUS_TEXT = {104, 168, 188};

inline constexpr Color PANEL_FILL = {16, 16, 30};
inline constexpr Color PANEL_BORDER = {60, 64, 96};
inline constexpr Color PANEL_TITLE_TEXT = {205, 214, 240};
inline constexpr Color PANEL_LABEL_TEXT = {120, 130, 165};
// The panel's values and the boot log's result line.
inline constexpr Color VALUE_TEXT = {120, 220, 220};
inline constexpr Color TRACE_INTERIOR_FILL = {14, 16, 28};
inline constexpr Color TRACE_BASELINE_FILL = {38, 44, 66};

// The levels between the ramp's stops.
inline constexpr Color LEVEL_1 = {79, 214, 201};
inline constexpr Color LEVEL_2 = {91, 184, 230};
inline constexpr Color LEVEL_4 = {139, 108, 240};
inline constexpr Color LEVEL_5 = {157, 92, 242};
inline constexpr Color LEVEL_LABEL_TEXT = {10, 12, 20};
inline constexpr Color CAPTION_TEXT = {120, 130, 160};

inline constexpr Color BRACKET = {96, 200, 214};
inline constexpr Color PROMPT_TEXT = {120, 200, 165};

// The animation.
inline constexpr Color CORE_HALO = {70, 36, 130};
inline constexpr Color CORE_AMBER = {255, 190, 70};
inline constexpr Color CORE_HOT = {255, 246, 216};
inline constexpr Color CORE_RING = {70, 110, 96};
inline constexpr Color COMET_HEAD = {220, 248, 255};
inline constexpr Color COMET_TAIL = {110, 210, 235};
inline constexpr Color LEGEND_HIGHLIGHT = {255, 255, 255};
inline constexpr Color TITLE_HIGHLIGHT = {255, 226, 150};
inline constexpr Color LIVE_DOT = {90, 230, 140};
inline constexpr Color CURSOR_FILL = {120, 205, 165};
// Amber, cyan and violet, by a particle's color_class.
inline constexpr Color PARTICLE_AMBER = {245, 200, 90};
inline constexpr Color PARTICLE_CYAN = {80, 235, 224};
inline constexpr Color PARTICLE_VIOLET = {178, 120, 250};
inline constexpr Color SCAN_BAND = {120, 212, 236};
