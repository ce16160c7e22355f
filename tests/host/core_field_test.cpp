// The field the compiler evaluates under the core's disc is the background
// field itself, pixel for pixel, in the order the repaint walks the disc, and
// the distance ranks name every squared distance that occurs and no other.
#include <gtest/gtest.h>

#include "src/pvh/anim/core_field.h"
#include "src/pvh/screen/background.h"
#include "src/pvh/screen/layout.h"

TEST(CoreField, EveryDiscPixelIsTheBackgroundField) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < DISC_ROWS; ++i) {
        const uint32_t y = CORE_CENTER.y - DISC_HALF_ROWS + i, w = DISC_FIELD.half_width[i];
        const uint32_t dy2 = (i - DISC_HALF_ROWS) * (i - DISC_HALF_ROWS);
        EXPECT_LE(w * w + dy2, DISC_R2) << "row " << y;
        EXPECT_GT((w + 1) * (w + 1) + dy2, DISC_R2) << "row " << y;
        for (uint32_t x = CORE_CENTER.x - w; x <= CORE_CENTER.x + w; ++x, ++n) {
            const Color c = background_color(x, y);
            ASSERT_EQ(DISC_FIELD.pixel[n], pack_opaque(c)) << "(" << x << ", " << y << ")";
        }
    }
    EXPECT_EQ(n, DISC_PIXELS);
}

TEST(CoreField, RanksCoverExactlyTheDistancesThatOccur) {
    bool occurs[DISC_R2 + 1] = {};
    for (uint32_t dy = 0; dy <= DISC_HALF_ROWS; ++dy)
        for (uint32_t dx = 0; dx * dx + dy * dy <= DISC_R2; ++dx) occurs[dx * dx + dy * dy] = true;
    for (uint32_t v = 0; v <= DISC_R2; ++v) {
        if (!occurs[v]) {
            EXPECT_EQ(DISC_DISTANCE.rank[v], NO_DISTANCE) << v;
            continue;
        }
        ASSERT_LT(DISC_DISTANCE.rank[v], DISC_DISTANCES) << v;
        EXPECT_EQ(DISC_DISTANCE.value[DISC_DISTANCE.rank[v]], v);
    }
}
