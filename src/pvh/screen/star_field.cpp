// A fixed sprinkle of faint stars, blended over the background field.
#include "src/pvh/screen/screen.h"

namespace {

// Numerical Recipes' LCG constants: full period modulo 2^32.
constexpr uint32_t LCG_MULTIPLIER = 1664525;
constexpr uint32_t LCG_INCREMENT = 1013904223;

constexpr uint32_t X_SHIFT = 9; // position bits of the first word
constexpr uint32_t Y_SHIFT = 19;
constexpr uint32_t KIND_SHIFT = 28;     // top nibble of the second word: 0..15
constexpr uint32_t BIG_KIND_PERIOD = 6; // kinds 0, 6 and 12 are big stars
constexpr uint32_t BRIGHTNESS_SHIFT = 3;
constexpr uint32_t BRIGHTNESS_LEVELS = 52;

constexpr uint32_t BIG_COVERAGE = 80;   // 80..131
constexpr uint32_t SMALL_COVERAGE = 28; // 28..79
constexpr uint32_t HALO_DIVISOR = 3;    // halo at a third of the core's coverage

bool in_core_box(uint32_t x, uint32_t y) {
    return x >= CORE_BOX.x && x < CORE_BOX.x + CORE_BOX.width && y >= CORE_BOX.y &&
           y < CORE_BOX.y + CORE_BOX.height;
}

uint32_t brightness(uint32_t kind_state) {
    return (kind_state >> BRIGHTNESS_SHIFT) % BRIGHTNESS_LEVELS;
}

} // namespace

uint32_t lcg_step(uint32_t state) {
    return state * LCG_MULTIPLIER + LCG_INCREMENT;
}

StarDraw next_star_draw(uint32_t& state) {
    state = lcg_step(state);
    StarDraw d = {(state >> X_SHIFT) % SCREEN_WIDTH, (state >> Y_SHIFT) % SCREEN_HEIGHT, false, 0};
    if (in_core_box(d.x, d.y)) return d;
    state = lcg_step(state);
    d.drawn = true;
    d.kind_state = state;
    return d;
}

bool is_big_star(uint32_t kind_state) {
    return (kind_state >> KIND_SHIFT) % BIG_KIND_PERIOD == 0;
}

void draw_star(uint32_t x, uint32_t y, uint32_t kind_state) {
    const uint32_t b = brightness(kind_state);
    if (!is_big_star(kind_state)) {
        blend_coverage(x, y, STAR_CORE, static_cast<uint8_t>(SMALL_COVERAGE + b));
        return;
    }
    const uint32_t a = BIG_COVERAGE + b;
    const auto halo = static_cast<uint8_t>(a / HALO_DIVISOR);
    blend_coverage(x, y, STAR_CORE, static_cast<uint8_t>(a));
    if (x + 1 < SCREEN_WIDTH) blend_coverage(x + 1, y, STAR_HALO, halo);
    if (y + 1 < SCREEN_HEIGHT) blend_coverage(x, y + 1, STAR_HALO, halo);
}

void draw_star_field() {
    uint32_t state = STAR_SEED;
    for (uint32_t i = 0; i < STAR_DRAWS; ++i) {
        const StarDraw d = next_star_draw(state);
        if (d.drawn) draw_star(d.x, d.y, d.kind_state);
    }
}
