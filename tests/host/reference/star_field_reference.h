// The star field written the plain way, straight from its definition, over a
// copy of the screen held in a vector (pixels R | G << 8 | B << 16 | A << 24).
#pragma once

#include <cstdint>
#include <vector>

#include "src/pvh/screen/palette.h"

namespace reference {

inline void blend(std::vector<uint32_t>& screen, uint32_t x, uint32_t y, const uint8_t c[3],
                  uint32_t a) {
    uint32_t& p = screen[y * 640 + x];
    uint32_t out = 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
        const uint32_t d = p >> (8 * k) & 0xFF;
        out |= uint32_t{blend_channel(d, c[k], a)} << (8 * k);
    }
    p = out;
}

inline void star_field(std::vector<uint32_t>& screen) {
    const uint8_t core[3] = {STAR_CORE.r, STAR_CORE.g, STAR_CORE.b};
    const uint8_t halo[3] = {STAR_HALO.r, STAR_HALO.g, STAR_HALO.b};
    uint32_t s = 0x12345678;
    for (int draw = 0; draw < 64; ++draw) {
        s = s * 1664525u + 1013904223u;
        const uint32_t x = (s >> 9) % 640, y = (s >> 19) % 400;
        if (x >= 115 && x <= 264 && y >= 183 && y <= 332) continue;
        s = s * 1664525u + 1013904223u;
        const uint32_t k = s >> 28, b = (s >> 3) % 52;
        if (k % 6 != 0) {
            blend(screen, x, y, core, 28 + b);
            continue;
        }
        blend(screen, x, y, core, 80 + b);
        if (x <= 638) blend(screen, x + 1, y, halo, (80 + b) / 3);
        if (y <= 398) blend(screen, x, y + 1, halo, (80 + b) / 3);
    }
}

} // namespace reference
