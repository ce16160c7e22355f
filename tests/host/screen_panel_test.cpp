// The telemetry panel, the level legend with its caption, and the corner
// brackets, each drawn alone over a plain ground.
#include <gtest/gtest.h>

#include <string>

#include "src/pvh/screen/screen.h"
#include "support/surfaces.h"

namespace {

constexpr Color GROUND = {40, 50, 60};

struct Box {
    uint32_t x0, y0, x1, y1; // inclusive
    bool has(uint32_t x, uint32_t y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// Text cells of the panel: (x, y, characters).
const Box PANEL_TEXT[] = {{374, 206, 374 + 7 * 9 - 1, 221}, {376, 232, 376 + 7 * 6 - 1, 247},
                          {376, 252, 376 + 7 * 5 - 1, 267}, {376, 272, 376 + 7 * 6 - 1, 287},
                          {488, 272, 488 + 7 * 8 - 1, 287}, {376, 292, 376 + 7 * 11 - 1, 307}};

bool in_panel_text(uint32_t x, uint32_t y) {
    for (const Box& b : PANEL_TEXT)
        if (b.has(x, y)) return true;
    return false;
}

TEST(Panel, ListedPixels) {
    probe::paint(GROUND);
    draw_telemetry_panel();
    struct {
        uint32_t x, y;
        Color want;
    } cases[] = {
        {360, 196, PANEL_BORDER},
        {361, 197, PANEL_FILL},
        {623, 345, PANEL_BORDER},
        {623, 196, PANEL_BORDER},
        {360, 345, PANEL_BORDER},
        {622, 344, PANEL_FILL},
        {359, 196, GROUND},
        {624, 196, GROUND},
        {360, 346, GROUND},
        {360, 195, GROUND},
        {375, 307, PANEL_BORDER},
        {608, 334, PANEL_BORDER},
        {375, 334, PANEL_BORDER},
        {608, 307, PANEL_BORDER},
        {376, 308, TRACE_INTERIOR_FILL},
        {607, 332, TRACE_INTERIOR_FILL},
        {376, 333, TRACE_BASELINE_FILL},
        {607, 333, TRACE_BASELINE_FILL},
        {608, 333, PANEL_BORDER},
        {374, 320, PANEL_FILL},
        {609, 320, PANEL_FILL},
        {375, 335, PANEL_FILL},
        {488, 232, PANEL_FILL},
        {488, 252, PANEL_FILL},
    };
    for (const auto& c : cases) EXPECT_EQ(probe::at(c.x, c.y), c.want) << c.x << "," << c.y;
}

// Outside the text cells every pixel is one of the panel's flat colours, and
// the read-out areas the animation clears are untouched panel fill.
TEST(Panel, FlatPartsAndReadoutAreas) {
    probe::paint(GROUND);
    draw_telemetry_panel();
    const Box panel{360, 196, 623, 345}, frame{375, 307, 608, 334}, inside{376, 308, 607, 333};
    uint32_t inked = 0;
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
            Color want = GROUND;
            if (panel.has(x, y))
                want = x == 360 || x == 623 || y == 196 || y == 345 ? PANEL_BORDER : PANEL_FILL;
            if (frame.has(x, y)) want = PANEL_BORDER;
            if (inside.has(x, y)) want = y == 333 ? TRACE_BASELINE_FILL : TRACE_INTERIOR_FILL;
            if (in_panel_text(x, y) && !frame.has(x, y)) {
                inked += !(probe::at(x, y) == want);
                continue;
            }
            ASSERT_EQ(probe::at(x, y), want) << x << "," << y;
        }
    EXPECT_GT(inked, 200u) << "the labels show";
    for (const Rect& r : {FRAMES_READOUT, PULSE_READOUT})
        for (uint32_t y = r.y; y < r.y + r.height; ++y)
            for (uint32_t x = r.x; x < r.x + r.width; ++x)
                ASSERT_EQ(probe::at(x, y), PANEL_FILL) << x << "," << y;
}

TEST(Legend, LevelColours) {
    static_assert(sizeof LEVEL_COLORS == 21, "seven consecutive byte triples");
    // L0, L3 and L6 are the emblem ramp's stops; its last stop is only approached.
    EXPECT_EQ(LEVEL_COLORS[0], emblem_ramp(0));
    EXPECT_EQ(LEVEL_COLORS[3], emblem_ramp(128));
    EXPECT_EQ(LEVEL_COLORS[6], RAMP_VIOLET);
    for (uint32_t i = 0; i < LEVEL_COUNT; ++i) {
        EXPECT_EQ(std::string(LEVEL_LABELS[i].data, LEVEL_LABELS[i].len), "L" + std::to_string(i));
    }
}

TEST(Legend, CaptionCentring) {
    const std::string wide(92, 'a'), widest_centred(91, 'a'), odd(51, 'a');
    std::string accented;
    for (int i = 0; i < 10; ++i) accented += "\xC3\xA9"; // ten two-byte e-acutes
    struct {
        std::string text;
        uint32_t x;
    } cases[] = {
        {"refine cascade   L0 Lawful 1uJ  ->  L6 Inference 5mJ", 138},
        {wide, 0}, // w = 644 >= 640
        {std::string(640, 'a'), 0},
        {widest_centred, 1},   // w = 637, remainder 3 floored
        {odd, 141},            // w = 357, remainder 283: one pixel left of centre
        {accented, 285},       // 10 code points, 20 bytes
        {"\xE2\x80\x94", 316}, // one em dash, three bytes
        {"", 320},
    };
    for (const auto& c : cases)
        EXPECT_EQ(caption_x(Str{c.text.data(), uint32_t(c.text.size())}), c.x) << c.text;
}

TEST(Legend, BoxesGapsAndCaption) {
    probe::paint(GROUND);
    draw_level_legend();
    EXPECT_EQ(probe::at(29, 372), RAMP_CYAN);
    EXPECT_EQ(probe::at(107, 372), GROUND);
    uint32_t caption_ink = 0;
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
            const Color got = probe::at(x, y);
            if (y >= 356 && y <= 371 && x >= 138 && x <= 501) {
                caption_ink += !(got == GROUND);
                continue;
            }
            const bool box_row = y >= 372 && y <= 387;
            const uint32_t i = (x - 29) / 84, in_pitch = (x - 29) % 84;
            if (!box_row || x < 29 || x > 610 || in_pitch >= 78) {
                ASSERT_EQ(got, GROUND) << x << "," << y;
                continue;
            }
            // Inside box i: its colour, except under the label's two cells.
            if (in_pitch < 6 || in_pitch >= 6 + 14) {
                ASSERT_EQ(got, LEVEL_COLORS[i]) << x << "," << y;
            }
        }
    EXPECT_GT(caption_ink, 500u);
}

TEST(Brackets, EightStrokes) {
    probe::paint(GROUND);
    draw_corner_brackets();
    const Box strokes[] = {{9, 9, 34, 10},       {9, 9, 10, 34},      {605, 9, 630, 10},
                           {629, 9, 630, 34},    {9, 389, 34, 390},   {9, 365, 10, 390},
                           {605, 389, 630, 390}, {629, 365, 630, 390}};
    const Color bracket = {96, 200, 214};
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
            bool on = false;
            for (const Box& b : strokes) on = on || b.has(x, y);
            ASSERT_EQ(probe::at(x, y), on ? bracket : GROUND) << x << "," << y;
        }
    EXPECT_EQ(probe::at(9, 9), bracket);
    EXPECT_EQ(probe::at(630, 390), bracket);
    EXPECT_EQ(probe::at(11, 11), GROUND);
    EXPECT_EQ(probe::at(35, 9), GROUND);
}

} // namespace
