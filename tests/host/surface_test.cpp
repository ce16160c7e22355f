// The pixel primitives: the exact blend quotient, the clipped fill, the
// backdrop round trip and the counted delay.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "arch/host.h"
#include "gfx/surface.h"

namespace {

uint8_t* visible_bytes() {
    return reinterpret_cast<uint8_t*>(FRAMEBUFFER_BASE);
}
uint8_t* backdrop_bytes() {
    return reinterpret_cast<uint8_t*>(BACKDROP_BASE);
}

// A screen where every byte differs from its neighbours, A bytes included.
void paint_pattern(uintptr_t base, uint32_t seed) {
    uint32_t v = seed;
    for (uint32_t i = 0; i < SCREEN_BYTES / 4; ++i) {
        v = v * 1664525u + 1013904223u;
        reinterpret_cast<uint32_t*>(base)[i] = v;
    }
}

} // namespace

TEST(Div255, ExactFloorOverTheWholeBlendRange) {
    // 66298 is where 0x8081 >> 23 first goes wrong; every blend numerator is <= 65025.
    for (uint32_t v = 0; v <= 66298; ++v) ASSERT_EQ(div255(v), v / 255) << "v = " << v;
}

// Every destination byte, colour byte and coverage: 2^24 cases per channel.
// The three channels carry different values so that a mixed-up shift or mask
// shows; A goes to 255 whatever it held.
TEST(BlendValue, ExactFormulaOverTheWholeDomain) {
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t d = 0; d < 256; ++d) {
            const uint32_t g = 255 - d, b = d ^ 0x5A;
            const uint32_t dst = d | g << 8 | b << 16 | (a ^ d) << 24;
            for (uint32_t c = 0; c < 256; ++c) {
                const Color col{uint8_t(c), uint8_t(c ^ 0xA5), uint8_t(255 - c)};
                const uint32_t got = blend_value(dst, col, a);
                const uint32_t want = blend_channel(d, col.r, a) | blend_channel(g, col.g, a) << 8 |
                                      blend_channel(b, col.b, a) << 16 | 0xFF000000u;
                if (got != want) FAIL() << "d " << d << " c " << c << " a " << a;
            }
        }
    }
}

TEST(BlendCoverage, WritesTheVisiblePixelOnly) {
    struct Case {
        uint32_t dst;
        Color c;
        uint8_t a;
        uint32_t want;
    };
    const Case cases[] = {
        {0x11000000, {255, 255, 255}, 128, 0xFF808080}, // floor, not nearest: 128
        {0x11FFFFFF, {0, 0, 0}, 128, 0xFF7F7F7F},       // 127
        {0x00646464, {200, 200, 200}, 100, 0xFF8B8B8B}, // floor(35500 / 255) = 139
        {0x00123456, {1, 2, 3}, 0, 0xFF123456},         // a = 0 keeps R, G, B
        {0x00123456, {236, 238, 248}, 255, 0xFFF8EEEC}, // a = 255 gives the colour
    };
    for (const Case& k : cases) {
        arch::host::fill_surfaces(0x33);
        *pixel_at(FRAMEBUFFER_BASE, 321, 123) = k.dst;
        blend_coverage(321, 123, k.c, k.a);
        EXPECT_EQ(*pixel_at(FRAMEBUFFER_BASE, 321, 123), k.want) << "a = " << int(k.a);
        EXPECT_EQ(*pixel_at(FRAMEBUFFER_BASE, 320, 123), 0x33333333u);
        EXPECT_EQ(*pixel_at(FRAMEBUFFER_BASE, 322, 123), 0x33333333u);
        EXPECT_EQ(*pixel_at(BACKDROP_BASE, 321, 123), 0x33333333u);
    }
}

TEST(PutPixel, OpaqueBytesInMemoryOrderRGBA) {
    arch::host::fill_surfaces(0);
    put_pixel(639, 399, Color{1, 2, 3});
    const uint8_t* p = visible_bytes() + 399 * SCREEN_STRIDE + 639 * 4;
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[2], 3);
    EXPECT_EQ(p[3], 255);
}

// Each fill lands on exactly its clipped rectangle: the rest of the screen,
// and above all the start of the next row, stays as it was.
TEST(FillRect, ClipsColumnsAt639WithoutWrapping) {
    struct Case {
        uint32_t x, y, w, h;
        uint32_t last_col; // the last column written
    };
    const Case cases[] = {
        {630, 10, 20, 3, 639}, // runs past the edge
        {600, 0, 40, 1, 639},  // ends exactly at the edge
        {0, 398, 640, 2, 639}, // whole rows down to the last one
        {5, 20, 7, 4, 11},     // inside
        {639, 30, 1000, 2, 639},
    };
    const Color c{9, 8, 7};
    for (const Case& k : cases) {
        arch::host::fill_surfaces(0x44);
        fill_rect(k.x, k.y, k.w, k.h, c);
        for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y) {
            for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
                const bool inside = x >= k.x && x <= k.last_col && y >= k.y && y < k.y + k.h;
                const uint32_t want = inside ? pack_opaque(c) : 0x44444444u;
                if (*pixel_at(FRAMEBUFFER_BASE, x, y) != want)
                    FAIL() << "fill at x " << k.x << " width " << k.w << ": pixel (" << x << ", "
                           << y << ")";
            }
        }
    }
}

TEST(Backdrop, CopyThenRestoreChangesNothing) {
    paint_pattern(FRAMEBUFFER_BASE, 1);
    paint_pattern(BACKDROP_BASE, 2);
    copy_to_backdrop();
    ASSERT_EQ(memcmp(visible_bytes(), backdrop_bytes(), SCREEN_BYTES), 0);
    const std::vector<uint8_t> before(visible_bytes(), visible_bytes() + SCREEN_BYTES);
    restore_rect(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
    restore_rect(633, 390, 7, 10);
    restore_rect(17, 5, 1, 1);
    EXPECT_EQ(memcmp(visible_bytes(), before.data(), SCREEN_BYTES), 0);
}

// A restore brings back exactly its rectangle, whole pixels with A, and
// leaves the drawing around it.
TEST(Backdrop, RestoreCopiesOnlyItsRectangle) {
    paint_pattern(BACKDROP_BASE, 3);
    paint_pattern(FRAMEBUFFER_BASE, 4);
    const std::vector<uint32_t> drawn(pixel_at(FRAMEBUFFER_BASE, 0, 0),
                                      pixel_at(FRAMEBUFFER_BASE, 0, SCREEN_HEIGHT));
    const uint32_t rx = 630, ry = 100, rw = 10, rh = 5;
    restore_rect(rx, ry, rw, rh);
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y) {
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
            const bool inside = x >= rx && x < rx + rw && y >= ry && y < ry + rh;
            const uint32_t want =
                inside ? *pixel_at(BACKDROP_BASE, x, y) : drawn[y * SCREEN_WIDTH + x];
            if (*pixel_at(FRAMEBUFFER_BASE, x, y) != want)
                FAIL() << "pixel (" << x << ", " << y << ")";
        }
    }
}

TEST(BusyDelay, CountsTo2600WhateverTheCounterHeld) {
    for (uint32_t start : {0u, 1u, 2599u, 2600u, 2601u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        volatile uint32_t counter = start;
        busy_delay_on(counter);
        EXPECT_EQ(counter, 2600u) << "counter held " << start;
    }
}

TEST(BusyDelay, NotesOneDelayPerCall) {
    arch::host::reset();
    busy_delay();
    EXPECT_EQ(arch::host::busy_delay_count(), 1u);
    busy_delay();
    busy_delay();
    EXPECT_EQ(arch::host::busy_delay_count(), 3u);
}
