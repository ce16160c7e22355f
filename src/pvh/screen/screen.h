// The layers of the boot console screen, drawn once, bottom to top, into the
// visible surface; the finished screen becomes the animation's backdrop.
#pragma once

#include <stdint.h>

#include "gfx/str.h"
#include "gfx/surface.h"
#include "src/pvh/screen/layout.h"
#include "src/pvh/screen/ramp.h"
#include "src/pvh/screen/stars.h"

// Blends one star (and a big star's right and lower halo) at (x, y).
void draw_star(uint32_t x, uint32_t y, uint32_t kind_state);
void draw_star_field();

// Emblem: ramp-coloured rounded outline, four bars, an amber drop.
// Row r and column c (0..57) of the emblem box lie on the outline.
bool emblem_outline_at(uint32_t r, uint32_t c);
void draw_emblem();

void draw_header_text();
void draw_telemetry_panel();

// Level legend: L0..L6; L0, L3 and L6 are the emblem ramp's stops.
extern const Color LEVEL_COLORS[LEVEL_COUNT];
extern const Str LEVEL_LABELS[LEVEL_COUNT];
// Left edge that centres the text on the screen by its code points, rounded
// to the left; 0 when it is as wide as the screen or wider.
uint32_t caption_x(Str text);
void draw_level_legend();

void draw_corner_brackets();

// Draws like draw_text, also drops glyph rows below the screen, and makes one
// busy_delay after every code point, drawn or not.
void type_text(uint32_t x, uint32_t y, Str text, Color c);
void type_boot_log();

// Everything before the typed log: background to corner brackets.
void draw_static_layers();
// The finished boot screen, typed log included, copied to the backdrop.
void draw_boot_screen();
