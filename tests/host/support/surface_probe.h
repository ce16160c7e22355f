// Reading and preparing the host's surfaces in screen tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "gfx/surface.h"

inline bool operator==(Color a, Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

inline std::ostream& operator<<(std::ostream& os, Color c) {
    return os << "(" << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ")";
}

namespace probe {

inline uint32_t raw(uint32_t x, uint32_t y, uintptr_t base = FRAMEBUFFER_BASE) {
    return *pixel_at(base, x, y);
}

inline Color at(uint32_t x, uint32_t y, uintptr_t base = FRAMEBUFFER_BASE) {
    const uint32_t p = raw(x, y, base);
    return {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16)};
}

// Every pixel of the visible surface opaque in c.
inline void paint(Color c) {
    fill_rect(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, c);
}

// A pixel colour that no layer of the boot screen draws.
inline constexpr Color MARKER = {1, 2, 3};

} // namespace probe
