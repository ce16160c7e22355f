// The field the compiler evaluates under the core's disc is the background
// field itself, pixel for pixel, in the order the repaint walks the disc, and
// the distance ranks name every squared distance that occurs and no other.
#include <gtest/gtest.h>

#include "src/pvh/anim/core_field.h"
#include "src/pvh/screen/background.h"
#include "src/pvh/screen/layout.h"

// Every disc pixel has exactly one entry, at its own distance, naming its
// own place on the screen and holding the field there.
TEST(CoreField, EveryDiscPixelIsTheBackgroundField) {
    bool taken[DISC_PIXELS] = {};
    uint32_t n = 0;
    for (uint32_t i = 0; i < DISC_ROWS; ++i) {
        const uint32_t y = CORE_CENTER.y - DISC_HALF_ROWS + i, w = DISC_FIELD.half_width[i];
        const uint32_t dy2 = (i - DISC_HALF_ROWS) * (i - DISC_HALF_ROWS);
        EXPECT_LE(w * w + dy2, DISC_R2) << "row " << y;
        EXPECT_GT((w + 1) * (w + 1) + dy2, DISC_R2) << "row " << y;
        ASSERT_EQ(DISC_FIELD.first[i], n) << "row " << y;
        for (uint32_t x = CORE_CENTER.x - w; x <= CORE_CENTER.x + w; ++x, ++n) {
            const uint32_t slot = DISC_FIELD.slot[n];
            ASSERT_LT(slot, DISC_PIXELS);
            ASSERT_FALSE(taken[slot]) << "(" << x << ", " << y << ")";
            taken[slot] = true;
            const uint32_t dx = x - (CORE_CENTER.x - DISC_HALF_ROWS);
            const uint32_t rank = DISC_DISTANCE.at_least[(x - 190) * (x - 190) + dy2];
            EXPECT_GE(slot, DISC_BY_DISTANCE.start[rank]);
            EXPECT_LT(slot, DISC_BY_DISTANCE.start[rank + 1]);
            const uint64_t e = DISC_BY_DISTANCE.entry[slot];
            EXPECT_EQ(disc_offset(e), i * SCREEN_WIDTH + dx) << "(" << x << ", " << y << ")";
            ASSERT_EQ(e & DISC_FIELD_LANES, spread(pack_opaque(background_color(x, y))))
                << "(" << x << ", " << y << ")";
        }
    }
    EXPECT_EQ(n, DISC_PIXELS);
}

// The distances are exactly those that occur, ascending, and at_least[v]
// names the first of them that is not below v.
TEST(CoreField, RanksCoverExactlyTheDistancesThatOccur) {
    bool occurs[DISC_R2 + 1] = {};
    for (uint32_t dy = 0; dy <= DISC_HALF_ROWS; ++dy)
        for (uint32_t dx = 0; dx * dx + dy * dy <= DISC_R2; ++dx) occurs[dx * dx + dy * dy] = true;
    uint32_t rank = 0;
    for (uint32_t v = 0; v <= DISC_R2; ++v) {
        ASSERT_EQ(DISC_DISTANCE.at_least[v], rank) << v;
        if (occurs[v]) {
            EXPECT_EQ(DISC_DISTANCE.value[rank++], v);
        }
    }
    EXPECT_EQ(rank, DISC_DISTANCES);
    EXPECT_EQ(DISC_DISTANCE.at_least[DISC_R2 + 1], DISC_DISTANCES);
}
