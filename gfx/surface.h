// The two 640 x 400 surfaces and the pixel primitives every drawing uses.
// A pixel is 4 bytes in memory order R, G, B, A; every pixel written gets
// A = 255, and A is never read for a decision.
#pragma once

#include <stdint.h>

#include "boot/memlayout.h"

// The browser VM's display scans out this physical range as the screen; the
// kernel never programs display hardware, it relies on this fixed placement.
inline constexpr uintptr_t FRAMEBUFFER_BASE = MEM_FRAMEBUFFER;
// A private copy of the finished boot screen, in RAM nobody else uses.
inline constexpr uintptr_t BACKDROP_BASE = MEM_BACKDROP;

inline constexpr uint32_t SCREEN_WIDTH = MEM_SCREEN_WIDTH;
inline constexpr uint32_t SCREEN_HEIGHT = MEM_SCREEN_HEIGHT;
inline constexpr uint32_t PIXEL_BYTES = MEM_PIXEL_BYTES;
inline constexpr uint32_t SCREEN_STRIDE = MEM_SCREEN_STRIDE; // bytes per row, rows without gaps
inline constexpr uint32_t SCREEN_BYTES = MEM_SURFACE_BYTES;

struct Color {
    uint8_t r, g, b;
};

inline uint32_t* pixel_at(uintptr_t base, uint32_t x, uint32_t y) {
    return reinterpret_cast<uint32_t*>(base + uintptr_t{y} * SCREEN_STRIDE +
                                       uintptr_t{x} * PIXEL_BYTES);
}

// Little-endian: R is the lowest byte.
constexpr uint32_t pack_opaque(Color c) {
    return uint32_t{c.r} | uint32_t{c.g} << 8 | uint32_t{c.b} << 16 | 0xFF000000u;
}

// Exact floor(v / 255) for 0 <= v <= 66298, without a divide instruction.
constexpr uint32_t div255(uint32_t v) {
    return (v * 0x8081u) >> 23;
}

// The three channels of a pixel in 16-bit lanes of one 64-bit word: R and B
// stay where the pixel holds them (bits 0 and 16), G moves up to bit 32. A
// product of a channel and a weight (<= 65280) stays inside its lane, so one
// multiplication weighs all three channels at once.
inline constexpr uint64_t LANE_MASK = 0x000000FF00FF00FFull;
inline constexpr uint64_t LANE_ONES = 0x0000000100010001ull;
inline constexpr uint32_t RED_BLUE = 0x00FF00FF;
inline constexpr uint32_t GREEN = 0x0000FF00;
inline constexpr uint32_t GREEN_LANE_SHIFT = 24; // bit 8 of the pixel to bit 32

constexpr uint64_t spread(uint32_t p) {
    return (p & RED_BLUE) | uint64_t{p & GREEN} << GREEN_LANE_SHIFT;
}

constexpr uint32_t gather(uint64_t lanes) {
    return (static_cast<uint32_t>(lanes) & RED_BLUE) |
           (static_cast<uint32_t>(lanes >> GREEN_LANE_SHIFT) & GREEN);
}

// floor(v / 255) in every lane for lane values up to 65279 (every blend
// numerator is <= 65025), as (v + 1 + floor(v / 256)) / 256: exact there, as
// an exhaustive test shows, and no lane carries into the next.
constexpr uint64_t div255_lanes(uint64_t v) {
    return (v + LANE_ONES + (v >> 8 & LANE_MASK)) >> 8 & LANE_MASK;
}

// A prepared blend keeps its channels in lanes of its own: G at bit 48
// rather than 32, so that one multiplication of the zero-extended pixel by
// 1 + 2^40 puts R, B and G in place (G from the copy 40 bits up; the A byte
// and the rest of that copy fall outside the lanes) and the mask takes them
// out. The lane-wise floor(v / 255) is the same (v + 1 + floor(v / 256)) /
// 256 as div255_lanes: no lane's value reaches into the lane above.
inline constexpr uint64_t TINT_SPREAD = 1 + (uint64_t{1} << 40);
inline constexpr uint64_t TINT_LANES = 0x00FF000000FF00FFull;
inline constexpr uint64_t TINT_LANE_ONES = 0x0001000000010001ull;
inline constexpr uint32_t TINT_GREEN_SHIFT = 40; // bit 48 of the lanes to bit 8 of the pixel

constexpr uint64_t tint_lanes(uint32_t p) {
    return uint64_t{p} * TINT_SPREAD & TINT_LANES;
}

// A blend toward one colour at one coverage, prepared once for all the
// pixels that take it: the colour's share c * a per lane, with the + 1 of
// the quotient already in it, and 255 - a.
struct Tint {
    uint64_t share;
    uint32_t keep;
};

// The share of a colour whose lanes are already made (tint_lanes).
constexpr Tint tint_of_lanes(uint64_t color_lanes, uint32_t a) {
    return Tint{color_lanes * a + TINT_LANE_ONES, 255 - a};
}

constexpr Tint tint(Color c, uint32_t a) {
    return tint_of_lanes(tint_lanes(pack_opaque(c)), a);
}

constexpr uint32_t blend_tinted(uint32_t dst, Tint t) {
    const uint64_t v = tint_lanes(dst) * t.keep + t.share;
    const uint64_t q = (v + (v >> 8 & TINT_LANES)) >> 8 & TINT_LANES;
    return static_cast<uint32_t>(q | q >> TINT_GREEN_SHIFT) | 0xFF000000u;
}

// The coverage blend of one channel, as defined: d toward c by a / 255, the
// exact floor of the quotient. The lane forms below are held to it.
constexpr uint8_t blend_channel(uint32_t d, uint32_t c, uint32_t a) {
    return static_cast<uint8_t>((d * (255 - a) + c * a) / 255);
}

// One pixel value blended toward c with coverage a: blend_channel on each of
// R, G and B, then A = 255.
constexpr uint32_t blend_value(uint32_t dst, Color c, uint32_t a) {
    return blend_tinted(dst, tint(c, a));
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
