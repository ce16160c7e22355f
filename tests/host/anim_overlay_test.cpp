// The small overlays of a frame: the two highlight sweeps, the status dot,
// the prompt cursor and the scan-line band.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "src/pvh/anim/phases.h"
#include "src/pvh/screen/layout.h"
#include "support/surfaces.h"

using namespace anim_test;

namespace {

// A patterned backdrop under a different visible pattern: restored pixels
// show the backdrop, untouched ones the visible pattern.
struct Overlay : ::testing::Test {
    Screen before, backdrop;
    void SetUp() override {
        paint_pattern(BACKDROP_BASE, 21);
        paint_pattern(FRAMEBUFFER_BASE, 22);
        before = snapshot();
        backdrop = snapshot(BACKDROP_BASE);
    }
    uint32_t was(uint32_t x, uint32_t y) const { return before[y * SCREEN_WIDTH + x]; }
    uint32_t back(uint32_t x, uint32_t y) const { return backdrop[y * SCREEN_WIDTH + x]; }
    // Every pixel outside the rectangle is as it was before the phase.
    void expect_untouched_outside(const Rect& r) const {
        for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
            for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
                const bool in = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                if (!in) {
                    ASSERT_EQ(pixel(x, y), was(x, y)) << "(" << x << ", " << y << ")";
                }
            }
    }
};

struct SweepCase {
    uint32_t centre, first; // first blended column
    std::vector<uint32_t> alphas;
};

} // namespace

// Within the strip every column is the backdrop, blended by the listed
// alphas over the band's columns; nothing outside the strip changes.
static void check_sweep(const Overlay& t, const Rect& strip, Color c, const SweepCase& k) {
    for (uint32_t y = strip.y; y < strip.y + strip.height; ++y)
        for (uint32_t x = strip.x; x < strip.x + strip.width; ++x) {
            const bool band = x >= k.first && x < k.first + k.alphas.size();
            const uint32_t want =
                band ? blend_value(t.back(x, y), c, k.alphas[x - k.first]) : t.back(x, y);
            ASSERT_EQ(pixel(x, y), want)
                << "centre " << k.centre << " at (" << x << ", " << y << ")";
        }
    t.expect_untouched_outside(strip);
}

TEST_F(Overlay, LegendSweep) {
    const SweepCase cases[] = {
        {29, 29, {130, 123, 117, 110, 104, 97, 91, 84, 78, 71,
                  65,  58,  52,  45,  39,  32, 26, 19, 13, 6}},
        {609, 589, {0,  6,  13, 19, 26, 32,  39,  45,  52,  58,  65,
                    71, 78, 84, 91, 97, 104, 110, 117, 123, 130, 123}},
    };
    for (const SweepCase& k : cases) {
        SetUp();
        draw_legend_sweep(k.centre);
        check_sweep(*this, LEGEND_STRIP, LEGEND_HIGHLIGHT, k);
    }
}

TEST_F(Overlay, TitleShineAndItsCutOff) {
    const SweepCase cases[] = {
        {86, 86, {70, 63, 57, 50, 44, 38, 31, 25, 19, 12, 6}},
        {186, 175, {0, 6, 12}},
        {188, 177, {0}},
        {190, 0, {}},
        {456, 0, {}},
    };
    for (const SweepCase& k : cases) {
        SetUp();
        draw_title_shine(k.centre);
        check_sweep(*this, TITLE_STRIP, TITLE_HIGHLIGHT, k);
    }
}

TEST(Sweeps, AdvanceAndCycleLengths) {
    uint32_t legend = 607, title = 454;
    advance_sweeps(legend, title);
    EXPECT_EQ(legend, 609u);
    EXPECT_EQ(title, 456u);
    advance_sweeps(legend, title);
    EXPECT_EQ(legend, 29u);
    EXPECT_EQ(title, 86u);
    // Back at the start after exactly 291 and 186 frames.
    uint32_t legend_period = 0, title_period = 0;
    for (uint32_t f = 1; f <= 291 * 186; ++f) {
        advance_sweeps(legend, title);
        if (legend == 29 && legend_period == 0) legend_period = f;
        if (title == 86 && title_period == 0) title_period = f;
    }
    EXPECT_EQ(legend_period, 291u);
    EXPECT_EQ(title_period, 186u);
}

TEST_F(Overlay, LiveDotRingsAndBrightness) {
    const struct {
        uint32_t tick, level;
    } cases[] = {{0, 90}, {29, 249}, {30, 255}, {31, 249}, {59, 95}, {60, 90}};
    for (const auto& c : cases) {
        SetUp();
        draw_live_dot(c.tick);
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const uint32_t x = 459 + dx, y = 20 + dy, r = dx * dx + dy * dy;
                const uint32_t a = r < 2 ? c.level : r < 5 ? 3 * c.level / 4 : c.level / 2;
                const bool inked = dx >= -3 && dx <= 3 && dy >= -3 && dy <= 3 && r < 10;
                const uint32_t want = inked ? blend_value(back(x, y), LIVE_DOT, a) : back(x, y);
                ASSERT_EQ(pixel(x, y), want) << "tick " << c.tick << " (" << x << ", " << y << ")";
            }
        expect_untouched_outside(LIVE_DOT_BOX);
        // The star at (458, 17), (456, 19), row 16 and column 463 show the backdrop.
        EXPECT_EQ(pixel(458, 17), back(458, 17));
        EXPECT_EQ(pixel(456, 19), back(456, 19));
        for (uint32_t i = 0; i < 9; ++i) {
            EXPECT_EQ(pixel(455 + i, 16), back(455 + i, 16));
            EXPECT_EQ(pixel(463, 16 + i), back(463, 16 + i));
        }
        if (c.level == 255) {
            EXPECT_EQ(rgba_at(459, 20), rgba(pack_opaque(LIVE_DOT)));
            EXPECT_EQ(rgba_at(459, 21), rgba(pack_opaque(LIVE_DOT)));
        }
    }
}

TEST_F(Overlay, CursorBlinks) {
    const struct {
        uint32_t tick;
        bool shown;
    } cases[] = {{0, true},  {31, true}, {32, false}, {55, false},
                 {56, true}, {87, true}, {88, false}};
    for (const auto& c : cases) {
        SetUp();
        draw_ready_cursor(c.tick);
        for (uint32_t y = 166; y <= 179; ++y)
            for (uint32_t x = 96; x <= 104; ++x) {
                const bool block = c.shown && x <= 103 && y <= 178;
                const uint32_t want = block ? pack_opaque(CURSOR_FILL) : back(x, y);
                ASSERT_EQ(pixel(x, y), want) << "tick " << c.tick << " (" << x << ", " << y << ")";
            }
        expect_untouched_outside(CURSOR_BOX);
    }
}

TEST_F(Overlay, ScanBandWeightsAndEdges) {
    const struct {
        uint32_t row, first;
        std::vector<uint32_t> alphas;
    } cases[] = {{0, 0, {82, 54, 27}},
                 {1, 0, {54, 82, 54, 27}},
                 {200, 198, {27, 54, 82, 54, 27}},
                 {398, 396, {27, 54, 82, 54}},
                 {399, 397, {27, 54, 82}}};
    for (const auto& c : cases) {
        SetUp();
        draw_scan_band(c.row);
        for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y) {
            const bool band = y >= c.first && y < c.first + c.alphas.size();
            for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
                const uint32_t want =
                    band ? blend_value(was(x, y), SCAN_BAND, c.alphas[y - c.first]) : was(x, y);
                ASSERT_EQ(pixel(x, y), want) << "row " << c.row << " (" << x << ", " << y << ")";
            }
        }
    }
}

// The centre row takes SCAN_BAND at 82 over anything, the extremes too.
TEST(ScanBand, WhiteAndBlackUnderTheCentreRow) {
    for (const Color under : {Color{255, 255, 255}, Color{0, 0, 0}}) {
        fill_rect(0, 100, SCREEN_WIDTH, 1, under);
        draw_scan_band(100);
        const Rgba want = rgba(blend_value(pack_opaque(under), SCAN_BAND, 82));
        EXPECT_EQ(rgba_at(0, 100), want);
        EXPECT_EQ(rgba_at(639, 100), want);
    }
}
