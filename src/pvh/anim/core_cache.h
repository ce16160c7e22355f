// The last disc the core repaint computed, kept from one frame to the next:
// the disc is a pure function of (pulse, surge), and the pair stays the same
// for the three frames of a tick, so two frames in three store it again
// instead of computing it.
#pragma once

#include <stdint.h>

#include "src/pvh/anim/core_field.h"

struct CoreCache {
    bool valid; // false until a disc has been computed into `pixel`
    uint32_t pulse, surge;
    uint32_t pixel[DISC_PIXELS]; // packed, in the repaint's order (DISC_FIELD's)
};

// A cache that matches no pair: the next repaint computes.
inline void invalidate(CoreCache& cache) {
    cache.valid = false;
}
