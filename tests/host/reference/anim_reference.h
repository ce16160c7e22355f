// Plain forms of the animation's phases, written straight from their
// formulas: signed arithmetic, true divisions, background_color per pixel,
// nothing cached and pixels addressed one at a time. The kernel's phases must
// leave the surface exactly as these do.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <string>

#include "gfx/surface.h"
#include "gfx/text.h"
#include "src/pvh/anim/animation.h"
#include "src/pvh/screen/background.h"
#include "src/pvh/screen/field.h"

namespace ref {

#ifndef REF_WHOLE_PIXELS
inline uint8_t* byte_at(uintptr_t base, int x, int y, int channel) {
    return reinterpret_cast<uint8_t*>(base + y * 2560 + x * 4 + channel);
}

inline void store(int x, int y, int r, int g, int b) {
    *byte_at(FRAMEBUFFER_BASE, x, y, 0) = static_cast<uint8_t>(r);
    *byte_at(FRAMEBUFFER_BASE, x, y, 1) = static_cast<uint8_t>(g);
    *byte_at(FRAMEBUFFER_BASE, x, y, 2) = static_cast<uint8_t>(b);
    *byte_at(FRAMEBUFFER_BASE, x, y, 3) = 255;
}

inline void blend(int x, int y, Color c, int a) {
    const int col[3] = {c.r, c.g, c.b};
    for (int k = 0; k < 3; ++k) {
        uint8_t* d = byte_at(FRAMEBUFFER_BASE, x, y, k);
        *d = blend_channel(*d, col[k], a);
    }
    *byte_at(FRAMEBUFFER_BASE, x, y, 3) = 255;
}

inline void restore(int x, int y, int w, int h) {
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c)
            for (int k = 0; k < 4; ++k)
                *byte_at(FRAMEBUFFER_BASE, c, r, k) = *byte_at(BACKDROP_BASE, c, r, k);
}

// The field under the disc, from its plain formula.
inline Color core_field(int x, int y) {
    return background_color(x, y);
}
#else
// The same forms with whole-pixel loads and stores, and the field under the
// disc taken from the backdrop, which holds it: a fair peer for the bench.
inline uint32_t* word_at(uintptr_t base, int x, int y) {
    return reinterpret_cast<uint32_t*>(base + y * 2560 + x * 4);
}

inline void store(int x, int y, int r, int g, int b) {
    *word_at(FRAMEBUFFER_BASE, x, y) =
        uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | 0xFF000000u;
}

inline void blend(int x, int y, Color c, int a) {
    uint32_t* p = word_at(FRAMEBUFFER_BASE, x, y);
    const uint32_t d = *p;
    const int r = (int(d & 255) * (255 - a) + a * c.r) / 255;
    const int g = (int(d >> 8 & 255) * (255 - a) + a * c.g) / 255;
    const int b = (int(d >> 16 & 255) * (255 - a) + a * c.b) / 255;
    *p = uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | 0xFF000000u;
}

inline void restore(int x, int y, int w, int h) {
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c)
            *word_at(FRAMEBUFFER_BASE, c, r) = *word_at(BACKDROP_BASE, c, r);
}

inline Color core_field(int x, int y) {
    const uint32_t p = *word_at(BACKDROP_BASE, x, y);
    return Color{uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)};
}
#endif

inline int wave(int b) {
    return b < 128 ? b * (128 - b) / 4 : -((b - 128) * (256 - b) / 4);
}

inline int tick(uint32_t frame) {
    return static_cast<int>(frame / 3);
}
inline int pulse(uint32_t frame) {
    const int m = tick(frame) % 120;
    return m < 60 ? m : 120 - m;
}
inline int surge(uint32_t frame) {
    const int n = tick(frame) % 560;
    if (n < 34) return 100 * n / 34;
    if (n < 68) return 100 * (68 - n) / 34;
    return 0;
}

inline void erase_scan_band(int erase_row) {
    if (erase_row > 399) return;
    const int s = std::max(erase_row - 2, 0);
    restore(0, s, 640, std::min(s + 5, 400) - s);
}

inline void draw_core(int pulse, int surge) {
    const int glow = std::min(255, 215 + 40 * pulse / 60 + 40 * surge / 100);
    const int s = 1100 * pulse / 60;
    const int core_r2 = 2500 + s + 9 * surge;
    const int halo_r2 = std::min(5000, 3900 + s + 5 * surge);
    const int hot_r2 = core_r2 / 3;
    for (int y = 183; y <= 332; ++y)
        for (int x = 115; x <= 264; ++x) {
            const int d2 = (x - 190) * (x - 190) + (y - 258) * (y - 258);
            if (d2 > 5000) continue;
            const Color f = core_field(x, y);
            int c[3] = {f.r, f.g, f.b};
            if (d2 < halo_r2) {
                const int q = 80 * (halo_r2 - d2) / halo_r2;
                const int add[3] = {CORE_HALO.r, CORE_HALO.g, CORE_HALO.b};
                for (int k = 0; k < 3; ++k) c[k] += add[k] * q / 80;
            }
            if (d2 < core_r2) {
                const int q = std::min(256, 512 * (core_r2 - d2) / core_r2);
                const int a = q * glow / 256;
                const int t[3] = {CORE_AMBER.r, CORE_AMBER.g, CORE_AMBER.b};
                for (int k = 0; k < 3; ++k) c[k] = c[k] * (256 - a) / 256 + t[k] * a / 256;
            }
            if (d2 < hot_r2) {
                const int q = std::min(256, (256 * (hot_r2 - d2) / hot_r2) * glow / 255);
                const int t[3] = {CORE_HOT.r, CORE_HOT.g, CORE_HOT.b};
                for (int k = 0; k < 3; ++k) c[k] = c[k] * (256 - q) / 256 + t[k] * q / 256;
            }
            const int e = d2 > 4600 ? d2 - 4600 : 4600 - d2;
            if (e < 300) {
                const int w = (300 - e) * (110 - pulse) / 300;
                c[0] += CORE_RING.r * w / 110;
                c[1] += CORE_RING.g * w / 110;
                c[2] += CORE_RING.b * w / 110;
            }
            store(x, y, std::min(c[0], 255), std::min(c[1], 255), std::min(c[2], 255));
        }
}

inline void draw_comet(uint32_t frame) {
    for (uint32_t i = 0; i < 7; ++i) {
        const int theta = static_cast<int>((2 * frame - 4 * i) % 256);
        const int cx = 190 + 68 * wave((theta + 64) % 256) / 1024; // C++ '/' truncates
        const int cy = 258 + 68 * wave(theta) / 1024;
        const int base = 235 - 32 * static_cast<int>(i);
        const int reach = i == 0 ? 2 : 1;
        const Color c = i == 0 ? COMET_HEAD : COMET_TAIL;
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
                if (dx * dx + dy * dy > reach * reach) continue;
                const int x = cx + dx, y = cy + dy;
                if (x < 0 || x > 639 || y < 0 || y > 399) continue;
                blend(x, y, c, dx == 0 && dy == 0 ? base : base / 2);
            }
    }
}

// Column by column, each column top to bottom.
inline void draw_legend_sweep(int x) {
    restore(29, 372, 582, 16);
    for (int c = std::max(x - 20, 29); c < std::min(x + 20, 611); ++c) {
        const int d = c > x ? c - x : x - c;
        for (int row = 372; row <= 387; ++row)
            blend(c, row, LEGEND_HIGHLIGHT, (2600 - 130 * d) / 20);
    }
}

inline void draw_title_shine(int x) {
    restore(86, 16, 92, 22);
    for (int c = std::max(x - 11, 86); c < std::min(x + 11, 178); ++c) {
        const int d = c > x ? c - x : x - c;
        for (int row = 16; row <= 37; ++row) blend(c, row, TITLE_HIGHLIGHT, (770 - 70 * d) / 11);
    }
}

inline void draw_live_dot(int tick) {
    restore(455, 16, 9, 9);
    const int m = tick % 60;
    const int v = m < 30 ? m : 60 - m;
    const int L = 90 + 165 * v / 30;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const int r = dx * dx + dy * dy;
            if (r >= 10) continue;
            blend(459 + dx, 20 + dy, LIVE_DOT, r < 2 ? L : r < 5 ? 3 * L / 4 : L / 2);
        }
}

inline void draw_ready_cursor(int tick) {
    restore(96, 166, 9, 14);
    if (tick % 56 >= 32) return;
    for (int y = 166; y <= 178; ++y)
        for (int x = 96; x <= 103; ++x) store(x, y, CURSOR_FILL.r, CURSOR_FILL.g, CURSOR_FILL.b);
}

inline void draw_scan_band(int scan_row) {
    const int alphas[5] = {27, 54, 82, 54, 27};
    for (int d = -2; d <= 2; ++d) {
        const int y = scan_row + d;
        if (y < 0 || y > 399) continue;
        for (int x = 0; x < 640; ++x) blend(x, y, SCAN_BAND, alphas[d + 2]);
    }
}

inline void fill(int x0, int y0, int w, int h, Color c) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) store(x, y, c.r, c.g, c.b);
}

inline void clear_readouts() {
    fill(488, 232, 124, 16, PANEL_FILL);
    fill(488, 252, 124, 16, PANEL_FILL);
}

inline void draw_text_string(int x, int y, const std::string& s, Color c) {
    draw_text(static_cast<uint32_t>(x), static_cast<uint32_t>(y),
              Str{s.data(), static_cast<uint32_t>(s.size())}, c);
}

inline void draw_frames_readout(uint32_t frame) {
    draw_text_string(488, 232, std::to_string(frame), VALUE_TEXT);
}

// The digits and the percent sign as one string.
inline void draw_pulse_readout(int pulse) {
    draw_text_string(488, 252, std::to_string(100 * pulse / 60) + "%", AMBER);
}

// One whole frame with these phases and the kernel's particles and trace.
inline void draw_frame(AnimationState& s) {
    erase_scan_band(static_cast<int>(s.erase_row));
    const int p = pulse(s.frame), t = tick(s.frame);
    draw_core(p, surge(s.frame));
    draw_comet(s.frame);
    draw_legend_sweep(static_cast<int>(s.legend_sweep_x));
    draw_title_shine(static_cast<int>(s.title_sweep_x));
    draw_live_dot(t);
    draw_ready_cursor(t);
    draw_particles(s.particles, static_cast<uint32_t>(t));
    draw_scan_band(static_cast<int>(s.scan_row));
    clear_readouts();
    s.next_scan_row = s.frame % 2 == 1 ? s.scan_row : (s.scan_row + 1) % 400;
    s.legend_sweep_x = s.legend_sweep_x + 2 >= 611 ? 29 : s.legend_sweep_x + 2;
    s.title_sweep_x = s.title_sweep_x + 2 >= 458 ? 86 : s.title_sweep_x + 2;
    draw_frames_readout(s.frame);
    draw_pulse_readout(p);
    record_trace_sample(s.trace_samples, s.trace_write_index, s.frame,
                        static_cast<uint32_t>(100 * p / 60));
    draw_pulse_trace(s.trace_samples, s.trace_write_index);
}

} // namespace ref
