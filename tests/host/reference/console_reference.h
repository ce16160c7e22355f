// The framebuffer console written straight from its rules, over a byte copy
// of the buffer, with 128-bit arithmetic so that no sum or product of the
// geometry can wrap. The optimised console must match it byte for byte.
#pragma once

#include <stdint.h>

#include <vector>

#include "gfx/font.h"
#include "gfx/str.h"
#include "gfx/utf8.h"
#include "src/console.h"

namespace reference {

using u128 = unsigned __int128;

// Any value from 2^64 up lies beyond every buffer; products and sums of such
// values stay pinned here instead of wrapping the 128 bits.
inline constexpr u128 BEYOND = u128{1} << 100;
inline u128 mul(u128 a, u128 b) {
    if (a == 0 || b == 0) return 0;
    return a >> 64 || b >> 64 ? BEYOND : a * b;
}
inline u128 add(u128 a, u128 b) {
    return a >> 64 || b >> 64 ? BEYOND : a + b;
}

struct Console {
    u128 buffer_len, width, height, stride, bpp, advance, x, y;
    std::vector<uint8_t>& bytes;

    Console(const FbConsole& c, std::vector<uint8_t>& image)
        : buffer_len(c.buffer_len), width(c.width), height(c.height), stride(c.stride),
          bpp(c.bytes_per_pixel), advance(c.glyph_advance), x(c.cursor_x), y(c.cursor_y),
          bytes(image) {}

    void new_line() {
        x = 4;
        if (y + 34 <= height) {
            y += 18;
            return;
        }
        const u128 pitch = mul(stride, bpp);
        const u128 limit = buffer_len < mul(pitch, height) ? buffer_len : mul(pitch, height);
        if (limit > mul(24, pitch))
            for (u128 o = mul(24, pitch); o < limit; ++o) bytes[static_cast<size_t>(o)] = 0;
        y = 24;
    }

    void cell(uint32_t cp) {
        const Glyph* g = glyph_for(cp);
        if (!g) g = glyph_for('?');
        const u128 n = bpp < 3 ? bpp : 3;
        if (!g || bpp == 0) return;
        for (uint32_t r = 0; r < GLYPH_HEIGHT; ++r)
            for (uint32_t j = 0; j < g->rows[r].len; ++j) {
                const u128 o = mul(add(add(mul(add(y, r), stride), x), j), bpp);
                if (o + n > buffer_len) continue;
                for (u128 k = 0; k < n; ++k)
                    bytes[static_cast<size_t>(o + k)] = g->rows[r].coverage[j];
            }
    }

    void write_str(Str text) {
        for (uint32_t pos = 0; pos < text.len;) {
            const Decoded d = utf8_decode(text, pos);
            pos += d.size;
            if (d.code_point == '\n') {
                new_line();
            } else if (d.code_point != '\r') {
                if (add(x, advance) > width) new_line();
                cell(d.code_point);
                x = add(x, advance);
            }
        }
    }
};

} // namespace reference
