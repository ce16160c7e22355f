// Plain forms of the animation's phases, written straight from their
// formulas: signed arithmetic, true divisions, background_color per pixel,
// nothing cached and pixels addressed one at a time, and the whole frame as
// those phases in the frame's order. Colours and places come from the
// palette and the layout, as the kernel's do. The kernel's phases and frame must leave
// the surfaces exactly as these do.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <string>

#include "reference/plain_surface.h"
#include "src/pvh/anim/animation.h"
#include "src/pvh/anim/pulse_trace.h"
#include "src/pvh/screen/field.h"
#include "src/pvh/screen/layout.h"
#include "src/pvh/screen/palette.h"

namespace ref {

#ifndef REF_WHOLE_PIXELS
// The field under the disc, from its plain formula.
inline Color core_field(int x, int y) {
    // Evaluates the formula for each pixel and never reads the surfaces, so whatever was last
    // drawn over the disc has no effect on the result.
    return background_color(x, y);
}
#else
// The bench's fair peer takes the field under the disc from the backdrop,
// which holds it.
inline Color core_field(int x, int y) {
    // Reads the pixel's four bytes as one word. The line below takes red from the lowest byte,
    // then green, then blue, and drops the top byte, which fits a little-endian machine.
    const uint32_t p = *reinterpret_cast<const uint32_t*>(pixel_at(BACKDROP_BASE, x, y));
    return Color{uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)};
}
#endif

// A sine-like curve made of two parabolas, with period 256 and range -1024..1024: wave(64) = 64 *
// 64 / 4 = 1024, wave(128) = 0, wave(192) = -1024. The argument must already be reduced to 0..255,
// and adding 64 before reducing it gives the matching cosine.
inline int wave(int b) {
    return b < 128 ? b * (128 - b) / 4 : -((b - 128) * (256 - b) / 4);
}

// The slow clock: it moves once every three frames, so a cycle of 120 ticks lasts 360 frames.
inline int tick(uint32_t frame) {
    return static_cast<int>(frame / 3);
}
// A triangle wave, 0 up to 60 and back over 120 ticks: m = 59 gives 59, m = 60 gives 60, m = 119
// gives 1.
inline int pulse(uint32_t frame) {
    const int m = tick(frame) % 120;
    return m < 60 ? m : 120 - m;
}
inline int pulse_percent(uint32_t frame) {
    return 100 * pulse(frame) / 60;
}
// A brief flare at the start of every 560 ticks, as a percentage. It climbs for 34 ticks, is 100
// at n = 34, falls to 2 at n = 67 and stays 0 for the rest of the cycle.
inline int surge(uint32_t frame) {
    const int n = tick(frame) % 560;
    if (n < 34) return 100 * n / 34;
    if (n < 68) return 100 * (68 - n) / 34;
    return 0;
}

// Undoes the band drawn around the previous scan row. Row 400 stands for no band yet and returns
// at once. The height is cut at the bottom edge: row 399 gives s = 397 and three rows.
inline void erase_scan_band(int erase_row) {
    if (erase_row > 399) return;
    const int s = std::max(erase_row - 2, 0);
    restore(0, s, 640, std::min(s + 5, 400) - s);
}

// Rebuilds each pixel of the disc from the bare field, then layers halo, amber core, hot centre
// and ring in that order. The blends scale down what lies beneath them, so swapping layers changes
// the bytes. All radii are kept squared and compared with d2, which avoids a square root.
inline void draw_core(int pulse, int surge) {
    const int glow = std::min(255, 215 + 40 * pulse / 60 + 40 * surge / 100);
    const int s = 1100 * pulse / 60;
    const int core_r2 = 2500 + s + 9 * surge;
    // Capped at 5000, the same squared radius where the loop stops. Uncapped, pulse 60 with surge
    // 100 would give 3900 + 1100 + 500 = 5500.
    const int halo_r2 = std::min(5000, 3900 + s + 5 * surge);
    const int hot_r2 = core_r2 / 3;
    const int cx = CORE_CENTER.x, cy = CORE_CENTER.y;
    for (int y = CORE_BOX.y; y < int(bottom_end(CORE_BOX)); ++y)
        for (int x = CORE_BOX.x; x < int(right_end(CORE_BOX)); ++x) {
            const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            if (d2 > 5000) continue;
            const Color f = core_field(x, y);
            int c[3] = {f.r, f.g, f.b};
            if (d2 < halo_r2) {
                const int q = 80 * (halo_r2 - d2) / halo_r2;
                const int add[3] = {CORE_HALO.r, CORE_HALO.g, CORE_HALO.b};
                for (int k = 0; k < 3; ++k) c[k] += add[k] * q / 80;
            }
            if (d2 < core_r2) {
                // Full strength holds until d2 reaches half of core_r2, then falls to zero at the
                // edge. With core_r2 = 2500, d2 = 1250 gives 256 and d2 = 1875 gives 128.
                const int q = std::min(256, 512 * (core_r2 - d2) / core_r2);
                // glow is at most 255, so a stays at or below 255 and the blend weight 256 - a
                // never goes negative.
                const int a = q * glow / 256;
                const int t[3] = {CORE_AMBER.r, CORE_AMBER.g, CORE_AMBER.b};
                for (int k = 0; k < 3; ++k) c[k] = c[k] * (256 - a) / 256 + t[k] * a / 256;
            }
            if (d2 < hot_r2) {
                const int q = std::min(256, (256 * (hot_r2 - d2) / hot_r2) * glow / 255);
                const int t[3] = {CORE_HOT.r, CORE_HOT.g, CORE_HOT.b};
                for (int k = 0; k < 3; ++k) c[k] = c[k] * (256 - q) / 256 + t[k] * q / 256;
            }
            // Distance from the ring's middle, in squared-radius units. The ring therefore spans
            // d2 from 4301 to 4899.
            const int e = d2 > 4600 ? d2 - 4600 : 4600 - d2;
            if (e < 300) {
                // The ring dims as the core swells: at its middle w is 110 for pulse 0, which adds
                // the full ring colour, and 50 for pulse 60.
                const int w = (300 - e) * (110 - pulse) / 300;
                c[0] += CORE_RING.r * w / 110;
                c[1] += CORE_RING.g * w / 110;
                c[2] += CORE_RING.b * w / 110;
            }
            // The halo and ring only add, so a channel can pass 255 and has to be capped before
            // the narrowing cast would wrap it.
            store(x, y,
                  {static_cast<uint8_t>(std::min(c[0], 255)),
                   static_cast<uint8_t>(std::min(c[1], 255)),
                   static_cast<uint8_t>(std::min(c[2], 255))});
        }
}

// Draws a head and six tail dots, each 4 angle steps behind the one before. The head moves 2 steps
// a frame, so one turn takes 128 frames.
inline void draw_comet(uint32_t frame) {
    for (uint32_t i = 0; i < 7; ++i) {
        // The subtraction is unsigned and may wrap in the first frames, which is harmless because
        // 256 divides 2^32: frame 0 with i = 1 gives 252, the same as -4 modulo 256.
        const int theta = static_cast<int>((2 * frame - 4 * i) % 256);
        const int cx = int(CORE_CENTER.x) + 68 * wave((theta + 64) % 256) / 1024; // '/' truncates
        const int cy = int(CORE_CENTER.y) + 68 * wave(theta) / 1024;
        const int base = 235 - 32 * static_cast<int>(i);
        const int reach = i == 0 ? 2 : 1;
        const Color c = i == 0 ? COMET_HEAD : COMET_TAIL;
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
                if (dx * dx + dy * dy > reach * reach) continue;
                const int x = cx + dx, y = cy + dy;
                if (x < 0 || x > 639 || y < 0 || y > 399) continue;
                // The centre pixel takes the full weight and its neighbours half: 235 and 117 for
                // the head, down to 43 and 21 for the last tail dot.
                blend(x, y, c, dx == 0 && dy == 0 ? base : base / 2);
            }
    }
}

inline void restore(const Rect& r) {
    restore(r.x, r.y, r.width, r.height);
}

// Restores the strip, then blends columns x - h .. x + h - 1 within it at
// (peak h - peak d) / h for distance d, column by column, each column top
// to bottom.
inline void sweep(const Rect& s, int x, int h, int peak, Color c) {
    // Blending adds to what is already there, so the strip must go back to the backdrop first or
    // each pass would leave a trail.
    restore(s);
    for (int col = std::max(x - h, int(s.x)); col < std::min(x + h, int(right_end(s))); ++col) {
        // d never exceeds h, so the weight cannot go negative. With h = 20 and peak = 130,
        // distance 0 gives 130, distance 10 gives 65 and the leftmost column, at distance 20,
        // gives 0.
        const int d = col > x ? col - x : x - col;
        for (int row = s.y; row < int(bottom_end(s)); ++row)
            blend(col, row, c, (peak * h - peak * d) / h);
    }
}

inline void draw_legend_sweep(int x) {
    sweep(LEGEND_STRIP, x, 20, 130, LEGEND_HIGHLIGHT);
}

inline void draw_title_shine(int x) {
    sweep(TITLE_STRIP, x, 11, 70, TITLE_HIGHLIGHT);
}

inline void draw_live_dot(int tick) {
    restore(LIVE_DOT_BOX);
    const int m = tick % 60;
    const int v = m < 30 ? m : 60 - m;
    // L runs from 90 to 255 and back over 60 ticks. The squared distance then picks full,
    // three-quarter or half weight, and r >= 10 trims the square to a round dot.
    const int L = 90 + 165 * v / 30;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const int r = dx * dx + dy * dy;
            if (r >= 10) continue;
            blend(LIVE_DOT_CENTER.x + dx, LIVE_DOT_CENTER.y + dy, LIVE_DOT,
                  r < 2   ? L
                  : r < 5 ? 3 * L / 4
                          : L / 2);
        }
}

inline void draw_ready_cursor(int tick) {
    restore(CURSOR_BOX);
    // Restoring before this test is what hides the cursor: it shows for 32 ticks, then the bare
    // backdrop stays for 24.
    if (tick % 56 >= 32) return;
    fill(CURSOR.x, CURSOR.y, CURSOR.width, CURSOR.height, CURSOR_FILL);
}

inline void draw_scan_band(int scan_row) {
    const int alphas[5] = {27, 54, 82, 54, 27};
    for (int d = -2; d <= 2; ++d) {
        const int y = scan_row + d;
        if (y < 0 || y > 399) continue;
        for (int x = 0; x < 640; ++x) blend(x, y, SCAN_BAND, alphas[d + 2]);
    }
}

// Runs after the scan band, so the band's tint and the old digits are both gone before readouts()
// draws the new values.
inline void clear_readouts() {
    for (const Rect& r : {FRAMES_READOUT, PULSE_READOUT})
        fill(r.x, r.y, r.width, r.height, PANEL_FILL);
}

// Division and an arithmetic right shift differ for negatives: -1 / 1024 is 0, while -1 >> 10 is
// -1. Orbits and brightness depend on the division's result.
inline int trunc1024(int64_t a) {
    return static_cast<int>(a / 1024);
} // truncates toward zero

inline void particle_erase(const Particle& p) {
    const int r = p.dot_radius;
    for (int i = 0; i < 3; ++i) {
        // Dots not drawn yet sit at -1000 and are skipped here. Drawn dots are clamped by
        // particles() and always pass.
        if (p.dot_x[i] - r < 0 || p.dot_y[i] - r < 0) continue;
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
            // Only the right and bottom edges are tested, since particles() keeps every centre at
            // least r + 1 from the left and top.
            if (d2 > r * r || x > 639 || y > 399) continue;
            const Color c = colors[cls];
            if (i == 0 && d2 == 0) {
                const Color white = {static_cast<uint8_t>((c.r + 255) / 2),
                                     static_cast<uint8_t>((c.g + 255) / 2),
                                     static_cast<uint8_t>((c.b + 255) / 2)};
                blend(x, y, white, b);
                continue;
            }
            const int intensity = d2 == 0 ? b : d2 == 1 ? 2 * b / 3 : 2 * b / 5;
            blend(x, y, c, std::min(255, intensity * weight[i] / 100));
        }
}

// Erase, move and draw, particle by particle in index order.
inline void particles(Particle (&ps)[PARTICLE_COUNT], int tick) {
    static const int lag[3] = {0, 3, 6};
    for (int k = 0; k < static_cast<int>(PARTICLE_COUNT); ++k) {
        Particle& p = ps[k];
        // Erasing happens inside the same loop as drawing, so a particle's erase can cut into dots
        // that lower-numbered particles have just drawn. Splitting this into an erase pass and a
        // draw pass would change the bytes.
        particle_erase(p);
        // Adding 256 keeps the sum positive before the remainder: angle 0 with step -1 becomes
        // 255.
        p.angle = static_cast<uint32_t>((static_cast<int>(p.angle) + p.angular_step + 256) % 256);
        const int R =
            p.orbit_radius + trunc1024(6 * wave(static_cast<int>((11 * k + int64_t{tick}) % 256)));
        const int r = p.dot_radius;
        for (int i = 0; i < 3; ++i) {
            // The lag points against the direction of travel, so dots 1 and 2 follow dot 0
            // whichever way the particle turns.
            const int lagged = p.angular_step >= 0 ? -lag[i] : lag[i];
            const int t = (static_cast<int>(p.angle) + lagged + 256) % 256;
            p.dot_x[i] = std::clamp(
                int(CORE_CENTER.x) + trunc1024(int64_t{wave((t + 64) % 256)} * R), r + 1, 638 - r);
            p.dot_y[i] =
                std::clamp(int(CORE_CENTER.y) + trunc1024(int64_t{wave(t)} * R), r + 1, 398 - r);
        }
        // Brightness swings between 125 and 255. The 64-bit tick matters because 2 * tick can
        // exceed an int at high frame counts.
        const int b =
            190 + trunc1024(65 * wave(static_cast<int>((2 * int64_t{tick} + 23 * k) % 256)));
        // Draws the faintest trailing dot first, so the leading dot ends up on top where they
        // overlap.
        for (int i = 2; i >= 0; --i) particle_dot(p, i, b);
    }
}

inline void readouts(uint32_t frame, int pulse) {
    text(FRAMES_VALUE_ORIGIN.x, FRAMES_VALUE_ORIGIN.y, std::to_string(frame), VALUE_TEXT);
    text(PULSE_VALUE_ORIGIN.x, PULSE_VALUE_ORIGIN.y, std::to_string(100 * pulse / 60) + "%", AMBER);
}

inline void record_sample(AnimationState& s, int pulse) {
    if (s.frame % 6 != 0) return;
    s.trace_samples[s.trace_write_index] = static_cast<uint8_t>(100 * pulse / 60);
    // After the step the index points at the oldest sample, which is where pulse_trace() starts
    // reading, so the trace runs from oldest on the left to newest on the right.
    s.trace_write_index = (s.trace_write_index + 1) % TRACE_LENGTH;
}

inline void pulse_trace(const AnimationState& s) {
    const Rect &in = TRACE_INTERIOR, &base = TRACE_BASELINE;
    fill(in.x, in.y, in.width, in.height, TRACE_INTERIOR_FILL);
    fill(base.x, base.y, base.width, base.height, TRACE_BASELINE_FILL);
    const int n = TRACE_LENGTH;
    for (int i = 0; i < n; ++i) {
        const int v = s.trace_samples[(s.trace_write_index + i) % n];
        if (v <= int(TRACE_EMPTY_MAX)) continue;
        const int h = int(TRACE_BAR_MAX_HEIGHT) * v / 100;
        const Color c = {static_cast<uint8_t>(TRACE_LOW.r + int(TRACE_RED_RISE) * v / 100),
                         static_cast<uint8_t>(TRACE_LOW.g - int(TRACE_GREEN_FALL) * v / 100),
                         static_cast<uint8_t>(TRACE_LOW.b - int(TRACE_BLUE_FALL) * v / 100)};
        fill(base.x + 2 * i, base.y - h, 2, h, c);
    }
}

// One whole frame from its phases; advance() counts the frame before it.
inline void frame(AnimationState& s) {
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
    clear_readouts();
    // The band moves one row every second frame and wraps from 399 to 0. The new row waits in
    // next_scan_row until advance(), so scan_row still names the band just drawn.
    s.next_scan_row = s.frame % 2 == 1 ? s.scan_row : (s.scan_row + 1) % 400;
    s.legend_sweep_x =
        s.legend_sweep_x + 2 >= right_end(LEGEND_STRIP) ? LEGEND_STRIP.x : s.legend_sweep_x + 2;
    s.title_sweep_x = s.title_sweep_x + 2 >= 458 ? TITLE_STRIP.x : s.title_sweep_x + 2;
    readouts(s.frame, p);
    record_sample(s, p);
    pulse_trace(s);
}

// The state before the first frame, from its definition.
inline AnimationState initial_state() {
    AnimationState s{};
    // One past the last row, so the first erase_scan_band() does nothing.
    s.erase_row = 400;
    s.legend_sweep_x = LEGEND_STRIP.x;
    s.title_sweep_x = TITLE_STRIP.x;
    for (int k = 0; k < static_cast<int>(PARTICLE_COUNT); ++k) {
        Particle& p = s.particles[k];
        p.angle = static_cast<uint32_t>(79 * k % 256);
        p.orbit_radius = 118 + 53 * k % 44;
        // Every third particle turns the other way, and the speed alternates between 1 and 2: k =
        // 0, 1, 2, 3 give -1, 2, 1, -2. The step is never 0.
        p.angular_step = (k % 3 != 0 ? 1 : -1) * (k % 2 + 1);
        p.dot_radius = k % 4 == 0 ? 1 : 2;
        for (int i = 0; i < 3; ++i) p.dot_x[i] = p.dot_y[i] = -1000;
        p.color_class = static_cast<uint8_t>(k % 3);
    }
    return s;
}

// What every frame but the first begins with.
inline void advance(AnimationState& s) {
    s.frame += 1;
    // Must come before scan_row changes, because it remembers the row whose band is still on
    // screen.
    s.erase_row = s.scan_row;
    s.scan_row = s.next_scan_row;
}

} // namespace ref
