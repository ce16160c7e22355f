// A particle dot's square (side 2 r + 1) back from the backdrop by
// straight-line code from its top-left pixel: the particles' erase and the
// legend strip's restore of the squares the last frame's dots drew on it.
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
