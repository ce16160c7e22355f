// What the core repaint needs that never changes from frame to frame: the
// background field under the disc, which squared distances from the centre
// occur in the disc, and the disc's pixels grouped by distance.
#pragma once

#include <stdint.h>

#include "gfx/surface.h"

inline constexpr uint32_t DISC_R2 = 5000;      // radius about 70.7
inline constexpr uint32_t DISC_HALF_ROWS = 70; // 70^2 <= 5000 < 71^2
inline constexpr uint32_t DISC_ROWS = 2 * DISC_HALF_ROWS + 1;
inline constexpr uint32_t DISC_PIXELS = 15705;   // (dx, dy) with dx^2 + dy^2 <= 5000
inline constexpr uint32_t DISC_DISTANCES = 1444; // distinct dx^2 + dy^2 among them

// The disc row by row, top to bottom, each row left to right.
struct DiscField {
    uint32_t half_width[DISC_ROWS]; // row 258 - 70 + i spans columns 190 +- half_width[i]
    uint32_t first[DISC_ROWS];      // row-order index of the row's leftmost pixel
    uint16_t slot[DISC_PIXELS];     // each pixel's place in DISC_BY_DISTANCE.entry
};

struct DiscDistances {
    uint16_t at_least[DISC_R2 + 2]; // the rank of the least distance >= v (DISC_DISTANCES past all)
    uint16_t value[DISC_DISTANCES]; // ascending; rank 0 is the centre's 0
};

// The disc's pixels grouped by squared distance, the distances ascending, so
// that a repaint reaches the pixels of one distance without walking the
// others. An entry holds the pixel's background field already spread into
// the lanes of spread() (R at bit 0, B at 16, G at 32), and from bit
// DISC_OFFSET_SHIFT up its offset in pixels from the disc's top-left corner
// (the screen's rows are SCREEN_WIDTH pixels apart).
inline constexpr uint32_t DISC_OFFSET_SHIFT = 47;
inline constexpr uint64_t DISC_FIELD_LANES = (uint64_t{1} << DISC_OFFSET_SHIFT) - 1;
// Every distance but the centre's has its pixels in fours: a quarter turn
// about the centre maps the pixels of a distance onto each other and leaves
// none of them in place.
inline constexpr uint32_t DISC_PIXELS_PER_GROUP = 4;
struct DiscByDistance {
    uint16_t start[DISC_DISTANCES + 1]; // distance rank r: entry[start[r] .. start[r + 1] - 1]
    uint64_t entry[DISC_PIXELS];
};

// Checked where the tables are built, for the core's blends: with the
// halo's full colour added, every channel of the field under the disc stays
// below 256 (a product with a blend's keep stays inside its lane) and G below
// 128 (bit 7 of G's lane is clear before the core's blend).

// Lane by lane, the least and the greatest field among the pixels of each
// distance. A blend step is monotone in each channel, so a step that takes
// both to the same value takes every pixel of the distance there.
struct DiscSpans {
    uint64_t least[DISC_DISTANCES], most[DISC_DISTANCES];
};

constexpr uint32_t disc_offset(uint64_t entry) {
    return static_cast<uint32_t>(entry >> DISC_OFFSET_SHIFT);
}

// All built when the kernel is compiled, from the field's definition.
extern const DiscField DISC_FIELD;
extern const DiscDistances DISC_DISTANCE;
extern const DiscByDistance DISC_BY_DISTANCE;
extern const DiscSpans DISC_SPAN;
