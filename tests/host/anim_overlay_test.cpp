// The small overlays of a frame: the two highlight sweeps, the status dot,
// the prompt cursor and the scan-line band.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "src/pvh/anim/particles.h"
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
    const uint32_t start = LEGEND_STRIP.x, end = right_end(LEGEND_STRIP);
    const SweepCase cases[] = {
        {start, start, {130, 123, 117, 110, 104, 97, 91, 84, 78, 71,
                        65,  58,  52,  45,  39,  32, 26, 19, 13, 6}},
        {end - 2, end - 22, {0,  6,  13, 19, 26, 32,  39,  45,  52,  58,  65,
                             71, 78, 84, 91, 97, 104, 110, 117, 123, 130, 123}},
    };
    for (const SweepCase& k : cases) {
        SetUp();
        draw_legend_sweep(k.centre);
        check_sweep(*this, LEGEND_STRIP, LEGEND_HIGHLIGHT, k);
    }
}

TEST_F(Overlay, TitleShineAndItsCutOff) {
    const uint32_t start = TITLE_STRIP.x, end = right_end(TITLE_STRIP);
    const SweepCase cases[] = {
        {start, start, {70, 63, 57, 50, 44, 38, 31, 25, 19, 12, 6}},
        {end + 8, end - 3, {0, 6, 12}}, // beyond the strip's end, the band's left edge shows
        {end + 10, end - 1, {0}},
        {end + 12, 0, {}},
        {TITLE_SWEEP_LIMIT - SWEEP_STEP, 0, {}},
    };
    for (const SweepCase& k : cases) {
        SetUp();
        draw_title_shine(k.centre);
        check_sweep(*this, TITLE_STRIP, TITLE_HIGHLIGHT, k);
    }
}

// The kept sweeps store only the last band's columns and what the last
// frame's dots left on the legend strip, yet end as the plain restore and
// blend do: for bands that move on, jump back or leave the title strip, and
// for dot squares that touch the strip by one row or column at each edge
// (or miss it by one). A dot's square is drawn over with the visible pattern
// first, as the particles would have left it.
TEST_F(Overlay, KeptSweepsEndAsTheWholeRestore) {
    const Rect& s = LEGEND_STRIP;
    const int32_t FIRST = int32_t(s.y), LAST = int32_t(s.y + s.height - 1);
    const int32_t LEFT = int32_t(s.x), RIGHT = int32_t(s.x + s.width - 1), MID = (FIRST + LAST) / 2;
    const struct {
        uint32_t particle; // 0: dot radius 1, 1: radius 2
        int32_t x, y;
    } dots[] = {{1, 300, LAST + 2},  {1, 300, FIRST - 2}, {0, 300, LAST + 1},
                {0, 300, FIRST - 1}, {1, LEFT - 1, MID},  {1, RIGHT + 2, MID},
                {1, 300, LAST + 3},  {0, 300, FIRST - 2}, {1, 300, MID}};
    const struct {
        uint32_t legend_from, legend_to, title_from, title_to;
    } moves[] = {{101, 103, 186, 190}, {103, 105, 180, 182}, {609, 29, 456, 86}, {29, 31, 86, 88}};
    for (const auto& d : dots)
        for (const auto& m : moves) {
            SetUp();
            Particle particles[PARTICLE_COUNT];
            init_particles(particles);
            SweepKept legend{}, title{};
            draw_legend_sweep(legend, m.legend_from, particles);
            draw_title_shine(title, m.title_from);
            Particle& p = particles[d.particle];
            p.dot_x[1] = d.x;
            p.dot_y[1] = d.y;
            const int32_t r = p.dot_radius;
            for (int32_t y = d.y - r; y <= d.y + r; ++y)
                for (int32_t x = d.x - r; x <= d.x + r; ++x)
                    *pixel_at(FRAMEBUFFER_BASE, uint32_t(x), uint32_t(y)) =
                        was(uint32_t(x), uint32_t(y));
            const Screen drawn = snapshot();
            draw_legend_sweep(legend, m.legend_to, particles);
            draw_title_shine(title, m.title_to);
            const Screen got = snapshot();
            load(drawn);
            draw_legend_sweep(m.legend_to);
            draw_title_shine(m.title_to);
            ASSERT_EQ(first_difference(got, snapshot()), "")
                << "dot (" << d.x << ", " << d.y << ") legend to " << m.legend_to;
        }
}

// Each centre runs from its start in steps to the last one below its limit,
// then starts again: back at the start after as many frames as it has
// positions.
TEST(Sweeps, AdvanceAndCycleLengths) {
    const auto last = [](uint32_t start, uint32_t limit) {
        return start + (limit - 1 - start) / SWEEP_STEP * SWEEP_STEP;
    };
    const uint32_t legend_last = last(LEGEND_SWEEP_START, LEGEND_SWEEP_LIMIT);
    const uint32_t title_last = last(TITLE_SWEEP_START, TITLE_SWEEP_LIMIT);
    uint32_t legend = legend_last - SWEEP_STEP, title = title_last - SWEEP_STEP;
    advance_sweeps(legend, title);
    EXPECT_EQ(legend, legend_last);
    EXPECT_EQ(title, title_last);
    advance_sweeps(legend, title);
    EXPECT_EQ(legend, LEGEND_SWEEP_START);
    EXPECT_EQ(title, TITLE_SWEEP_START);
    const uint32_t legend_positions = (legend_last - LEGEND_SWEEP_START) / SWEEP_STEP + 1;
    const uint32_t title_positions = (title_last - TITLE_SWEEP_START) / SWEEP_STEP + 1;
    uint32_t legend_period = 0, title_period = 0;
    for (uint32_t f = 1; f <= legend_positions * title_positions; ++f) {
        advance_sweeps(legend, title);
        if (legend == LEGEND_SWEEP_START && legend_period == 0) legend_period = f;
        if (title == TITLE_SWEEP_START && title_period == 0) title_period = f;
    }
    EXPECT_EQ(legend_period, legend_positions);
    EXPECT_EQ(title_period, title_positions);
}

TEST_F(Overlay, LiveDotRingsAndBrightness) {
    const struct {
        uint32_t tick, level;
    } cases[] = {{0, 90}, {29, 249}, {30, 255}, {31, 249}, {59, 95}, {60, 90}};
    for (const auto& c : cases) {
        SetUp();
        draw_live_dot(c.tick);
        const uint32_t cx = LIVE_DOT_CENTER.x, cy = LIVE_DOT_CENTER.y;
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const uint32_t x = cx + dx, y = cy + dy, r = dx * dx + dy * dy;
                const uint32_t a = r < 2 ? c.level : r < 5 ? 3 * c.level / 4 : c.level / 2;
                const bool inked = dx >= -3 && dx <= 3 && dy >= -3 && dy <= 3 && r < 10;
                const uint32_t want = inked ? blend_value(back(x, y), LIVE_DOT, a) : back(x, y);
                ASSERT_EQ(pixel(x, y), want) << "tick " << c.tick << " (" << x << ", " << y << ")";
            }
        expect_untouched_outside(LIVE_DOT_BOX);
        // Inside the box but off the dot (the star at (cx - 1, cy - 3) on the
        // boot screen), its top row and its right column show the backdrop.
        const Rect& box = LIVE_DOT_BOX;
        EXPECT_EQ(pixel(cx - 1, cy - 3), back(cx - 1, cy - 3));
        EXPECT_EQ(pixel(cx - 3, cy - 1), back(cx - 3, cy - 1));
        for (uint32_t i = 0; i < box.width; ++i) {
            EXPECT_EQ(pixel(box.x + i, box.y), back(box.x + i, box.y));
            EXPECT_EQ(pixel(right_end(box) - 1, box.y + i), back(right_end(box) - 1, box.y + i));
        }
        if (c.level == 255) {
            EXPECT_EQ(rgba_at(cx, cy), rgba(pack_opaque(LIVE_DOT)));
            EXPECT_EQ(rgba_at(cx, cy + 1), rgba(pack_opaque(LIVE_DOT)));
        }
    }
}

// The kept dot stores nothing while its level holds, yet ends every frame as
// the plain restore and blend leave it: through a level that changes, one
// that comes back at another tick, and erases whose rows go over the box by
// one row at either edge (scribbled first, as the erase would have left
// them), or just miss it.
TEST_F(Overlay, KeptLiveDotEndsAsTheWholeRedraw) {
    const Rect& box = LIVE_DOT_BOX;
    const uint32_t top = box.y, bottom = box.y + box.height - 1;
    const struct {
        uint32_t tick, erase_row;
    } steps[] = {{0, SCREEN_HEIGHT},  {1, SCREEN_HEIGHT}, {1, SCREEN_HEIGHT},
                 {59, SCREEN_HEIGHT}, {59, bottom + 2},   {59, top - 2},
                 {59, bottom + 3},    {59, top - 3},      {30, bottom + 3}};
    LiveDotKept kept{};
    for (const auto& st : steps) {
        const RowSpan rows = erase_rows(st.erase_row);
        for (uint32_t y = rows.first; y < rows.end; ++y)
            for (uint32_t x = 0; x < SCREEN_WIDTH; ++x)
                *pixel_at(FRAMEBUFFER_BASE, x, y) = 0xFF000000u | (x * 2654435761u ^ y);
        const Screen drawn = snapshot();
        draw_live_dot(kept, st.tick, st.erase_row);
        const Screen got = snapshot();
        load(drawn);
        draw_live_dot(st.tick);
        ASSERT_EQ(first_difference(got, snapshot()), "")
            << "tick " << st.tick << " erase row " << st.erase_row;
        load(got);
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
        for (uint32_t y = CURSOR_BOX.y; y < bottom_end(CURSOR_BOX); ++y)
            for (uint32_t x = CURSOR_BOX.x; x < right_end(CURSOR_BOX); ++x) {
                const bool block = c.shown && x >= CURSOR.x && x < right_end(CURSOR) &&
                                   y >= CURSOR.y && y < bottom_end(CURSOR);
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
