// The floor of a drawing: the same number of pixels stored as plain 32-bit
// stores, one at a time, with nothing computed and nothing read.
#pragma once

#include <stdint.h>

#include "src/pvh/screen/layout.h"

// Stores n opaque pixels into the rectangle, row by row from its top-left
// corner, starting over at the top when n exceeds its area, so that the
// stores touch the same part of the surface as the drawing they stand for.
void store_floor(Rect area, uint32_t n);
