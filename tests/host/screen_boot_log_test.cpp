// The typed boot log: pacing (one delay per code point), drawing equal to
// draw_text, the bottom-row clip, and where the log and prompt land.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arch/host.h"
#include "gfx/text.h"
#include "src/pvh/screen/background.h"
#include "src/pvh/screen/screen.h"
#include "support/surfaces.h"

namespace {

constexpr Color GROUND = {40, 50, 60};
constexpr Color INK = {120, 220, 220};

using probe::snapshot;

Str str(const std::string& s) {
    return {s.data(), uint32_t(s.size())};
}

TEST(BootLog, OneDelayPerCodePoint) {
    struct {
        std::string text;
        uint64_t delays;
    } cases[] = {
        {"", 0},
        {"a", 1},
        {"   ", 3}, // spaces are paced too
        {"a b", 3},
        {"x\n\x01~\x7F", 5},                         // characters without a glyph are paced
        {"\xE2\x80\x94\xC3\xA9\xF0\x9F\x99\x82", 3}, // 3-, 2- and 4-byte sequences
    };
    for (const auto& c : cases) {
        probe::paint(GROUND);
        arch::host::reset();
        type_text(20, 100, str(c.text), INK);
        EXPECT_EQ(arch::host::busy_delay_count(), c.delays) << c.text;
    }
}

// Away from the screen's edges type_text leaves exactly what draw_text does.
TEST(BootLog, DrawsLikeDrawText) {
    const std::string samples[] = {
        "compute  sum(i^2, i<1024) = 357389824   [ok]",
        "a\xE2\x80\x94z\n!",
        "entry    PVH 32-bit protected  ->  long mode (self-trampoline)",
    };
    for (const std::string& s : samples) {
        probe::paint(GROUND);
        draw_text(20, 148, str(s), INK);
        const auto want = snapshot();
        probe::paint(GROUND);
        type_text(20, 148, str(s), INK);
        EXPECT_TRUE(snapshot() == want) << s;
    }
}

// At y = 390 only glyph rows 0..9 fit: they match the same text typed higher
// up, nothing is written past row 399 (the surface ends there), and every
// character still makes its delay.
TEST(BootLog, RowsBelowTheScreenAreDropped) {
    const std::string text = "Hgjy_|[]";
    probe::paint(GROUND);
    type_text(20, 300, str(text), INK);
    const auto high = snapshot();
    probe::paint(GROUND);
    arch::host::reset();
    type_text(20, 390, str(text), INK);
    EXPECT_EQ(arch::host::busy_delay_count(), text.size());
    for (uint32_t r = 0; r < 10; ++r)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x)
            ASSERT_EQ(probe::pixel(x, 390 + r), high[(300 + r) * SCREEN_WIDTH + x])
                << x << "," << r;
    uint32_t inked_below = 0;
    for (uint32_t r = 10; r < 16; ++r)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x)
            inked_below += !(high[(300 + r) * SCREEN_WIDTH + x] == pack_opaque(GROUND));
    EXPECT_GT(inked_below, 0u) << "the sample has ink in rows 10..15 to drop";
}

TEST(BootLog, ColumnsBeyondTheEdgeAreDroppedButPaced) {
    probe::paint(GROUND);
    arch::host::reset();
    type_text(637, 100, "HHHH"_s, INK);
    EXPECT_EQ(arch::host::busy_delay_count(), 4u);
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < 637; ++x) ASSERT_EQ(probe::at(x, y), GROUND) << x << "," << y;
}

// A character is visible before its delay: at the k-th delay exactly the first
// k code points are on the screen, each drawn as draw_text draws it.
TEST(BootLog, EachDelayFollowsItsCharacter) {
    // (bytes of the text, byte length of each code point): a glyph, a space,
    // a character without a glyph, a two-byte and a plain one.
    const std::string text = "H j\xE2\x80\x94\xC3\xA9~";
    const uint32_t sizes[] = {1, 1, 1, 3, 2, 1};
    std::vector<std::vector<uint32_t>> want;
    for (uint32_t k = 1, bytes = 0; k <= std::size(sizes); ++k) {
        bytes += sizes[k - 1];
        probe::paint(GROUND);
        draw_text(20, 100, str(text.substr(0, bytes)), INK);
        want.push_back(snapshot());
    }
    probe::paint(GROUND);
    arch::host::reset();
    std::vector<uint64_t> wrong;
    arch::host::set_busy_delay_observer([&] {
        const uint64_t k = arch::host::busy_delay_count();
        if (k > want.size() || snapshot() != want[k - 1]) wrong.push_back(k);
    });
    type_text(20, 100, str(text), INK);
    arch::host::reset();
    EXPECT_TRUE(wrong.empty()) << "first wrong screen at delay " << wrong.front();
}

TEST(BootLog, TwoHundredTwentyOneDelays) {
    probe::paint(GROUND);
    arch::host::reset();
    type_boot_log();
    EXPECT_EQ(arch::host::busy_delay_count(), 221u);
}

// The log's four lines and the prompt stay in rows 88..181 and x 20..453;
// the prompt's seven cells end at x = 68.
TEST(BootLog, WhereTheLogLands) {
    probe::paint(GROUND);
    type_boot_log();
    uint32_t prompt_last_x = 0;
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
            if (probe::at(x, y) == GROUND) continue;
            ASSERT_TRUE(x >= 20 && x <= 453 && y >= 88 && y <= 181) << x << "," << y;
            const bool line_row = (y - 88) % 20 < 16 && y <= 163;
            ASSERT_TRUE(line_row || (y >= 166 && y <= 181)) << x << "," << y;
            if (y >= 166) prompt_last_x = std::max(prompt_last_x, x);
        }
    EXPECT_GE(prompt_last_x, 62u) << "the 'y' of ready is drawn in the last cell";
    EXPECT_LE(prompt_last_x, 68u);
    // Only the last line is in the highlight colour, far greener than red;
    // the grey-blue lines above keep green and red close together.
    auto greenish = [](uint32_t y0, uint32_t y1) {
        uint32_t n = 0;
        for (uint32_t y = y0; y <= y1; ++y)
            for (uint32_t x = 20; x <= 453; ++x) n += probe::at(x, y).g > probe::at(x, y).r + 40;
        return n;
    };
    EXPECT_EQ(greenish(88, 143), 0u);
    EXPECT_GT(greenish(148, 163), 100u);
}

// Before the typed log, its rows show only the background and the stars.
TEST(BootLog, NothingOfTheLogBeforeItIsTyped) {
    draw_background();
    draw_star_field();
    const auto sky = snapshot();
    draw_static_layers();
    for (uint32_t y = 88; y <= 181; ++y)
        for (uint32_t x = 20; x <= 453; ++x)
            ASSERT_EQ(probe::pixel(x, y), sky[y * SCREEN_WIDTH + x]) << x << "," << y;
}

} // namespace
