// Fills and restores move two pixels at a time: whatever the parity of the
// first column and of the width, exactly the rectangle changes, the last odd
// pixel included and nothing beyond it.
#include <gtest/gtest.h>

#include "arch/host.h"
#include "gfx/surface.h"

namespace {

struct Span {
    uint32_t x, width;
};

// Every parity of start and width, the right edge, and single pixels.
constexpr Span SPANS[] = {{0, 1}, {0, 2},   {0, 3},   {1, 1},   {1, 2},   {1, 5},  {2, 4},
                          {3, 7}, {637, 3}, {638, 2}, {639, 1}, {0, 640}, {1, 639}};

void paint(uintptr_t base, uint32_t seed) {
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x)
            *pixel_at(base, x, y) = (x * 2654435761u) ^ (y * 40503u) ^ seed;
}

// The first pixel that breaks "inside shows want(x, y), outside keeps before".
template <typename Want>
std::string check(Span s, uint32_t y0, uint32_t h, Want want, uint32_t seed) {
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
            const bool inside = x >= s.x && x < s.x + s.width && y >= y0 && y < y0 + h;
            const uint32_t before = (x * 2654435761u) ^ (y * 40503u) ^ seed;
            if (*pixel_at(FRAMEBUFFER_BASE, x, y) != (inside ? want(x, y) : before))
                return "x " + std::to_string(x) + " y " + std::to_string(y);
        }
    return "";
}

TEST(PixelPairs, RestoreCopiesExactlyItsRectangle) {
    for (const Span& s : SPANS) {
        paint(BACKDROP_BASE, 0x1234);
        paint(FRAMEBUFFER_BASE, 0xBEEF);
        restore_rect(s.x, 10, s.width, 3);
        const auto want = [](uint32_t x, uint32_t y) { return *pixel_at(BACKDROP_BASE, x, y); };
        EXPECT_EQ(check(s, 10, 3, want, 0xBEEF), "") << "x " << s.x << " width " << s.width;
    }
}

TEST(PixelPairs, FillWritesExactlyItsRectangle) {
    const Color c{1, 2, 3};
    for (const Span& s : SPANS) {
        paint(FRAMEBUFFER_BASE, 0xBEEF);
        fill_rect(s.x, 397, s.width, 3, c);
        const auto want = [c](uint32_t, uint32_t) { return pack_opaque(c); };
        EXPECT_EQ(check(s, 397, 3, want, 0xBEEF), "") << "x " << s.x << " width " << s.width;
    }
}

} // namespace
