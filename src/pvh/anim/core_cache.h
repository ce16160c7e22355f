// The disc the core repaint left on the screen, kept from one frame to the
// next: the disc is a pure function of (pulse, surge), the pair stays the
// same for the three frames of a tick, and even when it changes most
// distances from the centre keep their layers. So a repaint stores only
// what differs from what is on the screen.
#pragma once

#include <stdint.h>

#include "src/pvh/anim/core_field.h"

struct CoreCache {
    bool valid; // false until a whole disc has been stored
    uint32_t pulse, surge;
    // What the frame of the last repaint drew over the disc after it: the
    // comet of that frame and the scan band around that row (which the next
    // frame's erase copies back from the backdrop).
    uint32_t comet_frame, band_row;
    uint64_t weights[DISC_DISTANCES]; // each distance's layer weights, packed
    uint32_t pixel[DISC_PIXELS];      // packed, in DISC_BY_DISTANCE.entry's order
};

// A cache that matches no screen: the next repaint stores every pixel.
inline void invalidate(CoreCache& cache) {
    cache.valid = false;
}
