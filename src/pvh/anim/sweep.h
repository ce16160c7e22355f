// The soft band both highlight sweeps draw: restore the strip, then blend
// columns centre - h .. centre + h - 1 toward the highlight, strongest at the
// centre and fading linearly to alpha 0 at distance h.
#pragma once

#include <stdint.h>

#include "gfx/surface.h"
#include "src/pvh/screen/layout.h"

struct SweepBand {
    Rect strip;
    uint32_t half_width; // h
    uint32_t peak_alpha;
    Color color;
};

inline constexpr uint32_t SWEEP_HALF_WIDTH_MAX = 20;

// alpha(d) = floor(peak (h - d) / h), the same as floor((peak h - peak d) / h).
inline uint32_t sweep_alpha(const SweepBand& band, uint32_t d) {
    return band.peak_alpha * (band.half_width - d) / band.half_width;
}

inline void draw_sweep_band(const SweepBand& band, uint32_t centre) {
    const Rect& s = band.strip;
    restore_rect(s.x, s.y, s.width, s.height);
    // Computed without going below 0: the title's centre starts near its strip.
    const uint32_t lo = centre < s.x + band.half_width ? s.x : centre - band.half_width;
    const uint32_t right = centre + band.half_width;
    const uint32_t hi = right < s.x + s.width ? right : s.x + s.width;
    if (lo >= hi) return;
    uint32_t alphas[2 * SWEEP_HALF_WIDTH_MAX];
    for (uint32_t c = lo; c < hi; ++c)
        alphas[c - lo] = sweep_alpha(band, c > centre ? c - centre : centre - c);
    // Row by row: every pixel is blended once, so the order does not matter.
    for (uint32_t y = s.y; y < s.y + s.height; ++y) {
        uint32_t* p = pixel_at(FRAMEBUFFER_BASE, 0, y);
        for (uint32_t c = lo; c < hi; ++c) p[c] = blend_value(p[c], band.color, alphas[c - lo]);
    }
}
