// The test helpers for the two surfaces: patterned and painted surfaces (so
// that "restored", "drawn" and "untouched" pixels tell apart), pixels as
// values and as colours, snapshots and a readable first difference. The
// screen tests know them as probe::, the animation tests as anim_test::.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/surface.h"

inline bool operator==(Color a, Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

inline std::ostream& operator<<(std::ostream& os, Color c) {
    return os << "(" << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ")";
}

namespace surfaces {

using Screen = std::vector<uint32_t>;
inline constexpr uint32_t PIXELS = SCREEN_WIDTH * SCREEN_HEIGHT;

inline uint32_t* pixels(uintptr_t base) {
    return reinterpret_cast<uint32_t*>(base);
}

// Every pixel a different pseudo-random value, the A byte included.
inline void paint_pattern(uintptr_t base, uint32_t seed) {
    uint32_t v = seed;
    for (uint32_t i = 0; i < PIXELS; ++i) {
        v = v * 1664525u + 1013904223u;
        pixels(base)[i] = v;
    }
}

inline Screen snapshot(uintptr_t base = FRAMEBUFFER_BASE) {
    return Screen(pixels(base), pixels(base) + PIXELS);
}

inline void load(const Screen& s, uintptr_t base = FRAMEBUFFER_BASE) {
    for (uint32_t i = 0; i < PIXELS; ++i) pixels(base)[i] = s[i];
}

inline uint32_t pixel(uint32_t x, uint32_t y, uintptr_t base = FRAMEBUFFER_BASE) {
    return *pixel_at(base, x, y);
}

// (R, G, B, A) of a pixel value, for readable expectations.
struct Rgba {
    uint32_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};
inline Rgba rgba(uint32_t v) {
    return Rgba{v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF, v >> 24};
}
inline Rgba rgba_at(uint32_t x, uint32_t y) {
    return rgba(pixel(x, y));
}
inline Rgba opaque(uint32_t r, uint32_t g, uint32_t b) {
    return Rgba{r, g, b, 255};
}

inline std::ostream& operator<<(std::ostream& os, const Rgba& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// "" when equal; otherwise the number of differing pixels and the first one.
inline std::string first_difference(const Screen& got, const Screen& want) {
    uint32_t count = 0, first = 0;
    for (uint32_t i = 0; i < PIXELS; ++i)
        if (got[i] != want[i] && count++ == 0) first = i;
    if (count == 0) return "";
    std::ostringstream os;
    os << count << " pixels differ, first at (" << first % SCREEN_WIDTH << ", "
       << first / SCREEN_WIDTH << "): got " << rgba(got[first]) << " want " << rgba(want[first]);
    return os.str();
}

// The pixels of a rectangle, for "unchanged" checks on part of the screen.
inline bool rect_equals(const Screen& a, const Screen& b, uint32_t x, uint32_t y, uint32_t w,
                        uint32_t h) {
    for (uint32_t r = y; r < y + h; ++r)
        for (uint32_t c = x; c < x + w; ++c)
            if (a[r * SCREEN_WIDTH + c] != b[r * SCREEN_WIDTH + c]) return false;
    return true;
}

inline Color at(uint32_t x, uint32_t y, uintptr_t base = FRAMEBUFFER_BASE) {
    const uint32_t p = pixel(x, y, base);
    return {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16)};
}

// Every pixel of a surface opaque in c.
inline void fill_surface(uintptr_t base, Color c) {
    for (uint32_t i = 0; i < PIXELS; ++i) pixels(base)[i] = pack_opaque(c);
}

// Every pixel of the visible surface opaque in c.
inline void paint(Color c) {
    fill_rect(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, c);
}

// A pixel colour that no layer of the boot screen draws.
inline constexpr Color MARKER = {1, 2, 3};

} // namespace surfaces

namespace anim_test = surfaces;
namespace probe = surfaces;
