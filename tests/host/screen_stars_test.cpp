// The star field: the generator's first draws, the skipped draws, the kinds,
// the halo clips, and the whole field against a plain reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "reference/boot_screen_reference.h"
#include "src/pvh/screen/background.h"
#include "src/pvh/screen/screen.h"
#include "support/surfaces.h"

namespace {

constexpr Color GROUND = {40, 50, 60};

Color blended(Color d, Color c, uint32_t a) {
    const uint32_t p = blend_value(pack_opaque(d), c, a);
    return {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)};
}

// The generator state whose next step is s (1664525 is odd, so invertible).
uint32_t state_before(uint32_t s) {
    uint32_t inv = 1664525u;
    for (int i = 0; i < 5; ++i) inv *= 2 - 1664525u * inv;
    return (s - 1013904223u) * inv;
}

// A second word of a draw with kind k (0..15) and brightness b (0..51).
uint32_t kind_word(uint32_t k, uint32_t b) {
    const uint32_t high = k << 25; // what the kind's bits add to s >> 3
    return k << 28 | ((b + 52 - high % 52) % 52) << 3;
}

constexpr uint32_t BIG_KIND = 0; // kind 0, brightness 0: coverage 80, halo 26

// A first word of a draw that lands on (x, y).
uint32_t word_at(uint32_t x, uint32_t y) {
    const uint32_t low = (x + 640 * 1024 - (y * 1024) % 640) % 640;
    return (y * 1024 + low) << 9;
}

TEST(Stars, FirstDraws) {
    EXPECT_EQ(lcg_step(STAR_SEED), 0x75432777u);
    uint32_t state = STAR_SEED;
    const StarDraw first = next_star_draw(state);
    EXPECT_EQ(first.x, 531u);
    EXPECT_EQ(first.y, 152u);
    EXPECT_TRUE(first.drawn);
    EXPECT_EQ(first.kind_state, 0xCD305E6Au);
    EXPECT_TRUE(is_big_star(first.kind_state));
    const StarDraw second = next_star_draw(state);
    EXPECT_EQ(second.x, 253u);
    EXPECT_EQ(second.y, 11u);
    EXPECT_FALSE(is_big_star(second.kind_state));

    probe::paint(GROUND);
    draw_star(first.x, first.y, first.kind_state);
    draw_star(second.x, second.y, second.kind_state);
    EXPECT_EQ(probe::at(531, 152), blended(GROUND, STAR_CORE, 101));
    EXPECT_EQ(probe::at(532, 152), blended(GROUND, STAR_HALO, 33));
    EXPECT_EQ(probe::at(531, 153), blended(GROUND, STAR_HALO, 33));
    EXPECT_EQ(probe::at(253, 11), blended(GROUND, STAR_CORE, 69));
    for (auto [x, y] :
         {std::pair{530u, 152u}, {531u, 151u}, {532u, 153u}, {254u, 11u}, {253u, 12u}})
        EXPECT_EQ(probe::at(x, y), GROUND) << x << "," << y;
}

TEST(Stars, SixtyFourDrawsThreeSkippedTenBig) {
    uint32_t state = STAR_SEED, big = 0, small = 0;
    std::vector<uint32_t> skipped;
    for (uint32_t i = 1; i <= STAR_DRAWS; ++i) {
        const StarDraw d = next_star_draw(state);
        if (!d.drawn)
            skipped.push_back(i);
        else if (is_big_star(d.kind_state))
            ++big;
        else
            ++small;
    }
    EXPECT_EQ(skipped, (std::vector<uint32_t>{20, 27, 31}));
    EXPECT_EQ(big, 10u);
    EXPECT_EQ(small, 51u);
}

// The box test uses the first word alone; a skipped draw steps the generator
// once, a drawn one twice.
TEST(Stars, StarFreeBoxEdges) {
    struct {
        uint32_t x, y;
        bool drawn;
    } cases[] = {{265, 200, true}, {264, 200, false}, {114, 183, true},  {115, 183, false},
                 {190, 182, true}, {190, 333, true},  {190, 332, false}, {115, 332, false}};
    for (const auto& c : cases) {
        const uint32_t s = word_at(c.x, c.y);
        uint32_t state = state_before(s);
        const StarDraw d = next_star_draw(state);
        EXPECT_EQ(d.x, c.x);
        EXPECT_EQ(d.y, c.y);
        EXPECT_EQ(d.drawn, c.drawn) << c.x << "," << c.y;
        EXPECT_EQ(state, c.drawn ? lcg_step(s) : s) << c.x << "," << c.y;
    }
}

TEST(Stars, KindsAndBrightness) {
    struct {
        uint32_t kind_state;
        bool big;
        uint32_t coverage;
    } cases[] = {
        {kind_word(0, 0), true, 80},    {kind_word(6, 0), true, 80},
        {kind_word(12, 0), true, 80},   {kind_word(1, 0), false, 28},
        {kind_word(5, 17), false, 45},  {kind_word(15, 0), false, 28},
        {kind_word(0, 51), true, 131},  {kind_word(7, 51), false, 79},
        {kind_word(12, 21), true, 101}, {0xCD305E6Au, true, 101},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_big_star(c.kind_state), c.big) << std::hex << c.kind_state;
        probe::paint(GROUND);
        draw_star(300, 100, c.kind_state);
        EXPECT_EQ(probe::at(300, 100), blended(GROUND, STAR_CORE, c.coverage))
            << std::hex << c.kind_state;
        EXPECT_EQ(probe::at(301, 100), c.big ? blended(GROUND, STAR_HALO, c.coverage / 3) : GROUND);
    }
}

// A big star in column 639 has no right halo (and none wraps to the next row's
// first pixel); one in row 399 has no lower halo.
TEST(Stars, HaloClipsAtTheEdges) {
    struct {
        uint32_t x, y;
        bool right, below;
    } cases[] = {{639, 200, false, true},
                 {100, 399, true, false},
                 {639, 399, false, false},
                 {638, 398, true, true},
                 {114, 200, true, true}};
    const Color core = blended(GROUND, STAR_CORE, 80), halo = blended(GROUND, STAR_HALO, 26);
    for (const auto& c : cases) {
        probe::paint(GROUND);
        draw_star(c.x, c.y, BIG_KIND);
        EXPECT_EQ(probe::at(c.x, c.y), core);
        if (c.x < 639) {
            EXPECT_EQ(probe::at(c.x + 1, c.y), c.right ? halo : GROUND);
        }
        if (c.y < 399) {
            EXPECT_EQ(probe::at(c.x, c.y + 1), c.below ? halo : GROUND);
        }
        if (c.x == 639 && c.y < 399) {
            EXPECT_EQ(probe::at(0, c.y + 1), GROUND) << "a halo wrapped to the next row";
        }
    }
    probe::paint(GROUND);
    draw_star(639, 399, kind_word(1, 0));
    EXPECT_EQ(probe::at(639, 399), blended(GROUND, STAR_CORE, 28));
}

TEST(Stars, FieldEqualsPlainDefinition) {
    draw_background();
    const probe::Screen sky = probe::snapshot();
    ref::star_field();
    const probe::Screen want = probe::snapshot();
    probe::load(sky);
    draw_star_field();
    uint32_t changed = 0;
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
            ASSERT_EQ(probe::pixel(x, y), want[y * SCREEN_WIDTH + x]) << x << "," << y;
            changed += probe::at(x, y) == background_color(x, y) ? 0 : 1;
        }
    // 61 stars plus 10 big stars' two halo pixels, less any blend too faint to
    // change a channel; nothing at all inside the core box.
    EXPECT_GT(changed, 61u);
    EXPECT_LE(changed, 81u);
    for (uint32_t y = CORE_BOX.y; y < CORE_BOX.y + CORE_BOX.height; ++y)
        for (uint32_t x = CORE_BOX.x; x < CORE_BOX.x + CORE_BOX.width; ++x)
            if (!(probe::at(x, y) == background_color(x, y))) {
                // Only a halo of a star just left of or above the box may land here.
                EXPECT_TRUE(x == CORE_BOX.x || y == CORE_BOX.y) << x << "," << y;
            }
}

} // namespace
