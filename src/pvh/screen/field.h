// The background field's definition: gradient, grid, core glow, scanlines and
// vignette, a pure function of the pixel's coordinates. The boot screen draws
// it, the core's compile-time table under the disc evaluates it, and the tests
// take it as their oracle, so every one of them follows this one definition.
// Every division is a floor division of non-negative integers by a constant;
// the compiler turns those into exact multiply-shifts.
#pragma once

#include <stdint.h>

#include "gfx/surface.h"
#include "src/pvh/screen/layout.h"
#include "src/pvh/screen/palette.h"

namespace field {

inline constexpr uint32_t GRADIENT_ROWS = 399; // t reaches GRADIENT_STEPS on the last row
inline constexpr uint32_t GRADIENT_STEPS = 255;
inline constexpr uint32_t GRID_PERIOD = 40;

inline constexpr uint32_t GLOW_RADIUS2 = 80000; // glow only where d^2 is below this
inline constexpr uint32_t GLOW_STEP = 1300;     // d^2 units per glow level
inline constexpr uint32_t GLOW_LEVELS = GLOW_RADIUS2 / GLOW_STEP; // the level at the centre

inline constexpr uint32_t SCANLINE_NUM = 88; // even rows keep 88/100 of each channel
inline constexpr uint32_t SCANLINE_DEN = 100;

inline constexpr Point VIGNETTE_CENTER = {SCREEN_WIDTH / 2, SCREEN_HEIGHT / 2};
inline constexpr uint32_t VIGNETTE_STEP = 4200; // d^2 units per vignette step
inline constexpr uint32_t VIGNETTE_CAP = 46;
inline constexpr uint32_t VIGNETTE_WHOLE = 256; // the vignette keeps (256 - step) / 256
inline constexpr uint32_t CHANNEL_MAX = 255;

constexpr uint32_t square_distance(uint32_t x, uint32_t y, Point centre) {
    const int32_t dx = static_cast<int32_t>(x) - static_cast<int32_t>(centre.x);
    const int32_t dy = static_cast<int32_t>(y) - static_cast<int32_t>(centre.y);
    return static_cast<uint32_t>(dx * dx + dy * dy);
}

constexpr uint32_t min_u32(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

constexpr uint8_t channel(uint32_t c) {
    return static_cast<uint8_t>(c);
}

// Row y's base colour, t = floor(255 y / 399) of the way down the gradient.
constexpr Color gradient(uint32_t y) {
    const uint32_t t = GRADIENT_STEPS * y / GRADIENT_ROWS;
    return {channel(FIELD_TOP.r + FIELD_SPAN.r * t / GRADIENT_STEPS),
            channel(FIELD_TOP.g + FIELD_SPAN.g * t / GRADIENT_STEPS),
            channel(FIELD_TOP.b + FIELD_SPAN.b * t / GRADIENT_STEPS)};
}

constexpr Color lift(Color c, Color by) {
    return {channel(c.r + by.r), channel(c.g + by.g), channel(c.b + by.b)};
}

constexpr bool on_grid(uint32_t i) {
    return i % GRID_PERIOD == 0;
}

// What the core's glow adds at squared distance d2 from CORE_CENTER: each
// channel's share of the level is floored on its own.
constexpr Color glow_lift(uint32_t d2) {
    const uint32_t level = d2 < GLOW_RADIUS2 ? (GLOW_RADIUS2 - d2) / GLOW_STEP : 0;
    return {channel(GLOW_FULL.r * level / GLOW_LEVELS), channel(GLOW_FULL.g * level / GLOW_LEVELS),
            channel(GLOW_FULL.b * level / GLOW_LEVELS)};
}

constexpr uint32_t scanline(uint32_t c) {
    return SCANLINE_NUM * c / SCANLINE_DEN;
}

constexpr uint32_t vignette_step(uint32_t d2) {
    return min_u32(VIGNETTE_CAP, d2 / VIGNETTE_STEP);
}

constexpr uint8_t vignette(uint32_t c, uint32_t step) {
    return channel(min_u32(CHANNEL_MAX, c * (VIGNETTE_WHOLE - step) / VIGNETTE_WHOLE));
}

// The terms of the field that depend on the row alone, computed once a row.
struct Row {
    uint32_t y;
    Color base, grid; // the gradient off and on the grid
    bool even;        // scanlines darken the even rows
};

constexpr Row row(uint32_t y) {
    const Color base = gradient(y);
    return {y, base, lift(base, GRID_LIFT), y % 2 == 0};
}

constexpr Color color_in_row(const Row& r, uint32_t x) {
    const Color base = on_grid(x) || on_grid(r.y) ? r.grid : r.base;
    const Color glow = glow_lift(square_distance(x, r.y, CORE_CENTER));
    const uint32_t v = vignette_step(square_distance(x, r.y, VIGNETTE_CENTER));
    const auto shade = [&](uint32_t c) { return vignette(r.even ? scanline(c) : c, v); };
    return {shade(base.r + glow.r), shade(base.g + glow.g), shade(base.b + glow.b)};
}

} // namespace field

// The colour of the field at (x, y), 0 <= x < SCREEN_WIDTH, 0 <= y < SCREEN_HEIGHT.
constexpr Color background_color(uint32_t x, uint32_t y) {
    return field::color_in_row(field::row(y), x);
}
