// The plain surface operations every reference form draws with, over the
// real surfaces: one byte at a time, the blend by its definition
// (blend_channel), text blended glyph pixel by glyph pixel. They share no
// drawing code with the kernel. With REF_WHOLE_PIXELS (the bench's fair
// peer) pixels are loaded and stored whole instead.
#pragma once

#include <stdint.h>

#include <string>

#include "gfx/font.h"
#include "gfx/surface.h"
#include "src/pvh/screen/layout.h"

namespace ref {

inline uint8_t* byte_at(uintptr_t base, int x, int y, int channel) {
    return reinterpret_cast<uint8_t*>(base + y * SCREEN_STRIDE + x * PIXEL_BYTES + channel);
}

#ifndef REF_WHOLE_PIXELS
inline void store(int x, int y, Color c) {
    const uint8_t bytes[PIXEL_BYTES] = {c.r, c.g, c.b, 255};
    for (int k = 0; k < int{PIXEL_BYTES}; ++k) *byte_at(FRAMEBUFFER_BASE, x, y, k) = bytes[k];
}

inline void blend(int x, int y, Color c, int a) {
    const uint8_t col[3] = {c.r, c.g, c.b};
    for (int k = 0; k < 3; ++k) {
        uint8_t* d = byte_at(FRAMEBUFFER_BASE, x, y, k);
        *d = blend_channel(*d, col[k], static_cast<uint32_t>(a));
    }
    *byte_at(FRAMEBUFFER_BASE, x, y, 3) = 255;
}

inline void restore(int x, int y, int w, int h) {
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c)
            for (int k = 0; k < int{PIXEL_BYTES}; ++k)
                *byte_at(FRAMEBUFFER_BASE, c, r, k) = *byte_at(BACKDROP_BASE, c, r, k);
}
#else
inline void store(int x, int y, Color c) {
    *pixel_at(FRAMEBUFFER_BASE, x, y) =
        uint32_t{c.r} | uint32_t{c.g} << 8 | uint32_t{c.b} << 16 | 0xFF000000u;
}

inline void blend(int x, int y, Color c, int a) {
    uint32_t* p = pixel_at(FRAMEBUFFER_BASE, x, y);
    const uint32_t d = *p, k = static_cast<uint32_t>(a);
    *p = uint32_t{blend_channel(d & 255, c.r, k)} |
         uint32_t{blend_channel(d >> 8 & 255, c.g, k)} << 8 |
         uint32_t{blend_channel(d >> 16 & 255, c.b, k)} << 16 | 0xFF000000u;
}

inline void restore(int x, int y, int w, int h) {
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c)
            *pixel_at(FRAMEBUFFER_BASE, c, r) = *pixel_at(BACKDROP_BASE, c, r);
}
#endif

// Columns at and past the screen's right edge are dropped, rows are not.
inline void fill(int x, int y, int w, int h, Color c) {
    for (int r = y; r < y + h; ++r)
        for (int col = x; col < x + w && col < int{SCREEN_WIDTH}; ++col) store(col, r, c);
}

inline void fill(const Rect& r, Color c) {
    fill(r.x, r.y, r.width, r.height, c);
}

// Code points of a UTF-8 text, decoded by the lead byte.
inline std::u32string code_points(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned lead = static_cast<unsigned char>(s[i]);
        const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? lead : lead & (0x7F >> n);
        for (size_t j = 1; j < n; ++j) cp = cp << 6 | (static_cast<unsigned char>(s[i + j]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

// One cell per code point; coverage 0 and columns past the right edge skipped.
inline void text(int x, int y, const std::string& s, Color c) {
    int pen = x;
    for (char32_t cp : code_points(s)) {
        if (cp > 0x20 && cp <= 0x7E) {
            const Glyph& g = *FONT[cp - 0x20];
            for (int r = 0; r < int{GLYPH_HEIGHT}; ++r)
                for (uint32_t j = 0; j < g.rows[r].len; ++j) {
                    const int a = g.rows[r].coverage[j];
                    if (a != 0 && pen + static_cast<int>(j) < int{SCREEN_WIDTH})
                        blend(pen + static_cast<int>(j), y + r, c, a);
                }
        }
        pen += GLYPH_WIDTH;
    }
}

inline void text(Point at, const std::string& s, Color c) {
    text(at.x, at.y, s, c);
}

} // namespace ref
