// The telemetry panel, the level legend with its caption, and the corner
// brackets, each drawn alone over a plain ground.
#include <gtest/gtest.h>

#include <string>

#include "src/pvh/screen/screen.h"
#include "support/surfaces.h"

namespace {

// Untouched pixels are recognised by this value, so it must differ from every colour the drawing
// calls put down.
constexpr Color GROUND = {40, 50, 60};

// Both ends belong to the box, unlike a Rect, whose right_end and bottom_end lie one past its last
// pixel.
struct Box {
    uint32_t x0, y0, x1, y1; // inclusive
    bool has(uint32_t x, uint32_t y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// Subtracting 1 turns a Rect's exclusive ends into inclusive ones: x = 10 with right end 15 gives
// 10..14. An empty Rect has no valid Box.
constexpr Box box_of(const Rect& r) {
    return {r.x, r.y, right_end(r) - 1, bottom_end(r) - 1};
}

// The cells of a text of n characters from its origin.
constexpr Box cells(Point at, uint32_t n) {
    // n must be at least 1. With glyphs 7 pixels wide, 9 characters from x cover x..x + 62.
    return {at.x, at.y, at.x + GLYPH_WIDTH * n - 1, at.y + GLYPH_HEIGHT - 1};
}

// The second arguments are the character counts of the texts drawn there. A count that is too
// small leaves label ink outside the cells, where FlatPartsAndReadoutAreas expects flat colour.
const Box PANEL_TEXT[] = {cells(PANEL_TITLE_ORIGIN, 9),  cells(FRAMES_LABEL_ORIGIN, 6),
                          cells(PULSE_LABEL_ORIGIN, 5),  cells(ENERGY_LABEL_ORIGIN, 6),
                          cells(ENERGY_VALUE_ORIGIN, 8), cells(TRACE_LABEL_ORIGIN, 11)};

bool in_panel_text(uint32_t x, uint32_t y) {
    for (const Box& b : PANEL_TEXT)
        if (b.has(x, y)) return true;
    return false;
}

// The corners of the panel and of the trace frame, the pixels just inside
// and outside them, and the read-outs' origins.
TEST(Panel, ListedPixels) {
    probe::paint(GROUND);
    draw_telemetry_panel();
    const Box p = box_of(PANEL), f = box_of(TRACE_FRAME), in = box_of(TRACE_INTERIOR);
    // The baseline is one row inside the trace frame, so the row above it must still be interior
    // fill and the frame's right edge must stay border on it.
    const uint32_t base = TRACE_BASELINE.y;
    struct {
        uint32_t x, y;
        Color want;
    } cases[] = {
        {p.x0, p.y0, PANEL_BORDER},
        {p.x0 + 1, p.y0 + 1, PANEL_FILL},
        {p.x1, p.y1, PANEL_BORDER},
        {p.x1, p.y0, PANEL_BORDER},
        {p.x0, p.y1, PANEL_BORDER},
        {p.x1 - 1, p.y1 - 1, PANEL_FILL},
        {p.x0 - 1, p.y0, GROUND},
        {p.x1 + 1, p.y0, GROUND},
        {p.x0, p.y1 + 1, GROUND},
        {p.x0, p.y0 - 1, GROUND},
        {f.x0, f.y0, PANEL_BORDER},
        {f.x1, f.y1, PANEL_BORDER},
        {f.x0, f.y1, PANEL_BORDER},
        {f.x1, f.y0, PANEL_BORDER},
        {in.x0, in.y0, TRACE_INTERIOR_FILL},
        {in.x1, base - 1, TRACE_INTERIOR_FILL},
        {in.x0, base, TRACE_BASELINE_FILL},
        {in.x1, base, TRACE_BASELINE_FILL},
        {f.x1, base, PANEL_BORDER},
        {f.x0 - 1, (f.y0 + f.y1) / 2, PANEL_FILL},
        {f.x1 + 1, (f.y0 + f.y1) / 2, PANEL_FILL},
        {f.x0, f.y1 + 1, PANEL_FILL},
        {FRAMES_VALUE_ORIGIN.x, FRAMES_VALUE_ORIGIN.y, PANEL_FILL},
        {PULSE_VALUE_ORIGIN.x, PULSE_VALUE_ORIGIN.y, PANEL_FILL},
    };
    for (const auto& c : cases) EXPECT_EQ(probe::at(c.x, c.y), c.want) << c.x << "," << c.y;
}

// Outside the text cells every pixel is one of the panel's flat colours, and
// the read-out areas the animation clears are untouched panel fill.
TEST(Panel, FlatPartsAndReadoutAreas) {
    probe::paint(GROUND);
    draw_telemetry_panel();
    const Box panel = box_of(PANEL), frame = box_of(TRACE_FRAME), inside = box_of(TRACE_INTERIOR);
    uint32_t inked = 0;
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
            // The expected colour is built in layers, each overriding the one before: ground,
            // panel, frame, trace interior. The frame is set as a solid block and the interior
            // then replaces all but its rim.
            Color want = GROUND;
            if (panel.has(x, y)) {
                const bool edge = x == panel.x0 || x == panel.x1 || y == panel.y0 || y == panel.y1;
                want = edge ? PANEL_BORDER : PANEL_FILL;
            }
            if (frame.has(x, y)) want = PANEL_BORDER;
            if (inside.has(x, y))
                want = y == TRACE_BASELINE.y ? TRACE_BASELINE_FILL : TRACE_INTERIOR_FILL;
            // Text cells are exempt only outside the trace frame, so a label running into the
            // frame still fails the exact comparison.
            if (in_panel_text(x, y) && !frame.has(x, y)) {
                // Ink is whatever differs from the flat colour expected here. The total keeps the
                // exemption from hiding labels that were never drawn.
                inked += !(probe::at(x, y) == want);
                continue;
            }
            ASSERT_EQ(probe::at(x, y), want) << x << "," << y;
        }
    EXPECT_GT(inked, 200u) << "the labels show";
    // This pass has no exemption for text cells, so a label reaching into a read-out area fails
    // here even though the loop above skipped it.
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
        // The string is built from data and len, so a wrong length fails as well as a wrong
        // character.
        EXPECT_EQ(std::string(LEVEL_LABELS[i].data, LEVEL_LABELS[i].len), "L" + std::to_string(i));
    }
}

// The expected x is (640 - 7 * code points) / 2 rounded down, and 0 once the text is as wide as
// the screen. The 52-character caption is 364 wide, leaving 276, hence 138. Without the clamp, the
// unsigned subtraction would wrap for the 640-character text.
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
    // The Str carries the byte count, so the accented and em dash cases pass only if caption_x
    // counts code points itself.
    for (const auto& c : cases)
        EXPECT_EQ(caption_x(Str{c.text.data(), uint32_t(c.text.size())}), c.x) << c.text;
}

TEST(Legend, BoxesGapsAndCaption) {
    probe::paint(GROUND);
    draw_level_legend();
    EXPECT_EQ(probe::at(LEVEL_BOX_X, LEVEL_BOX_Y), RAMP_CYAN);
    EXPECT_EQ(probe::at(LEVEL_BOX_X + LEVEL_BOX_WIDTH, LEVEL_BOX_Y), GROUND);
    const Str caption = "refine cascade   L0 Lawful 1uJ  ->  L6 Inference 5mJ"_s;
    // Using len as the cell count works because this caption is plain ASCII: 52 bytes are 52
    // cells, columns 138 to 501.
    const Box caption_cells = cells({caption_x(caption), CAPTION_Y}, caption.len);
    uint32_t caption_ink = 0;
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
            const Color got = probe::at(x, y);
            if (caption_cells.has(x, y)) {
                caption_ink += !(got == GROUND);
                continue;
            }
            const bool box_row = y >= LEGEND_STRIP.y && y < bottom_end(LEGEND_STRIP);
            // Left of LEVEL_BOX_X the unsigned subtraction wraps and i is meaningless. The strip
            // test below must therefore come before i indexes LEVEL_COLORS.
            const uint32_t i = (x - LEVEL_BOX_X) / LEVEL_BOX_PITCH;
            const uint32_t in_pitch = (x - LEVEL_BOX_X) % LEVEL_BOX_PITCH;
            if (!box_row || x < LEGEND_STRIP.x || x >= right_end(LEGEND_STRIP) ||
                in_pitch >= LEVEL_BOX_WIDTH) {
                ASSERT_EQ(got, GROUND) << x << "," << y;
                continue;
            }
            // Inside box i: its colour, except under the label's two cells.
            if (in_pitch < LEVEL_LABEL_INSET || in_pitch >= LEVEL_LABEL_INSET + 2 * GLYPH_WIDTH) {
                ASSERT_EQ(got, LEVEL_COLORS[i]) << x << "," << y;
            }
        }
    EXPECT_GT(caption_ink, 500u);
}

TEST(Brackets, EightStrokes) {
    probe::paint(GROUND);
    draw_corner_brackets();
    // Each corner has a horizontal and a vertical stroke, 26 pixels long and 2 thick, sharing a 2
    // x 2 square. The outer edges keep 9 pixels clear on every side: 639 - 630 = 9 and 399 - 390 =
    // 9.
    const Box strokes[] = {{9, 9, 34, 10},       {9, 9, 10, 34},      {605, 9, 630, 10},
                           {629, 9, 630, 34},    {9, 389, 34, 390},   {9, 365, 10, 390},
                           {605, 389, 630, 390}, {629, 365, 630, 390}};
    const Color bracket = BRACKET;
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
            bool on = false;
            for (const Box& b : strokes) on = on || b.has(x, y);
            ASSERT_EQ(probe::at(x, y), on ? bracket : GROUND) << x << "," << y;
        }
    EXPECT_EQ(probe::at(9, 9), bracket);
    EXPECT_EQ(probe::at(630, 390), bracket);
    // (11, 11) is the first pixel inside the angle of the top left bracket, and (35, 9) is the
    // first one past the end of its upper stroke.
    EXPECT_EQ(probe::at(11, 11), GROUND);
    EXPECT_EQ(probe::at(35, 9), GROUND);
}

} // namespace
