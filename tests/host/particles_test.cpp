// The orbiting particles: the initial table, positions, colours, the erase
// order, the guards, and the phase against its reference form.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "arch/host.h"
#include "gfx/surface.h"
#include "reference/anim_reference.h"
#include "src/pvh/anim/animation.h"
#include "src/pvh/anim/particles.h"
#include "support/panic_capture.h"
#include "support/surfaces.h"

namespace {

constexpr Color FIELD = {40, 30, 80};

// A head's centre: its class colour halfway to white.
constexpr Color whitened(Color c) {
    return {static_cast<uint8_t>((c.r + 255) / 2), static_cast<uint8_t>((c.g + 255) / 2),
            static_cast<uint8_t>((c.b + 255) / 2)};
}

using anim_test::fill_surface;
void fill_visible(Color c) {
    fill_surface(FRAMEBUFFER_BASE, c);
}

uint32_t visible_at(uint32_t x, uint32_t y) {
    return anim_test::pixel(x, y);
}
uint32_t backdrop_at(uint32_t x, uint32_t y) {
    return anim_test::pixel(x, y, BACKDROP_BASE);
}

// Different random contents on the two surfaces, so that a restore shows.
void scramble_surfaces(uint32_t seed) {
    std::mt19937 rng(seed);
    for (uintptr_t base : {FRAMEBUFFER_BASE, BACKDROP_BASE})
        for (uint32_t i = 0; i < SCREEN_BYTES / 4; ++i)
            reinterpret_cast<uint32_t*>(base)[i] = rng() | 0xFF000000u;
}

class Particles : public ::testing::Test {
  protected:
    Particle table[PARTICLE_COUNT];
    void SetUp() override {
        panic_capture::reset_panic_state();
        arch::host::fill_surfaces(0);
        fill_visible(FIELD);
        init_particles(table);
    }
    void TearDown() override { panic_capture::reset_panic_state(); }
};

} // namespace

TEST_F(Particles, InitialTableFirstRowsAndInvariants) {
    struct Row {
        uint32_t angle;
        int32_t radius, step, dot_radius;
        uint8_t color_class;
    } rows[] = {{0, 118, -1, 1, 0},
                {79, 127, 2, 2, 1},
                {158, 136, 1, 2, 2},
                {237, 145, -2, 2, 0},
                {60, 154, 1, 1, 1}};
    for (uint32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(table[k].angle, rows[k].angle) << k;
        EXPECT_EQ(table[k].orbit_radius, rows[k].radius) << k;
        EXPECT_EQ(table[k].angular_step, rows[k].step) << k;
        EXPECT_EQ(table[k].dot_radius, rows[k].dot_radius) << k;
        EXPECT_EQ(table[k].color_class, rows[k].color_class) << k;
    }
    for (const Particle& p : table) {
        EXPECT_LT(p.angle, 256u);
        EXPECT_GE(p.orbit_radius, 118);
        EXPECT_LE(p.orbit_radius, 161);
        EXPECT_LT(p.color_class, 3);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(p.dot_x[i], NO_POSITION);
            EXPECT_EQ(p.dot_y[i], NO_POSITION);
        }
    }
}

TEST_F(Particles, FirstFramePositions) {
    const anim_test::Screen backdrop_before = anim_test::snapshot(BACKDROP_BASE);
    draw_particles(table, 0);
    struct Case {
        uint32_t k;
        int32_t x[3], y[3];
    } cases[] = {
        // Step -1: drawn at angle 255, trails at 2 and 5.
        {0, {307, 307, 307}, {255, 265, 275}},
        // Low on its orbit: all three pressed onto row 398 - 1.
        {4, {204, 218, 231}, {397, 397, 397}},
    };
    for (const Case& c : cases)
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(table[c.k].dot_x[i], c.x[i]) << c.k << " dot " << i;
            EXPECT_EQ(table[c.k].dot_y[i], c.y[i]) << c.k << " dot " << i;
        }
    EXPECT_EQ(table[0].angle, 255u);
    EXPECT_EQ(table[4].angle, 61u);
    // Every stored position keeps the dot's square inside with a margin.
    for (const Particle& p : table)
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_GE(p.dot_x[i] - p.dot_radius, 1);
            EXPECT_LE(p.dot_x[i] + p.dot_radius, 638);
            EXPECT_GE(p.dot_y[i] - p.dot_radius, 1);
            EXPECT_LE(p.dot_y[i] + p.dot_radius, 398);
        }
    // Frame 0 erases nothing and the backdrop is only read.
    EXPECT_EQ(anim_test::first_difference(anim_test::snapshot(BACKDROP_BASE), backdrop_before), "");
}

TEST_F(Particles, HeadCentreTakesTheWhitenedColourAtAlphaB) {
    // Particle 0 (amber): b = 190 + trunc(65 * wave(2 * tick) / 1024).
    struct Case {
        uint32_t tick, b;
    } cases[] = {{32, 255}, {96, 125}, {0, 190}};
    const Color head = whitened(PARTICLE_AMBER);
    for (const Case& c : cases) {
        fill_visible(FIELD);
        init_particles(table);
        draw_particles(table, c.tick);
        const uint32_t want = blend_value(pack_opaque(FIELD), head, c.b);
        EXPECT_EQ(visible_at(table[0].dot_x[0], table[0].dot_y[0]), want) << c.tick;
    }
    EXPECT_EQ(blend_value(pack_opaque(FIELD), head, 255), pack_opaque(head));
}

TEST_F(Particles, WhitenedColoursOfTheThreeClasses) {
    const Color want[3] = {whitened(PARTICLE_AMBER), whitened(PARTICLE_CYAN),
                           whitened(PARTICLE_VIOLET)};
    // Particle k has class k mod 3; b = 255 needs (2 * tick + 23 * k) mod 256
    // = 64, which only even k can reach.
    const uint32_t ks[3] = {6, 10, 2}; // heads no later particle covers
    for (uint32_t cls = 0; cls < 3; ++cls) {
        const uint32_t k = ks[cls];
        uint32_t tick = 0;
        while ((2 * tick + 23 * k) % 256 != 64) ++tick;
        fill_visible(FIELD);
        init_particles(table);
        draw_particles(table, tick);
        EXPECT_EQ(visible_at(table[k].dot_x[0], table[k].dot_y[0]), pack_opaque(want[cls]))
            << "class " << cls << " tick " << tick;
    }
}

TEST_F(Particles, LargestHorizontalOffsetIsExactlyR) {
    // Orbit 161 with the wobble at its peak (wave(64) = 1024 at tick 64 for
    // particle 0): R = 167; angle 1 - 1 = 0 puts the head at x = 190 + 167.
    table[0].orbit_radius = 161;
    table[0].angle = 1;
    draw_particles(table, 64);
    EXPECT_EQ(table[0].dot_x[0], 357);
    EXPECT_EQ(table[0].dot_y[0], 258);
    // A quarter turn on, straight down: 258 + 167 = 425, pressed onto row 397.
    init_particles(table);
    table[0].orbit_radius = 161;
    table[0].angle = 65;
    draw_particles(table, 64);
    EXPECT_EQ(table[0].dot_x[0], 190);
    EXPECT_EQ(table[0].dot_y[0], 397);
}

TEST_F(Particles, LaterEraseWipesAnEarlierDotButNotTheOtherWayRound) {
    // Particle 1's stored head square covers where particle 0 draws its head
    // in frame 0: particle 1 erases it again in the same frame.
    fill_surface(BACKDROP_BASE, {1, 2, 3});
    table[1].dot_x[0] = 307;
    table[1].dot_y[0] = 255;
    draw_particles(table, 0);
    for (int32_t dy = -2; dy <= 2; ++dy)
        for (int32_t dx = -2; dx <= 2; ++dx)
            EXPECT_EQ(visible_at(307 + dx, 255 + dy), pack_opaque({1, 2, 3})) << dx << "," << dy;
    // The other way: particle 0's stored square (radius 1) lies under
    // particle 1's new head; it is erased before particle 1 draws, so the
    // head disc, which covers the whole 3 x 3 square, survives intact.
    fill_surface(BACKDROP_BASE, FIELD);
    fill_surface(FRAMEBUFFER_BASE, FIELD);
    init_particles(table);
    draw_particles(table, 0);
    const int32_t hx = table[1].dot_x[0], hy = table[1].dot_y[0];
    uint32_t head[3][3];
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) head[dy + 1][dx + 1] = visible_at(hx + dx, hy + dy);
    fill_surface(FRAMEBUFFER_BASE, FIELD);
    init_particles(table);
    table[0].dot_x[0] = hx;
    table[0].dot_y[0] = hy;
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) put_pixel(hx + dx, hy + dy, {9, 9, 9});
    draw_particles(table, 0);
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
            EXPECT_EQ(visible_at(hx + dx, hy + dy), head[dy + 1][dx + 1]) << dx << "," << dy;
}

TEST_F(Particles, EraseSquaresAreCutAtTheEdgesAndSkippedWhenOffTheTopOrLeft) {
    struct Case {
        int32_t x, y;
        bool restored;
    } cases[] = {{639, 399, true},
                 {638, 200, true},
                 {1, 1, false},
                 {2, 2, true},
                 {NO_POSITION, NO_POSITION, false},
                 {100, 1, false},
                 {1, 100, false}};
    for (const Case& c : cases) {
        init_particles(table);
        scramble_surfaces(5);
        table[103].dot_x[2] = c.x; // particle 103: dot radius 2, drawn last
        table[103].dot_y[2] = c.y;
        const int32_t px = c.x < 0 ? 0 : c.x, py = c.y < 0 ? 0 : c.y;
        const uint32_t before = visible_at(px, py);
        draw_particles(table, 0);
        // The stored position is off every orbit here, so only the erase can
        // have changed it.
        EXPECT_EQ(visible_at(px, py), c.restored ? backdrop_at(px, py) : before)
            << c.x << "," << c.y;
    }
}

TEST_F(Particles, InvertedClampBoundsPanicWithBothBounds) {
    struct Case {
        int32_t dot_radius;
        const char* message;
    } cases[] = {{200, "min > max. min = 201, max = 198"},  // rows 201..198
                 {319, "min > max. min = 320, max = 319"}}; // columns first
    for (const Case& c : cases) {
        init_particles(table);
        table[0].dot_radius = c.dot_radius;
        const panic_capture::Location loc = panic_capture::parse_panic(
            panic_capture::capture_panic([&] { draw_particles(table, 0); }));
        EXPECT_EQ(loc.message, c.message);
        panic_capture::expect_raised_at(loc, "src/pvh/anim/particles.cpp", "checked_clamp");
    }
}

TEST_F(Particles, ColourClassOutOfRangePanics) {
    table[5].color_class = 3;
    const panic_capture::Location loc =
        panic_capture::parse_panic(panic_capture::capture_panic([&] { draw_particles(table, 0); }));
    EXPECT_EQ(loc.message, "index out of bounds: the len is 3 but the index is 3");
    panic_capture::expect_raised_at(loc, "src/pvh/anim/particles.cpp", "checked_index");
}

TEST_F(Particles, MatchesTheReferenceFormOverManyFrames) {
    struct Run {
        uint32_t first_tick;
        uint32_t frames;
    } runs[] = {{0, 1500}, {1431655765u - 40, 200}};
    for (const Run& run : runs) {
        scramble_surfaces(run.first_tick);
        init_particles(table);
        AnimationState plain = ref::initial_state();
        uint32_t tick = run.first_tick;
        for (uint32_t f = 0; f < run.frames; ++f) {
            // Three frames per tick; past 1431655765 the tick wraps to 0
            // with the frame counter.
            const anim_test::Screen before = anim_test::snapshot();
            draw_particles(table, tick);
            const anim_test::Screen got = anim_test::snapshot();
            anim_test::load(before);
            ref::particles(plain.particles, int(tick));
            for (uint32_t k = 0; k < PARTICLE_COUNT; ++k)
                for (uint32_t i = 0; i < 3; ++i)
                    ASSERT_TRUE(table[k].dot_x[i] == plain.particles[k].dot_x[i] &&
                                table[k].dot_y[i] == plain.particles[k].dot_y[i])
                        << "frame " << f << " particle " << k;
            if (f < 40 || f % 9 == 0 || f + 1 == run.frames) {
                ASSERT_EQ(anim_test::first_difference(anim_test::snapshot(), got), "")
                    << "frame " << f;
            }
            if (f % 3 == 2) tick = tick == 1431655765u ? 0 : tick + 1;
        }
    }
}
