// The background field written the plain way, one pixel at a time straight
// from its definition: plain divisions, nothing cached. The kernel's row-
// cached, incremental form must match it on every pixel.
#pragma once

#include <algorithm>
#include <cstdint>

#include "gfx/surface.h"

namespace reference {

// with_glow = false leaves out the core's glow (to see what it adds).
inline Color background_color(uint32_t x, uint32_t y, bool with_glow = true) {
    const int64_t t = 255 * int64_t{y} / 399;
    int64_t r = 6 + 22 * t / 255, g = 6 + 12 * t / 255, b = 9 + 58 * t / 255;
    if (x % 40 == 0 || y % 40 == 0) r += 4, g += 7, b += 12;
    const int64_t gx = int64_t{x} - 190, gy = int64_t{y} - 258;
    const int64_t d2 = gx * gx + gy * gy;
    if (with_glow && d2 < 80000) {
        const int64_t level = (80000 - d2) / 1300;
        r += 30 * level / 61, g += 16 * level / 61, b += 52 * level / 61;
    }
    if (y % 2 == 0) r = 88 * r / 100, g = 88 * g / 100, b = 88 * b / 100;
    const int64_t vx = int64_t{x} - 320, vy = int64_t{y} - 200;
    const int64_t v = std::min<int64_t>(46, (vx * vx + vy * vy) / 4200);
    r = std::min<int64_t>(255, r * (256 - v) / 256);
    g = std::min<int64_t>(255, g * (256 - v) / 256);
    b = std::min<int64_t>(255, b * (256 - v) / 256);
    return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

} // namespace reference
