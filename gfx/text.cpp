#include "gfx/text.h"

#include "gfx/utf8.h"

const Glyph* glyph_for(uint32_t code_point) {
    const uint32_t i = code_point - FONT_FIRST; // below 0x20 wraps to a large index
    return i < FONT_GLYPHS ? FONT[i] : nullptr;
}

void blend_glyph(uint32_t x, uint32_t y, const Glyph& glyph, Color c, uint32_t last_row) {
    // Compared as distances from the cell's corner, so that a corner near the
    // top of the 32-bit range cannot wrap its rows or columns back on screen.
    if (x >= SCREEN_WIDTH || y > last_row) return;
    for (uint32_t r = 0; r < GLYPH_HEIGHT; ++r) {
        const GlyphRow& row = glyph.rows[r];
        if (row.len == 0 || r > last_row - y) continue;
        for (uint32_t j = 0; j < row.len; ++j) {
            const uint8_t a = row.coverage[j];
            if (a == 0 || j >= SCREEN_WIDTH - x) continue;
            blend_coverage(x + j, y + r, c, a);
        }
    }
}

void draw_text(uint32_t x, uint32_t y, Str text, Color c) {
    uint32_t pen = x;
    for (uint32_t pos = 0; pos < text.len; pen += GLYPH_WIDTH) {
        // Every later cell lies wholly beyond column 639: nothing more can show,
        // and stopping here keeps the pen from ever wrapping.
        if (pen >= SCREEN_WIDTH) break;
        const Decoded d = utf8_decode(text, pos);
        pos += d.size;
        if (d.code_point == ' ') continue;
        if (const Glyph* g = glyph_for(d.code_point)) blend_glyph(pen, y, *g, c);
    }
}

uint32_t count_code_points(Str text) {
    uint32_t n = 0;
    for (uint32_t pos = 0; pos < text.len; ++n) pos += utf8_decode(text, pos).size;
    return n;
}
