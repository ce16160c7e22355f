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

struct SweepColumns {
    uint32_t lo, hi; // columns lo .. hi - 1; none when lo >= hi
};

// The columns the last draw blended, which the next one restores.
struct SweepKept {
    bool valid; // false until a whole strip has been restored
    SweepColumns drawn;
};

// The band's columns cut to the strip, computed without going below 0: the
// title's centre starts near its strip's left end.
inline SweepColumns sweep_columns(const SweepBand& band, uint32_t centre) {
    const Rect& s = band.strip;
    const uint32_t lo = centre < s.x + band.half_width ? s.x : centre - band.half_width;
    const uint32_t right = centre + band.half_width;
    return SweepColumns{lo, right < s.x + s.width ? right : s.x + s.width};
}

// The band's blend over the strip as it stands.
inline void blend_sweep_band(const SweepBand& band, uint32_t centre) {
    const Rect& s = band.strip;
    const SweepColumns cols = sweep_columns(band, centre);
    if (cols.lo >= cols.hi) return;
    uint32_t alphas[2 * SWEEP_HALF_WIDTH_MAX];
    for (uint32_t c = cols.lo; c < cols.hi; ++c)
        alphas[c - cols.lo] = sweep_alpha(band, c > centre ? c - centre : centre - c);
    // Row by row: every pixel is blended once, so the order does not matter.
    for (uint32_t y = s.y; y < s.y + s.height; ++y) {
        uint32_t* p = pixel_at(FRAMEBUFFER_BASE, 0, y);
        for (uint32_t c = cols.lo; c < cols.hi; ++c)
            p[c] = blend_value(p[c], band.color, alphas[c - cols.lo]);
    }
}

inline void draw_sweep_band(const SweepBand& band, uint32_t centre) {
    const Rect& s = band.strip;
    restore_rect(s.x, s.y, s.width, s.height);
    blend_sweep_band(band, centre);
}

// The band's blend over the strip as the backdrop holds it, whatever the
// screen shows there now: each pixel stored once, column by column (one
// alpha each) from the top. With RUNS, a pixel whose backdrop value equals
// the one above it takes the same result without a blend: the legend's
// boxes and gaps are flat down most columns.
template <bool RUNS>
inline void blend_sweep_over_backdrop(const SweepBand& band, uint32_t centre) {
    const Rect& s = band.strip;
    const SweepColumns cols = sweep_columns(band, centre);
    for (uint32_t c = cols.lo; c < cols.hi; ++c) {
        const Tint t = tint(band.color, sweep_alpha(band, c > centre ? c - centre : centre - c));
        const uint32_t* b = pixel_at(BACKDROP_BASE, c, s.y);
        uint32_t* p = pixel_at(FRAMEBUFFER_BASE, c, s.y);
        uint32_t last = *b, out = blend_tinted(last, t);
        *p = out;
#pragma GCC unroll 16
        for (uint32_t r = 1; r < s.height; ++r) {
            b += SCREEN_WIDTH;
            p += SCREEN_WIDTH;
            if (!RUNS || *b != last) {
                last = *b;
                out = blend_tinted(last, t);
            }
            *p = out;
        }
    }
}

// The strip as the backdrop holds it, storing only what differs: the kept
// band's columns that the new band does not cover go back to the backdrop
// (the caller restores anything else drawn over the strip since), and the
// new band is blended over the backdrop's own pixels.
template <bool RUNS>
inline void draw_sweep_band(const SweepBand& band, uint32_t centre, SweepKept& kept) {
    const Rect& s = band.strip;
    const SweepColumns now = sweep_columns(band, centre);
    if (!kept.valid) {
        restore_rect(s.x, s.y, s.width, s.height);
    } else {
        const SweepColumns was = kept.drawn;
        const uint32_t left_end = was.hi < now.lo ? was.hi : now.lo;
        const uint32_t right_start = was.lo > now.hi ? was.lo : now.hi;
        if (now.lo >= now.hi) {
            if (was.lo < was.hi) restore_rect(was.lo, s.y, was.hi - was.lo, s.height);
        } else {
            if (was.lo < left_end) restore_rect(was.lo, s.y, left_end - was.lo, s.height);
            if (right_start < was.hi)
                restore_rect(right_start, s.y, was.hi - right_start, s.height);
        }
    }
    blend_sweep_over_backdrop<RUNS>(band, centre);
    kept.valid = true;
    kept.drawn = now;
}
