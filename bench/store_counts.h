// How many pixel stores each layer of the boot screen and each phase of a
// frame makes: the size of its floor. Computed from the geometry and the font
// the drawing uses, independently of the drawing code.
#pragma once

#include <stdint.h>

#include "gfx/str.h"

// Pixels that draw_text blends for the text at column x (coverage 0 and
// columns beyond 639 make no store).
uint32_t text_stores(uint32_t x, Str text);

struct AnimationState;

// Pixel stores of each of the fifteen slots of bench/frame_phases.h (the
// scan-band erase, then the fourteen phases) in the frame that starts from
// `state` (as advance_frame leaves it).
void frame_stores(const AnimationState& state, uint32_t (&stores)[15]);
