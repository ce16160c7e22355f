// Every colour of the look, each named once: the boot screen, the animation,
// the tests and the tools take them from here.
#pragma once

#include "gfx/surface.h"

// The background field: the gradient's top and what it adds by the bottom
// row, the grid's lift and the core glow's lift at its full level.
inline constexpr Color FIELD_TOP = {6, 6, 9};
inline constexpr Color FIELD_SPAN = {22, 12, 58};
inline constexpr Color GRID_LIFT = {4, 7, 12};
inline constexpr Color GLOW_FULL = {30, 16, 52};
