// The telemetry read-outs: each band pixel is the panel fill, or the fill
// blended by the glyph coverage of the expected text, cell by cell.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "gfx/text.h"
#include "src/pvh/anim/phases.h"
#include "src/pvh/anim/readouts.h"
#include "src/pvh/screen/layout.h"
#include "support/surfaces.h"

using namespace anim_test;

namespace {

uint32_t coverage(char ch, uint32_t row, uint32_t col) {
    const GlyphRow& r = glyph_for(static_cast<uint8_t>(ch))->rows[row];
    return col < r.len ? r.coverage[col] : 0;
}

// The band from (488, y), 124 x 16, shows exactly `text` from its left end.
void expect_band(uint32_t y0, const std::string& text, Color c) {
    for (uint32_t y = y0; y < y0 + 16; ++y)
        for (uint32_t x = 488; x < 612; ++x) {
            const uint32_t cell = (x - 488) / 7;
            const uint32_t a = cell < text.size() ? coverage(text[cell], y - y0, (x - 488) % 7) : 0;
            const uint32_t want = blend_value(pack_opaque(PANEL_FILL), c, a);
            ASSERT_EQ(pixel(x, y), want) << "'" << text << "' at (" << x << ", " << y << ")";
        }
}

// Rows 248..251 between the bands and the columns beside them keep what
// they held.
void expect_outside_bands_unchanged(const Screen& before, const std::string& what) {
    const Screen after = snapshot();
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
            const bool band =
                x >= 488 && x < 612 && ((y >= 232 && y < 248) || (y >= 252 && y < 268));
            if (!band) {
                ASSERT_EQ(after[y * 640 + x], before[y * 640 + x])
                    << what << " at " << x << ", " << y;
            }
        }
}

struct Readouts : ::testing::Test {
    Screen before;
    void SetUp() override {
        paint_pattern(FRAMEBUFFER_BASE, 31);
        before = snapshot();
    }
    void draw(uint32_t frame, uint32_t pulse) {
        clear_readouts();
        draw_frames_readout(frame);
        draw_pulse_readout(pulse);
    }
};

} // namespace

TEST(PulsePercent, FloorOfHundredPulseOverSixty) {
    const uint32_t want[][2] = {{0, 0},  {1, 1},   {2, 3},    {3, 5},  {5, 8},
                                {6, 10}, {59, 98}, {60, 100}, {30, 50}};
    for (const auto& w : want) EXPECT_EQ(pulse_percent(w[0]), w[1]) << "pulse " << w[0];
}

// The digits and the percent sign, whose cell starts at 495, 502 or 509.
TEST_F(Readouts, PulseDigitsAndPercentSign) {
    const struct {
        uint32_t pulse;
        const char* digits;
        uint32_t percent_x;
    } cases[] = {{0, "0", 495}, {1, "1", 495},  {2, "3", 495},   {3, "5", 495},
                 {5, "8", 495}, {6, "10", 502}, {59, "98", 502}, {60, "100", 509}};
    for (const auto& c : cases) {
        SetUp();
        draw(0, c.pulse);
        const std::string text = std::string(c.digits) + "%";
        EXPECT_EQ(488 + 7 * (text.size() - 1), c.percent_x);
        expect_band(252, text, AMBER);
    }
}

TEST_F(Readouts, FrameCounterDigits) {
    const struct {
        uint32_t frame;
        const char* text;
    } cases[] = {{0, "0"}, {7, "7"}, {1680, "1680"}, {4294967295u, "4294967295"}};
    for (const auto& c : cases) {
        SetUp();
        draw(c.frame, 0);
        expect_band(232, c.text, VALUE_TEXT);
    }
}

// Ten digits end at column 557: some ink in the last cell, none after it.
TEST_F(Readouts, LargestCounterSpans488To557) {
    draw(4294967295u, 0);
    bool ink_in_last_cell = false;
    for (uint32_t y = 232; y < 248; ++y) {
        for (uint32_t x = 551; x <= 557; ++x)
            ink_in_last_cell |= pixel(x, y) != pack_opaque(PANEL_FILL);
        for (uint32_t x = 558; x < 612; ++x) ASSERT_EQ(pixel(x, y), pack_opaque(PANEL_FILL));
    }
    EXPECT_TRUE(ink_in_last_cell);
}

// Only the two bands change: rows 248..251 between them and the columns
// beside them keep whatever was there (here, the pattern, scan band or not).
TEST_F(Readouts, TouchOnlyTheTwoBands) {
    draw_scan_band(250);
    before = snapshot();
    draw(123456, 42);
    expect_outside_bands_unchanged(before, "");
    expect_band(232, "123456", VALUE_TEXT);
    expect_band(252, "70%", AMBER);
}

// The kept read-outs repaint only changed cells, yet every band must end each
// frame exactly as the plain clear and draw leave it: through a carry, a
// pulse gaining and losing a digit, the counter's wrap from ten digits to one,
// and frames whose scan band or its erase went over one band (its rows are
// scribbled over first, as those would have left them). Nothing outside the
// two bands is touched.
TEST_F(Readouts, KeptCellsEndEachFrameAsAWholeRedraw) {
    const struct {
        uint32_t frame, pulse, erase_row, scan_row;
    } steps[] = {{1999, 59, 400, 0},   {2000, 60, 0, 1},     {2001, 59, 1, 1},
                 {2002, 59, 238, 239}, {2003, 58, 239, 239}, {2004, 58, 250, 251},
                 {2005, 57, 270, 271}, {2006, 57, 271, 271}, {4294967295u, 35, 271, 272},
                 {0, 0, 272, 272},     {1, 0, 229, 230}};
    ReadoutsKept kept;
    kept.frames.valid = kept.pulse.valid = false;
    for (const auto& st : steps) {
        for (const uint32_t row : {st.erase_row, st.scan_row})
            for (uint32_t y = row < 2 ? 0 : row - 2; y <= row + 2 && y < SCREEN_HEIGHT; ++y)
                for (uint32_t x = 0; x < SCREEN_WIDTH; ++x)
                    *pixel_at(FRAMEBUFFER_BASE, x, y) =
                        0xFF000000u | (x * 2654435761u ^ y * 40503u);
        before = snapshot();
        clear_readouts(kept, st.erase_row, st.scan_row);
        draw_frames_readout(kept.frames, st.frame);
        draw_pulse_readout(kept.pulse, st.pulse);
        expect_band(232, std::to_string(st.frame), VALUE_TEXT);
        expect_band(252, std::to_string(pulse_percent(st.pulse)) + "%", AMBER);
        expect_outside_bands_unchanged(before, "frame " + std::to_string(st.frame));
    }
}
