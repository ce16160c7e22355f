// The background field: gradient, grid, core glow, scanlines and vignette,
// a pure function of the pixel's coordinates.
#pragma once

#include <stdint.h>

#include "gfx/surface.h"

// The colour of the field at (x, y), 0 <= x < 640, 0 <= y < 400.
Color background_color(uint32_t x, uint32_t y);

// What the core's glow adds at squared distance d2 from CORE_CENTER.
Color glow_lift(uint32_t d2);

// The per-row terms of the field, computed once for a row and reused for
// every column (the boot screen and the core repaint both walk rows).
struct BackgroundRow {
    uint32_t y;
    Color base;            // gradient colour off the grid
    Color grid;            // gradient colour with the grid lift
    bool grid_row;         // y mod 40 == 0
    bool even;             // scanline darkening applies
    uint32_t glow_dy2;     // (y - 258)^2
    uint32_t vignette_dy2; // (y - 200)^2
};

BackgroundRow background_row(uint32_t y);
// Equal to background_color(x, row.y) for every x.
Color background_color_in_row(const BackgroundRow& row, uint32_t x);

void draw_background();
