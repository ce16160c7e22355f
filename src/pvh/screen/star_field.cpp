// A fixed sprinkle of faint stars, blended over the background field.
#include "src/pvh/screen/screen.h"

void draw_star(uint32_t x, uint32_t y, uint32_t kind_state) {
    blend_coverage(x, y, STAR_CORE, static_cast<uint8_t>(star_coverage(kind_state)));
    if (!is_big_star(kind_state)) return;
    const auto halo = static_cast<uint8_t>(star_halo_coverage(kind_state));
    // A star in column 639 or row 399 gets no halo pixel past that edge; x and y themselves are
    // already in range from the modulo in next_star_draw.
    if (x + 1 < SCREEN_WIDTH) blend_coverage(x + 1, y, STAR_HALO, halo);
    if (y + 1 < SCREEN_HEIGHT) blend_coverage(x, y + 1, STAR_HALO, halo);
}

void draw_star_field() {
    uint32_t state = STAR_SEED;
    for (uint32_t i = 0; i < STAR_DRAWS; ++i) {
        // A draw inside CORE_BOX still uses up a turn.
        const StarDraw d = next_star_draw(state);
        if (d.drawn) draw_star(d.x, d.y, d.kind_state);
    }
}
