// What the core repaint needs that never changes from frame to frame: the
// background field under the disc, pixel by pixel in the order the repaint
// walks the disc (rows top to bottom, each left to right), and which squared
// distances from the centre occur in the disc at all.
#pragma once

#include <stdint.h>

inline constexpr uint32_t DISC_R2 = 5000;      // radius about 70.7
inline constexpr uint32_t DISC_HALF_ROWS = 70; // 70^2 <= 5000 < 71^2
inline constexpr uint32_t DISC_ROWS = 2 * DISC_HALF_ROWS + 1;
inline constexpr uint32_t DISC_PIXELS = 15705;   // (dx, dy) with dx^2 + dy^2 <= 5000
inline constexpr uint32_t DISC_DISTANCES = 1444; // distinct dx^2 + dy^2 among them
inline constexpr uint16_t NO_DISTANCE = 0xFFFF;

struct DiscField {
    uint32_t half_width[DISC_ROWS]; // row 258 - 70 + i spans columns 190 +- half_width[i]
    uint32_t first[DISC_ROWS];      // index in `pixel` of the row's leftmost pixel
    uint32_t pixel[DISC_PIXELS];    // background_color, packed R | G << 8 | B << 16 | A
};

struct DiscDistances {
    uint16_t rank[DISC_R2 + 1];     // index into `value`, or NO_DISTANCE where none occurs
    uint16_t value[DISC_DISTANCES]; // ascending
};

// The disc's pixels grouped by squared distance, so that a repaint reaches
// the pixels of one distance without walking the others. An entry holds the
// pixel's index in DISC_FIELD.pixel above DISC_OFFSET_BITS, and below them
// its offset in pixels from the disc's top-left corner DISC_ORIGIN (the
// screen's rows are SCREEN_WIDTH pixels apart).
inline constexpr uint32_t DISC_OFFSET_BITS = 17;
inline constexpr uint32_t DISC_OFFSET_MASK = (1u << DISC_OFFSET_BITS) - 1;
struct DiscByDistance {
    uint16_t start[DISC_DISTANCES + 1]; // distance rank r: entry[start[r] .. start[r + 1] - 1]
    uint32_t entry[DISC_PIXELS];
};

// All built when the kernel is compiled, from the field's definition.
extern const DiscField DISC_FIELD;
extern const DiscDistances DISC_DISTANCE;
extern const DiscByDistance DISC_BY_DISTANCE;
