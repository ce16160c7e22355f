// The seven levels of the refine cascade along the bottom, and their caption.
#include "gfx/text.h"
#include "src/pvh/screen/screen.h"

namespace {

constexpr Str CAPTION = "refine cascade   L0 Lawful 1uJ  ->  L6 Inference 5mJ"_s;

} // namespace

// Three bytes each, seven consecutive triples.
const Color LEVEL_COLORS[LEVEL_COUNT] = {
    RAMP_CYAN, LEVEL_1, LEVEL_2, RAMP_INDIGO, LEVEL_4, LEVEL_5, RAMP_VIOLET,
};
static_assert(sizeof LEVEL_COLORS == 3 * LEVEL_COUNT);

const Str LEVEL_LABELS[LEVEL_COUNT] = {"L0"_s, "L1"_s, "L2"_s, "L3"_s, "L4"_s, "L5"_s, "L6"_s};

uint32_t caption_x(Str text) {
    const uint32_t n = count_code_points(text);
    // Widths of 640 and more start at the left edge; testing the count, not
    // 7 * n, keeps an absurd length from wrapping the product.
    if (n > (SCREEN_WIDTH - 1) / GLYPH_WIDTH) return 0;
    return (SCREEN_WIDTH - GLYPH_WIDTH * n) / 2;
}

void draw_level_legend() {
    for (uint32_t i = 0; i < LEVEL_COUNT; ++i) {
        const uint32_t x = LEVEL_BOX_X + LEVEL_BOX_PITCH * i;
        fill_rect(x, LEVEL_BOX_Y, LEVEL_BOX_WIDTH, LEVEL_BOX_HEIGHT, LEVEL_COLORS[i]);
        draw_text(x + LEVEL_LABEL_INSET, LEVEL_BOX_Y, LEVEL_LABELS[i], LEVEL_LABEL_TEXT);
    }
    draw_text(caption_x(CAPTION), CAPTION_Y, CAPTION, CAPTION_TEXT);
}
