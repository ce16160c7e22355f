#include "bench/store_counts.h"

#include "gfx/font.h"
#include "gfx/surface.h"
#include "gfx/utf8.h"

static uint32_t glyph_stores(uint32_t pen, const Glyph& g) {
    uint32_t n = 0;
    for (const GlyphRow& row : g.rows)
        for (uint32_t j = 0; j < row.len; ++j) n += row.coverage[j] != 0 && pen + j < SCREEN_WIDTH;
    return n;
}

uint32_t text_stores(uint32_t x, Str text) {
    uint32_t n = 0;
    for (uint32_t pos = 0, pen = x; pos < text.len; pen += GLYPH_WIDTH) {
        const Decoded d = utf8_decode(text, pos);
        pos += d.size;
        const Glyph* g = d.code_point == ' ' ? nullptr : glyph_for(d.code_point);
        if (g) n += glyph_stores(pen, *g);
    }
    return n;
}
