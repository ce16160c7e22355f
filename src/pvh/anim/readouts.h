// The telemetry read-outs as the frame loop draws them: each keeps the text
// its band shows and repaints only the cells whose character changed, and
// the whole band where the scan band or its erase went over it.
#pragma once

#include <stdint.h>

#include "src/pvh/screen/layout.h"

// The frame counter's ten digits; the pulse's three digits and "%" fit too.
inline constexpr uint32_t READOUT_CELLS_MAX = 10;

struct ReadoutKept {
    bool valid; // false until the band has been cleared once
    uint32_t len;
    char text[READOUT_CELLS_MAX]; // what the band shows from its left end
};

struct ReadoutsKept {
    ReadoutKept frames, pulse;
};

// Whether this frame's erase of the scan band around erase_row, or its band
// around scan_row, goes over a row of a read-out band (FRAMES_READOUT,
// PULSE_READOUT): nothing else the frame draws reaches them.
bool readout_crossed(const Rect& band, uint32_t erase_row, uint32_t scan_row);

// Clears a band to the panel fill only before its first text or where the
// scan band or its erase went over it; its text is then drawn whole.
void clear_readouts(ReadoutsKept& kept, uint32_t erase_row, uint32_t scan_row);
void draw_frames_readout(ReadoutKept& kept, uint32_t frame);
void draw_pulse_readout(ReadoutKept& kept, uint32_t pulse);
