// Small round dots by straight-line code from one pointer: a dot's square
// (side 2 r + 1) back from the backdrop from its top-left pixel (the
// particles' erase, the legend strip's restore of the squares the last
// frame's dots drew on it), and its footprint blended from its centre pixel
// (the particles and the comet).
#pragma once

#include <stdint.h>

#include "gfx/surface.h"

// The backdrop holds the pixel at the same offset from its base as the
// screen does from its own.
inline constexpr uintptr_t TO_BACKDROP = BACKDROP_BASE - FRAMEBUFFER_BASE;

// k pixels of one row back from the backdrop, two per 8-byte move and an odd
// last one alone, as restore_rect moves them. __builtin_memcpy claims no
// alignment.
template <uint32_t K>
inline void restore_run(uint32_t* p) {
    const uint32_t* b =
        reinterpret_cast<const uint32_t*>(reinterpret_cast<uintptr_t>(p) + TO_BACKDROP);
    if constexpr (K >= 2) __builtin_memcpy(p, b, sizeof(uint64_t));
    if constexpr (K >= 4) __builtin_memcpy(p + 2, b + 2, sizeof(uint64_t));
    if constexpr (K % 2 == 1) p[K - 1] = b[K - 1];
}

// The square of a dot of radius R (1 or 2), wholly on the screen, row by
// row from its top-left pixel.
template <int32_t R>
inline void restore_square(uint32_t* top_left) {
    static_assert(R == 1 || R == 2);
    constexpr uint32_t SIDE = 2 * R + 1;
    restore_run<SIDE>(top_left);
    restore_run<SIDE>(top_left + SCREEN_WIDTH);
    restore_run<SIDE>(top_left + 2 * SCREEN_WIDTH);
    if constexpr (R == 2) {
        restore_run<SIDE>(top_left + 3 * SCREEN_WIDTH);
        restore_run<SIDE>(top_left + 4 * SCREEN_WIDTH);
    }
}

// One footprint pixel at (dx, dy) from the centre.
inline void blend_at(uint32_t* centre, int32_t dx, int32_t dy, Tint t) {
    uint32_t* px = centre + dy * static_cast<int32_t>(SCREEN_WIDTH) + dx;
    *px = blend_tinted(*px, t);
}

// The plus dx^2 + dy^2 <= 1 and the 13 pixels of dx^2 + dy^2 <= 4, rows top
// to bottom, each left to right: the order a walk of the square keeps. Each
// ring takes its own tint: 0 the centre, 1 its four neighbours, 2 the rest.
// Always inlined: a call would pass the tints through memory.
[[gnu::always_inline]] inline void blend_plus(uint32_t* c, Tint t0, Tint t1) {
    blend_at(c, 0, -1, t1);
    blend_at(c, -1, 0, t1);
    blend_at(c, 0, 0, t0);
    blend_at(c, 1, 0, t1);
    blend_at(c, 0, 1, t1);
}

[[gnu::always_inline]] inline void blend_disc_2(uint32_t* c, Tint t0, Tint t1, Tint t2) {
    blend_at(c, 0, -2, t2);
    blend_at(c, -1, -1, t2);
    blend_at(c, 0, -1, t1);
    blend_at(c, 1, -1, t2);
    blend_at(c, -2, 0, t2);
    blend_at(c, -1, 0, t1);
    blend_at(c, 0, 0, t0);
    blend_at(c, 1, 0, t1);
    blend_at(c, 2, 0, t2);
    blend_at(c, -1, 1, t2);
    blend_at(c, 0, 1, t1);
    blend_at(c, 1, 1, t2);
    blend_at(c, 0, 2, t2);
}
