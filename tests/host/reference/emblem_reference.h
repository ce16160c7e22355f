// The emblem written the plain way, straight from its definition: the colour
// it puts at a pixel of its box, or nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "gfx/surface.h"
#include "src/pvh/screen/ramp.h"

namespace reference {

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
