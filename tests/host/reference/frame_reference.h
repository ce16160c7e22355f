// A whole animation frame written the plain way: the phases of
// anim_reference.h, and beside them particles, read-outs and the pulse trace
// straight from their formulas over the real surfaces (true divisions, one
// pixel at a time, glyphs blended pixel by pixel), sharing no drawing code
// with the kernel. The kernel's draw_frame must leave the same bytes.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <string>

#include "reference/anim_reference.h"
#include "reference/boot_screen_reference.h"
#include "src/pvh/anim/animation.h"

namespace ref {

// Takes a 64-bit value so that products of wave and radius fit with room to spare. Negative input
// rounds up towards zero: -1500 gives -1, where a shift by 10 would give -2.
inline int trunc1024(int64_t a) {
    return static_cast<int>(a / 1024);
} // truncates toward zero

inline void particle_erase(const Particle& p) {
    const int r = p.dot_radius;
    for (int i = 0; i < 3; ++i) {
        // The starting position -1000 fails this test, so nothing is restored for a particle that
        // has never been drawn.
        if (p.dot_x[i] - r < 0 || p.dot_y[i] - r < 0) continue;
        // Both edges are inclusive, hence the + 1: a dot at x = 10 with radius 2 restores the five
        // columns 8 to 12.
        const int w = std::min(p.dot_x[i] + r, 639) - (p.dot_x[i] - r) + 1;
        const int h = std::min(p.dot_y[i] + r, 399) - (p.dot_y[i] - r) + 1;
        restore(p.dot_x[i] - r, p.dot_y[i] - r, w, h);
    }
}

inline void particle_dot(const Particle& p, int i, int b) {
    static const Color colors[3] = {PARTICLE_AMBER, PARTICLE_CYAN, PARTICLE_VIOLET};
    static const int weight[3] = {100, 48, 22};
    const int r = p.dot_radius, cls = p.color_class;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            const int d2 = dx * dx + dy * dy;
            const int x = p.dot_x[i] + dx, y = p.dot_y[i] + dy;
            if (d2 > r * r || x > 639 || y > 399) continue;
            const int c[3] = {colors[cls].r, colors[cls].g, colors[cls].b};
            // The centre of the leading dot is mixed halfway to white and takes b directly,
            // without the percentage weight used for the other pixels.
            if (i == 0 && d2 == 0) {
                const Color white = {static_cast<uint8_t>((c[0] + 255) / 2),
                                     static_cast<uint8_t>((c[1] + 255) / 2),
                                     static_cast<uint8_t>((c[2] + 255) / 2)};
                blend(x, y, white, b);
                continue;
            }
            // Weight falls with distance and then with the dot's place in the trail: for b = 190,
            // a pixel next to the centre of dot 1 gets 126, then 126 * 48 / 100 = 60.
            const int intensity = d2 == 0 ? b : d2 == 1 ? 2 * b / 3 : 2 * b / 5;
            const Color k = {static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]),
                             static_cast<uint8_t>(c[2])};
            blend(x, y, k, std::min(255, intensity * weight[i] / 100));
        }
}

// Erase, move and draw, particle by particle in index order.
inline void particles(Particle (&ps)[PARTICLE_COUNT], int tick) {
    static const int lag[3] = {0, 3, 6};
    for (int k = 0; k < static_cast<int>(PARTICLE_COUNT); ++k) {
        Particle& p = ps[k];
        // The old dots must be erased before dot_x and dot_y are overwritten, since those fields
        // are the only record of where they were drawn.
        particle_erase(p);
        p.angle = static_cast<uint32_t>((static_cast<int>(p.angle) + p.angular_step + 256) % 256);
        // The orbit breathes by up to 6 pixels either way. The 11 * k offset puts each particle at
        // a different point of that cycle.
        const int R =
            p.orbit_radius + trunc1024(6 * wave(static_cast<int>((11 * k + int64_t{tick}) % 256)));
        const int r = p.dot_radius;
        for (int i = 0; i < 3; ++i) {
            const int lagged = p.angular_step >= 0 ? -lag[i] : lag[i];
            const int t = (static_cast<int>(p.angle) + lagged + 256) % 256;
            // The clamp keeps the whole dot within columns 1..638 and rows 1..398. It does take
            // effect: the largest radius is 161 + 6 = 167, and 258 + 167 = 425 is below the
            // screen, so such an orbit runs flat along the bottom.
            p.dot_x[i] =
                std::clamp(190 + trunc1024(int64_t{wave((t + 64) % 256)} * R), r + 1, 638 - r);
            p.dot_y[i] = std::clamp(258 + trunc1024(int64_t{wave(t)} * R), r + 1, 398 - r);
        }
        const int b =
            190 + trunc1024(65 * wave(static_cast<int>((2 * int64_t{tick} + 23 * k) % 256)));
        for (int i = 2; i >= 0; --i) particle_dot(p, i, b);
    }
}

inline void readouts(uint32_t frame, int pulse) {
    text(488, 232, std::to_string(frame), VALUE_TEXT);
    text(488, 252, std::to_string(100 * pulse / 60) + "%", AMBER);
}

inline void record_sample(AnimationState& s, int pulse) {
    // One sample every sixth frame, so the 116 slots hold the last 696 frames.
    if (s.frame % 6 != 0) return;
    s.trace_samples[s.trace_write_index] = static_cast<uint8_t>(100 * pulse / 60);
    s.trace_write_index = (s.trace_write_index + 1) % 116;
}

inline void pulse_trace(const AnimationState& s) {
    boot_fill(376, 308, 232, 26, TRACE_INTERIOR_FILL);
    boot_fill(376, 333, 232, 1, TRACE_BASELINE_FILL);
    for (int i = 0; i < 116; ++i) {
        const int v = s.trace_samples[(s.trace_write_index + i) % 116];
        // Values up to 4 would give a bar of no height, as 24 * 4 / 100 is 0; 5 is the first to
        // give one row. Unwritten slots hold 0 and are skipped as well.
        if (v <= 4) continue;
        const int h = 24 * v / 100;
        // The colour moves with the value, from RAMP_CYAN towards more red and less green and
        // blue. At v = 50 the changes are +94, -17 and -72.
        const Color c = {static_cast<uint8_t>(RAMP_CYAN.r + 189 * v / 100),
                         static_cast<uint8_t>(RAMP_CYAN.g - 35 * v / 100),
                         static_cast<uint8_t>(RAMP_CYAN.b - 144 * v / 100)};
        // Bars end on row 332, just above the baseline, and the tallest, 24 rows, starts at 309.
        // With two columns each, 116 bars fill the 232-pixel width exactly.
        boot_fill(376 + 2 * i, 333 - h, 2, h, c);
    }
}

// Frame steps 2 to 4; the caller counts the frame and moves the scan rows on.
inline void straight_frame(AnimationState& s) {
    erase_scan_band(static_cast<int>(s.erase_row));
    const int p = pulse(s.frame), t = tick(s.frame);
    draw_core(p, surge(s.frame));
    draw_comet(s.frame);
    draw_legend_sweep(static_cast<int>(s.legend_sweep_x));
    draw_title_shine(static_cast<int>(s.title_sweep_x));
    draw_live_dot(t);
    draw_ready_cursor(t);
    particles(s.particles, t);
    draw_scan_band(static_cast<int>(s.scan_row));
    // Sits between the scan band and the read-outs: earlier, the band would tint the cleared
    // boxes; later, it would wipe the new text.
    clear_readouts();
    s.next_scan_row = s.frame % 2 == 1 ? s.scan_row : (s.scan_row + 1) % 400;
    // Positions move only after both sweeps are drawn. The legend's runs 29, 31, ... 609 and then
    // returns to 29; the title's runs 86 to 456.
    s.legend_sweep_x = s.legend_sweep_x + 2 >= 611 ? 29 : s.legend_sweep_x + 2;
    s.title_sweep_x = s.title_sweep_x + 2 >= 458 ? 86 : s.title_sweep_x + 2;
    readouts(s.frame, p);
    // Recording before drawing lets a new sample appear at the right end of the trace in the same
    // frame.
    record_sample(s, p);
    pulse_trace(s);
}

// The state before the first frame, from its definition.
inline AnimationState initial_state() {
    AnimationState s{};
    s.erase_row = 400;
    s.legend_sweep_x = 29;
    s.title_sweep_x = 86;
    for (int k = 0; k < static_cast<int>(PARTICLE_COUNT); ++k) {
        Particle& p = s.particles[k];
        p.angle = static_cast<uint32_t>(79 * k % 256);
        // The remainder is taken before the addition, so the radius lies in 118..161: k = 1 gives
        // 118 + 9 = 127 and k = 5 gives 118 + 1 = 119.
        p.orbit_radius = 118 + 53 * k % 44;
        p.angular_step = (k % 3 != 0 ? 1 : -1) * (k % 2 + 1);
        p.dot_radius = k % 4 == 0 ? 1 : 2;
        for (int i = 0; i < 3; ++i) p.dot_x[i] = p.dot_y[i] = -1000;
        p.color_class = static_cast<uint8_t>(k % 3);
    }
    return s;
}

// Frame step 1, as plainly.
inline void straight_advance(AnimationState& s) {
    s.frame += 1;
    // Keeps the old row for erasing before the next line replaces it; in the other order the
    // previous band would stay on screen.
    s.erase_row = s.scan_row;
    s.scan_row = s.next_scan_row;
}

} // namespace ref
