// The ramp of the emblem: two straight segments, RAMP_CYAN to RAMP_INDIGO
// over t = 0 .. 127 and RAMP_INDIGO towards RAMP_VIOLET from t = 128, which
// it approaches and never reaches (s stops at 254).
#pragma once

#include <stdint.h>

#include "src/pvh/screen/palette.h"

inline constexpr uint32_t RAMP_HALF = 128; // first t of the second segment
inline constexpr uint32_t RAMP_STEPS = 255;

// start +- floor(|end - start| * s / 255), towards end.
constexpr uint8_t ramp_channel(uint8_t start, uint8_t end, uint32_t s) {
    if (end >= start) return static_cast<uint8_t>(start + (end - start) * s / RAMP_STEPS);
    return static_cast<uint8_t>(start - (start - end) * s / RAMP_STEPS);
}

// The colour at t = 0 .. 255.
constexpr Color emblem_ramp(uint32_t t) {
    const bool first = t < RAMP_HALF;
    const Color from = first ? RAMP_CYAN : RAMP_INDIGO, to = first ? RAMP_INDIGO : RAMP_VIOLET;
    const uint32_t s = first ? 2 * t : 2 * t - 2 * RAMP_HALF;
    return {ramp_channel(from.r, to.r, s), ramp_channel(from.g, to.g, s),
            ramp_channel(from.b, to.b, s)};
}
