// Text drawing in the built-in font: one 7-pixel cell per code point.
#pragma once

#include <stdint.h>

#include "gfx/font.h"
#include "gfx/str.h"
#include "gfx/surface.h"

// Blends one glyph with its top-left at (x, y): coverage 0 is skipped,
// columns beyond 639 are dropped, and so are glyph rows beyond last_row.
void blend_glyph(uint32_t x, uint32_t y, const Glyph& glyph, Color c,
                 uint32_t last_row = UINT32_MAX);

// Blends the text on one line from (x, y); the caller keeps y <= 384.
void draw_text(uint32_t x, uint32_t y, Str text, Color c);

// Number of code points (not bytes), as the decoder splits the text.
uint32_t count_code_points(Str text);
