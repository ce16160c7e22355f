// The emblem written the plain way, straight from its definition: the colour
// it puts at a pixel of its box, or nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "gfx/surface.h"
#include "src/pvh/screen/palette.h"

namespace reference {

inline Color emblem_ramp(uint32_t t) {
    const int a[3] = {RAMP_CYAN.r, RAMP_CYAN.g, RAMP_CYAN.b};
    const int b[3] = {RAMP_INDIGO.r, RAMP_INDIGO.g, RAMP_INDIGO.b};
    const int c[3] = {RAMP_VIOLET.r, RAMP_VIOLET.g, RAMP_VIOLET.b};
    const int* from = t < 128 ? a : b;
    const int* to = t < 128 ? b : c;
    const int s = t < 128 ? 2 * int(t) : 2 * int(t) - 256;
    int out[3];
    for (int k = 0; k < 3; ++k) {
        const int step = (to[k] > from[k] ? to[k] - from[k] : from[k] - to[k]) * s / 255;
        out[k] = to[k] > from[k] ? from[k] + step : from[k] - step;
    }
    return {uint8_t(out[0]), uint8_t(out[1]), uint8_t(out[2])};
}

// What the emblem leaves at screen pixel (x, y), if anything.
inline std::optional<Color> emblem_pixel(uint32_t x, uint32_t y) {
    static const uint32_t drop[8][2] = {{44, 44}, {43, 44}, {43, 45}, {42, 45},
                                        {42, 45}, {43, 45}, {43, 44}, {44, 44}};
    if (y >= 54 && y <= 61 && x >= drop[y - 54][0] && x <= drop[y - 54][1]) return AMBER;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t width = 36 - 7 * i, left = 16 + (58 - width) / 2, top = 24 + 8 * i;
        if (y >= top && y < top + 3 && x >= left && x < left + width)
            return emblem_ramp(10 + 80 * i);
    }
    if (x < 16 || x > 73 || y < 12 || y > 69) return std::nullopt;
    const int r = int(y) - 12, c = int(x) - 16;
    auto e = [](int i) { return i < 9 ? 9 - i : i > 48 ? i - 48 : 0; };
    const bool inner = r >= 2 && r <= 55 && c >= 2 && c <= 55;
    if (e(r) * e(r) + e(c) * e(c) <= 81 && !inner) return emblem_ramp(255 * uint32_t(r) / 58);
    return std::nullopt;
}

} // namespace reference
