// The pulse trace written straight from its formulas over a byte copy of the
// visible surface: the phase must match it pixel for pixel.
#pragma once

#include <stdint.h>

#include <vector>

#include "src/pvh/screen/palette.h"

namespace reference {

// pulse_percent of a frame: floor(100 * pulse / 60), pulse the triangle of
// tick mod 120, tick = floor(frame / 3).
inline uint32_t trace_pulse_percent(uint32_t frame) {
    const uint32_t m = frame / 3 % 120;
    return 100 * (m < 60 ? m : 120 - m) / 60;
}

struct Trace {
    uint8_t samples[116] = {};
    uint32_t write_index = 0;

    void record(uint32_t frame) {
        if (frame % 6 != 0) return;
        samples[write_index] = static_cast<uint8_t>(trace_pulse_percent(frame));
        write_index = write_index == 115 ? 0 : write_index + 1;
    }

    static void put(std::vector<uint8_t>& visible, int x, int y, Color c) {
        uint8_t* p = &visible[(y * 640 + x) * 4];
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
    }

    void draw(std::vector<uint8_t>& visible) const {
        for (int y = 308; y <= 333; ++y)
            for (int x = 376; x <= 607; ++x) put(visible, x, y, TRACE_INTERIOR_FILL);
        for (int x = 376; x <= 607; ++x) put(visible, x, 333, TRACE_BASELINE_FILL);
        for (int i = 0; i < 116; ++i) {
            const int v = samples[(write_index + i) % 116];
            if (v <= 4) continue;
            const int h = 24 * v / 100;
            for (int y = 333 - h; y <= 332; ++y)
                for (int x = 376 + 2 * i; x <= 377 + 2 * i; ++x)
                    put(visible, x, y,
                        {static_cast<uint8_t>(RAMP_CYAN.r + 189 * v / 100),
                         static_cast<uint8_t>(RAMP_CYAN.g - 35 * v / 100),
                         static_cast<uint8_t>(RAMP_CYAN.b - 144 * v / 100)});
        }
    }
};

} // namespace reference
