// The two 640 x 400 surfaces and the pixel primitives every drawing uses.
// A pixel is 4 bytes in memory order R, G, B, A; every pixel written gets
// A = 255, and A is never read for a decision.
#pragma once

#include <stdint.h>

// The browser VM's display scans out this physical range as the screen; the
// kernel never programs display hardware, it relies on this fixed placement.
inline constexpr uintptr_t FRAMEBUFFER_BASE = 0x4000000;
// A private copy of the finished boot screen, in RAM nobody else uses.
inline constexpr uintptr_t BACKDROP_BASE = 0x5000000;

inline constexpr uint32_t SCREEN_WIDTH = 640;
inline constexpr uint32_t SCREEN_HEIGHT = 400;
inline constexpr uint32_t SCREEN_STRIDE = 2560; // bytes per row, rows without gaps
inline constexpr uint32_t SCREEN_BYTES = SCREEN_STRIDE * SCREEN_HEIGHT;

struct Color {
    uint8_t r, g, b;
};

inline uint32_t* pixel_at(uintptr_t base, uint32_t x, uint32_t y) {
    return reinterpret_cast<uint32_t*>(base + uintptr_t{y} * SCREEN_STRIDE + uintptr_t{x} * 4);
}

// Little-endian: R is the lowest byte.
constexpr uint32_t pack_opaque(Color c) {
    return uint32_t{c.r} | uint32_t{c.g} << 8 | uint32_t{c.b} << 16 | 0xFF000000u;
}

// Exact floor(v / 255) for 0 <= v <= 66298, without a divide instruction.
constexpr uint32_t div255(uint32_t v) { return (v * 0x8081u) >> 23; }

// One pixel value blended toward c with coverage a: per channel
// floor((d * (255 - a) + c * a) / 255), then A = 255.
constexpr uint32_t blend_value(uint32_t dst, Color c, uint32_t a) {
    const uint32_t keep = 255 - a;
    const uint32_t r = div255((dst & 0xFF) * keep + uint32_t{c.r} * a);
    const uint32_t g = div255((dst >> 8 & 0xFF) * keep + uint32_t{c.g} * a);
    const uint32_t b = div255((dst >> 16 & 0xFF) * keep + uint32_t{c.b} * a);
    return r | g << 8 | b << 16 | 0xFF000000u;
}

// Opaque write of one pixel of the visible surface.
inline void put_pixel(uint32_t x, uint32_t y, Color c) {
    *pixel_at(FRAMEBUFFER_BASE, x, y) = pack_opaque(c);
}

// Coverage blend into one pixel of the visible surface.
inline void blend_coverage(uint32_t x, uint32_t y, Color c, uint8_t a) {
    uint32_t* p = pixel_at(FRAMEBUFFER_BASE, x, y);
    *p = blend_value(*p, c, a);
}

// Opaque fill of columns x .. min(x + width, 640) - 1 and rows y .. y + height - 1.
void fill_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height, Color c);

// The whole visible surface to the backdrop, ascending, whole pixels.
void copy_to_backdrop();

// A rectangle of whole pixels from the backdrop back to the screen; no clipping.
void restore_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// 2600 counted iterations over a counter in memory.
void busy_delay();

// The loop of busy_delay over a caller's counter (tests watch it count).
void busy_delay_on(volatile uint32_t& counter);
