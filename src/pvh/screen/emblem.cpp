// The header's emblem: a rounded outline coloured down a three-stop ramp,
// a funnel of four bars and an amber drop, all opaque writes.
#include "src/pvh/screen/screen.h"

namespace {

constexpr uint32_t BOX = EMBLEM_BOX.width; // the emblem is a BOX x BOX square
static_assert(EMBLEM_BOX.height == BOX);
constexpr uint32_t CORNER_RADIUS = 9; // corner centres 9 in from each side
constexpr uint32_t RIM = 2;           // the inner square starts 2 in

constexpr uint32_t BAR_COUNT = 4;
constexpr uint32_t BAR_FIRST_WIDTH = 36;
constexpr uint32_t BAR_WIDTH_STEP = 7;
constexpr uint32_t BAR_FIRST_T = 10;
constexpr uint32_t BAR_T_STEP = 80;
constexpr uint32_t BAR_FIRST_ROW = 12; // rows from the box's top
constexpr uint32_t BAR_ROW_STEP = 8;
constexpr uint32_t BAR_HEIGHT = 3;

constexpr uint32_t DROP_FIRST_ROW = 42; // rows from the box's top
struct Span {
    uint32_t first, last;
};
// Columns of the drop from the box's left edge, one span per row from
// DROP_FIRST_ROW.
constexpr Span DROP[] = {{28, 28}, {27, 28}, {27, 29}, {26, 29},
                         {26, 29}, {27, 29}, {27, 28}, {28, 28}};

uint32_t edge_distance(uint32_t i) {
    if (i < CORNER_RADIUS) return CORNER_RADIUS - i;
    if (i > BOX - 1 - CORNER_RADIUS) return i - (BOX - 1 - CORNER_RADIUS);
    return 0;
}

bool in_inner_square(uint32_t i) {
    return i >= RIM && i <= BOX - 1 - RIM;
}

void draw_outline() {
    for (uint32_t r = 0; r < BOX; ++r) {
        const Color c = emblem_ramp(RAMP_STEPS * r / BOX);
        for (uint32_t col = 0; col < BOX; ++col)
            if (emblem_outline_at(r, col)) put_pixel(EMBLEM_BOX.x + col, EMBLEM_BOX.y + r, c);
    }
}

// Bar i is centred in the box, rounded to the left.
void draw_bar(uint32_t i) {
    const uint32_t width = BAR_FIRST_WIDTH - BAR_WIDTH_STEP * i;
    const uint32_t x = EMBLEM_BOX.x + (BOX - width) / 2;
    fill_rect(x, EMBLEM_BOX.y + BAR_FIRST_ROW + BAR_ROW_STEP * i, width, BAR_HEIGHT,
              emblem_ramp(BAR_FIRST_T + BAR_T_STEP * i));
}

void draw_drop() {
    for (uint32_t i = 0; i < sizeof DROP / sizeof DROP[0]; ++i)
        for (uint32_t x = DROP[i].first; x <= DROP[i].last; ++x)
            put_pixel(EMBLEM_BOX.x + x, EMBLEM_BOX.y + DROP_FIRST_ROW + i, AMBER);
}

} // namespace

bool emblem_outline_at(uint32_t r, uint32_t c) {
    const uint32_t er = edge_distance(r), ec = edge_distance(c);
    const bool rounded = er * er + ec * ec <= CORNER_RADIUS * CORNER_RADIUS;
    return rounded && !(in_inner_square(r) && in_inner_square(c));
}

void draw_emblem() {
    draw_outline();
    for (uint32_t i = 0; i < BAR_COUNT; ++i) draw_bar(i);
    draw_drop();
}
