// An L-shaped bracket in each screen corner, framing the console.
#include "src/pvh/screen/screen.h"

namespace {

// Far edges: the last bracket column and row sit BRACKET_INSET in from the
// right and bottom, as the first ones do from the left and top.
constexpr uint32_t RIGHT = SCREEN_WIDTH - BRACKET_INSET - BRACKET_LENGTH;
constexpr uint32_t RIGHT_STEM = SCREEN_WIDTH - BRACKET_INSET - BRACKET_THICKNESS;
constexpr uint32_t BOTTOM = SCREEN_HEIGHT - BRACKET_INSET - BRACKET_LENGTH;
constexpr uint32_t BOTTOM_BAR = SCREEN_HEIGHT - BRACKET_INSET - BRACKET_THICKNESS;

// Horizontal stroke from (bar_x, bar_y), vertical stroke from (stem_x, stem_y).
void bracket(uint32_t bar_x, uint32_t bar_y, uint32_t stem_x, uint32_t stem_y) {
    fill_rect(bar_x, bar_y, BRACKET_LENGTH, BRACKET_THICKNESS, BRACKET);
    fill_rect(stem_x, stem_y, BRACKET_THICKNESS, BRACKET_LENGTH, BRACKET);
}

} // namespace

void draw_corner_brackets() {
    bracket(BRACKET_INSET, BRACKET_INSET, BRACKET_INSET, BRACKET_INSET);
    bracket(RIGHT, BRACKET_INSET, RIGHT_STEM, BRACKET_INSET);
    bracket(BRACKET_INSET, BOTTOM_BAR, BRACKET_INSET, BOTTOM);
    bracket(RIGHT, BOTTOM_BAR, RIGHT_STEM, BOTTOM);
}
