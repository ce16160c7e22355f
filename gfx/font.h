// The built-in anti-aliased 7 x 16 font: 95 glyphs, code points 0x20..0x7E.
#pragma once

#include <stdint.h>

inline constexpr uint32_t GLYPH_WIDTH = 7;   // pen advance and cell width
inline constexpr uint32_t GLYPH_HEIGHT = 16; // rows per cell
inline constexpr uint32_t FONT_FIRST = 0x20; // space
inline constexpr uint32_t FONT_GLYPHS = 95;  // 0x20..0x7E

// A row view: coverage bytes left to right, shared between glyphs; length 0
// is a blank row.
struct GlyphRow {
    const uint8_t* coverage;
    uint32_t len;
};

struct Glyph {
    GlyphRow rows[GLYPH_HEIGHT];
};

// Indexed by code point - 0x20 (generated table, gfx/font_data.cpp).
extern const Glyph* const FONT[FONT_GLYPHS];

// The glyph of a code point, or nullptr when it has none.
const Glyph* glyph_for(uint32_t code_point);
