// Text cells whose corner lies near the top of the 32-bit range: their rows
// and columns must stay beyond the screen instead of wrapping back onto it
// (found by the type_text fuzz target).
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "arch/host.h"
#include "gfx/text.h"
#include "src/pvh/screen/screen.h"

namespace {

constexpr uint8_t BACKGROUND = 0x33;
constexpr Color INK{236, 238, 248};
constexpr uint32_t LAST_ROW = SCREEN_HEIGHT - 1;

std::vector<uint32_t> visible() {
    const uint32_t* p = pixel_at(FRAMEBUFFER_BASE, 0, 0);
    return std::vector<uint32_t>(p, p + SCREEN_WIDTH * SCREEN_HEIGHT);
}

// Rows of the visible surface that differ from the background.
std::vector<uint32_t> touched_rows() {
    std::vector<uint32_t> rows;
    const std::vector<uint32_t> v = visible();
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x)
            if (v[y * SCREEN_WIDTH + x] != 0x01010101u * BACKGROUND) {
                rows.push_back(y);
                break;
            }
    return rows;
}

struct Corner {
    const char* what;
    uint32_t x, y;
};

// "#" has ink on rows 3..10 of its cell, so any wrapped row or column shows.
constexpr Corner OFF_SCREEN[] = {
    {"column just below 2^32", 0xFFFFFFF9u, 100},
    {"last column value", 0xFFFFFFFFu, 100},
    {"row just below 2^32", 20, 0xFFFFFFF8u},
    {"last row value", 20, 0xFFFFFFFFu},
    {"first row below the screen", 20, SCREEN_HEIGHT},
    {"first column beyond the screen", SCREEN_WIDTH, 100},
};

} // namespace

TEST(TextBounds, CornersBeyondTheScreenDrawNothing) {
    for (const Corner& c : OFF_SCREEN) {
        SCOPED_TRACE(c.what);
        arch::host::fill_surfaces(BACKGROUND);
        arch::host::reset();
        blend_glyph(c.x, c.y, *glyph_for('#'), INK, LAST_ROW);
        type_text(c.x, c.y, "#A B#"_s, INK);
        EXPECT_EQ(touched_rows(), std::vector<uint32_t>{});
        EXPECT_EQ(arch::host::busy_delay_count(), 5u); // paced all the same
    }
}

TEST(TextBounds, TypedPenStopsAtTheRightEdgeInsteadOfWrapping) {
    arch::host::fill_surfaces(BACKGROUND);
    arch::host::reset();
    // 100 cells from column 630: the pen would pass 2^32 only after about
    // 6e8 cells, but it must never come back to the left part of the row.
    const std::string text(100, '#');
    type_text(630, 200, Str{text.data(), static_cast<uint32_t>(text.size())}, INK);
    const std::vector<uint32_t> v = visible();
    for (uint32_t y = 200; y < 216; ++y)
        for (uint32_t x = 0; x < 630; ++x)
            ASSERT_EQ(v[y * SCREEN_WIDTH + x], 0x01010101u * BACKGROUND) << x << "," << y;
    EXPECT_EQ(arch::host::busy_delay_count(), 100u);
}

TEST(TextBounds, CellCutByTheBottomKeepsItsRowsOnTheScreen) {
    arch::host::fill_surfaces(BACKGROUND);
    blend_glyph(20, 392, *glyph_for('#'), INK, LAST_ROW);
    // Rows 3..7 of the cell land on 395..399; 8..10 would be 400..402.
    EXPECT_EQ(touched_rows(), (std::vector<uint32_t>{395, 396, 397, 398, 399}));
}
