// The star field's definition: a seeded 32-bit LCG, so the same sky appears
// on every boot. Each draw takes a position from the generator's next word;
// outside CORE_BOX a second word gives the kind and the brightness.
#pragma once

#include <stdint.h>

#include "src/pvh/screen/layout.h"

inline constexpr uint32_t STAR_SEED = 0x12345678;
inline constexpr uint32_t STAR_DRAWS = 64; // whether or not a draw yields a star

// Numerical Recipes' LCG constants: full period modulo 2^32.
inline constexpr uint32_t LCG_MULTIPLIER = 1664525;
inline constexpr uint32_t LCG_INCREMENT = 1013904223;

inline constexpr uint32_t STAR_X_SHIFT = 9; // position bits of the first word
inline constexpr uint32_t STAR_Y_SHIFT = 19;
inline constexpr uint32_t STAR_KIND_SHIFT = 28;     // top nibble of the second word: 0..15
inline constexpr uint32_t STAR_BIG_KIND_PERIOD = 6; // kinds 0, 6 and 12 are big stars
inline constexpr uint32_t STAR_BRIGHTNESS_SHIFT = 3;
inline constexpr uint32_t STAR_BRIGHTNESS_LEVELS = 52;

inline constexpr uint32_t BIG_STAR_COVERAGE = 80;   // plus the brightness
inline constexpr uint32_t SMALL_STAR_COVERAGE = 28; // plus the brightness
inline constexpr uint32_t STAR_HALO_DIVISOR = 3;    // a big star's halo: a third of its coverage

constexpr uint32_t lcg_step(uint32_t state) {
    return state * LCG_MULTIPLIER + LCG_INCREMENT;
}

constexpr bool in_rect(const Rect& r, uint32_t x, uint32_t y) {
    return x >= r.x && x < right_end(r) && y >= r.y && y < bottom_end(r);
}

// One draw of the star field. kind_state is the generator's second word of
// the draw (kind and brightness); it is only drawn when `drawn`.
struct StarDraw {
    uint32_t x, y;
    bool drawn; // false inside CORE_BOX: the generator then moved on only once
    uint32_t kind_state;
};

// Advances state past one draw and says what it yields.
constexpr StarDraw next_star_draw(uint32_t& state) {
    state = lcg_step(state);
    StarDraw d = {(state >> STAR_X_SHIFT) % SCREEN_WIDTH, (state >> STAR_Y_SHIFT) % SCREEN_HEIGHT,
                  false, 0};
    if (in_rect(CORE_BOX, d.x, d.y)) return d;
    state = lcg_step(state);
    d.drawn = true;
    d.kind_state = state;
    return d;
}

constexpr bool is_big_star(uint32_t kind_state) {
    return (kind_state >> STAR_KIND_SHIFT) % STAR_BIG_KIND_PERIOD == 0;
}

// The coverage of the star's own pixel, in STAR_CORE.
constexpr uint32_t star_coverage(uint32_t kind_state) {
    const uint32_t b = (kind_state >> STAR_BRIGHTNESS_SHIFT) % STAR_BRIGHTNESS_LEVELS;
    return (is_big_star(kind_state) ? BIG_STAR_COVERAGE : SMALL_STAR_COVERAGE) + b;
}

// A big star's right and lower neighbours, in STAR_HALO.
constexpr uint32_t star_halo_coverage(uint32_t kind_state) {
    return star_coverage(kind_state) / STAR_HALO_DIVISOR;
}
