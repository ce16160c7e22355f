// The header: the emblem's ramp, outline, bars and drop, and where the
// three header texts land.
#include <gtest/gtest.h>

#include <vector>

#include "reference/boot_screen_reference.h"
#include "src/pvh/screen/screen.h"
#include "support/surfaces.h"

namespace {

constexpr Color GROUND = {40, 50, 60};

// Two straight segments: from RAMP_CYAN at t = 0 to RAMP_INDIGO at t = 128,
// then towards RAMP_VIOLET, which it never reaches. Within a segment each
// channel moves one way only and stays between the segment's stops.
TEST(Emblem, Ramp) {
    EXPECT_EQ(emblem_ramp(0), RAMP_CYAN);
    EXPECT_EQ(emblem_ramp(RAMP_HALF), RAMP_INDIGO);
    const auto between = [](uint8_t v, uint8_t a, uint8_t b) {
        return (a <= v && v <= b) || (b <= v && v <= a);
    };
    const auto toward = [](uint8_t now, uint8_t before, uint8_t from, uint8_t to) {
        return to >= from ? now >= before : now <= before;
    };
    for (uint32_t t = 1; t <= RAMP_STEPS; ++t) {
        const bool first = t < RAMP_HALF;
        const Color from = first ? RAMP_CYAN : RAMP_INDIGO, to = first ? RAMP_INDIGO : RAMP_VIOLET;
        const Color c = emblem_ramp(t), before = emblem_ramp(t - 1);
        EXPECT_TRUE(between(c.r, from.r, to.r) && between(c.g, from.g, to.g) &&
                    between(c.b, from.b, to.b))
            << "t = " << t << ": " << c;
        if (t != RAMP_HALF) {
            EXPECT_TRUE(toward(c.r, before.r, from.r, to.r) &&
                        toward(c.g, before.g, from.g, to.g) && toward(c.b, before.b, from.b, to.b))
                << "t = " << t << ": " << c << " after " << before;
        }
    }
    const Color end = emblem_ramp(RAMP_STEPS);
    EXPECT_TRUE((end.r != RAMP_VIOLET.r || RAMP_INDIGO.r == RAMP_VIOLET.r) &&
                (end.g != RAMP_VIOLET.g || RAMP_INDIGO.g == RAMP_VIOLET.g) &&
                (end.b != RAMP_VIOLET.b || RAMP_INDIGO.b == RAMP_VIOLET.b))
        << end << ": the end stop is only approached";
}

TEST(Emblem, OutlineShape) {
    uint32_t count = 0;
    for (uint32_t r = 0; r < 58; ++r)
        for (uint32_t c = 0; c < 58; ++c) count += emblem_outline_at(r, c);
    EXPECT_EQ(count, 352u);
    // Box rows (first, last) of each listed box column, and the reverse.
    struct {
        uint32_t fixed, first, last;
    } lines[] = {{0, 9, 48}, {1, 5, 52}, {56, 5, 52}, {57, 9, 48}};
    for (const auto& l : lines)
        for (uint32_t i = 0; i < 58; ++i) {
            const bool want = i >= l.first && i <= l.last;
            EXPECT_EQ(emblem_outline_at(l.fixed, i), want) << "row " << l.fixed << " col " << i;
            EXPECT_EQ(emblem_outline_at(i, l.fixed), want) << "row " << i << " col " << l.fixed;
        }
    for (uint32_t r : {2u, 3u, 4u, 53u, 54u, 55u})
        for (uint32_t c = 0; c < 58; ++c) EXPECT_FALSE(emblem_outline_at(r, c)) << r << "," << c;
}

// The emblem alone, over a plain ground: exactly the reference's pixels.
TEST(Emblem, DrawnPixelsEqualPlainDefinition) {
    probe::paint(GROUND);
    ref::emblem();
    const probe::Screen want = probe::snapshot();
    probe::paint(GROUND);
    draw_emblem();
    uint32_t drawn = 0;
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
            ASSERT_EQ(probe::pixel(x, y), want[y * SCREEN_WIDTH + x]) << x << "," << y;
            drawn += probe::at(x, y) == GROUND ? 0 : 1;
        }
    EXPECT_EQ(drawn, 352u + 3 * (36 + 29 + 22 + 15) + 20);
}

// Pixels by their column and row in the emblem's box: the outline's row r
// takes emblem_ramp(255 r / 58), bar i emblem_ramp(10 + 80 i).
TEST(Emblem, ListedPixels) {
    probe::paint(GROUND);
    draw_emblem();
    struct {
        uint32_t x, y;
        Color want;
    } cases[] = {
        {8, 0, GROUND},
        {9, 0, emblem_ramp(0)},
        {48, 0, emblem_ramp(0)},
        {49, 0, GROUND},
        {4, 1, GROUND},
        {5, 1, emblem_ramp(4)},
        {52, 1, emblem_ramp(4)},
        {53, 1, GROUND},
        {0, 8, GROUND},
        {0, 9, emblem_ramp(39)},
        {0, 48, emblem_ramp(211)},
        {0, 49, GROUND},
        {1, 4, GROUND},
        {1, 5, emblem_ramp(21)},
        {1, 52, emblem_ramp(228)},
        {1, 53, GROUND},
        {24, 57, emblem_ramp(250)},
        {10, 12, GROUND},
        {11, 12, emblem_ramp(10)},
        {46, 14, emblem_ramp(10)},
        {47, 14, GROUND},
        {14, 20, emblem_ramp(90)},
        {18, 28, emblem_ramp(170)},
        {21, 36, emblem_ramp(250)},
        {35, 38, emblem_ramp(250)},
        {36, 38, GROUND},
        {28, 42, AMBER},
        {26, 45, AMBER},
        {25, 45, GROUND},
        {28, 49, AMBER},
        {29, 49, GROUND},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(probe::at(EMBLEM_BOX.x + c.x, EMBLEM_BOX.y + c.y), c.want)
            << "box column " << c.x << ", row " << c.y;
    }
    for (uint32_t y = 2; y <= 4; ++y)
        for (uint32_t x = 0; x < EMBLEM_BOX.width; ++x) {
            EXPECT_EQ(probe::at(EMBLEM_BOX.x + x, EMBLEM_BOX.y + y), GROUND) << x << "," << y;
        }
}

// Each text lands in its own cells (7 pixels per character, 16 rows) and
// nothing of the header reaches the right edge.
TEST(HeaderText, TextsStayInTheirCells) {
    probe::paint(GROUND);
    draw_header_text();
    struct Cells {
        uint32_t x, y, chars;
        uint32_t inked = 0;
    } cells[] = {{TITLE_ORIGIN.x, TITLE_ORIGIN.y, 7},
                 {TAGLINE_ORIGIN.x, TAGLINE_ORIGIN.y, 27},
                 {STATUS_ORIGIN.x, STATUS_ORIGIN.y, 12}};
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
            if (probe::at(x, y) == GROUND) continue;
            bool inside = false;
            for (Cells& c : cells)
                if (x >= c.x && x < c.x + 7 * c.chars && y >= c.y && y < c.y + 16)
                    inside = true, ++c.inked;
            ASSERT_TRUE(inside) << x << "," << y;
            ASSERT_LT(x, 600u);
        }
    for (const Cells& c : cells) EXPECT_GT(c.inked, 20 * c.chars / 2) << c.x << "," << c.y;
}

} // namespace
