// Surface helpers for the animation tests: patterned surfaces (so that
// "restored", "drawn" and "untouched" pixels tell apart), snapshots and a
// readable first difference.
#pragma once

#include <stdint.h>

#include <sstream>
#include <string>
#include <vector>

#include "gfx/surface.h"

namespace anim_test {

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

} // namespace anim_test
