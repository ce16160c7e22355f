// The boot screen written the plain way, layer by layer straight from its
// definitions: true divisions, one byte at a time, the background by its
// per-pixel formula, text blended glyph pixel by glyph pixel, no pacing. The
// kernel's boot screen must leave exactly these bytes on both surfaces.
#pragma once

#include <stdint.h>

#include <string>

#include "reference/plain_surface.h"
#include "src/pvh/screen/field.h"
#include "src/pvh/screen/palette.h"
#include "src/pvh/screen/ramp.h"

namespace ref {

inline void background() {
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            const Color c = background_color(x, y);
            store(x, y, c);
        }
}

inline void star_field() {
    uint32_t s = 0x12345678;
    for (int i = 0; i < 64; ++i) {
        s = s * 1664525u + 1013904223u;
        const int x = (s >> 9) % 640, y = (s >> 19) % 400;
        if (x >= 115 && x <= 264 && y >= 183 && y <= 332) continue;
        s = s * 1664525u + 1013904223u;
        const int k = s >> 28, b = (s >> 3) % 52;
        if (k % 6 == 0) {
            const int a = 80 + b;
            blend(x, y, STAR_CORE, a);
            if (x <= 638) blend(x + 1, y, STAR_HALO, a / 3);
            if (y <= 398) blend(x, y + 1, STAR_HALO, a / 3);
        } else {
            blend(x, y, STAR_CORE, 28 + b);
        }
    }
}

inline void emblem() {
    auto e = [](int i) { return i < 9 ? 9 - i : i > 48 ? i - 48 : 0; };
    for (int r = 0; r < 58; ++r)
        for (int c = 0; c < 58; ++c) {
            const bool rounded = e(r) * e(r) + e(c) * e(c) <= 81;
            const bool inner = r >= 2 && r <= 55 && c >= 2 && c <= 55;
            const Color k = emblem_ramp(255 * r / 58);
            if (rounded && !inner) store(16 + c, 12 + r, k);
        }
    for (int i = 0; i < 4; ++i) {
        const int w = 36 - 7 * i;
        const Color k = emblem_ramp(10 + 80 * i);
        fill(16 + (58 - w) / 2, 24 + 8 * i, w, 3, k);
    }
    const int drop[8][2] = {{44, 44}, {43, 44}, {43, 45}, {42, 45},
                            {42, 45}, {43, 45}, {43, 44}, {44, 44}};
    for (int r = 0; r < 8; ++r)
        fill(drop[r][0], 54 + r, drop[r][1] - drop[r][0] + 1, 1, {245, 185, 66});
}

inline void header_text() {
    text(88, 18, "Quorvel", TITLE_TEXT);
    text(88, 42, "bare metal, in your browser", SOFT_TEXT);
    text(470, 13, "LIVE  x86-64", STATUS_TEXT);
}

inline void telemetry_panel() {
    const Color border = PANEL_BORDER, label = PANEL_LABEL_TEXT;
    fill(360, 196, 264, 150, PANEL_FILL);
    fill(360, 196, 264, 1, border);
    fill(360, 345, 264, 1, border);
    fill(360, 196, 1, 150, border);
    fill(623, 196, 1, 150, border);
    text(374, 206, "TELEMETRY", PANEL_TITLE_TEXT);
    text(376, 232, "frames", label);
    text(376, 252, "pulse", label);
    text(376, 272, "J / op", label);
    text(488, 272, "1uJ..5mJ", VALUE_TEXT);
    text(376, 292, "pulse trace", label);
    fill(375, 307, 234, 28, border);
    fill(376, 308, 232, 26, TRACE_INTERIOR_FILL);
    fill(376, 333, 232, 1, TRACE_BASELINE_FILL);
}

inline void level_legend() {
    const Color colors[7] = {RAMP_CYAN, LEVEL_1, LEVEL_2,    RAMP_INDIGO,
                             LEVEL_4,   LEVEL_5, RAMP_VIOLET};
    for (int i = 0; i < 7; ++i) {
        fill(29 + 84 * i, 372, 78, 16, colors[i]);
        text(35 + 84 * i, 372, "L" + std::to_string(i), LEVEL_LABEL_TEXT);
    }
    const std::string caption = "refine cascade   L0 Lawful 1uJ  ->  L6 Inference 5mJ";
    const int w = 7 * static_cast<int>(code_points(caption).size());
    text(w < 640 ? (640 - w) / 2 : 0, 356, caption, CAPTION_TEXT);
}

inline void corner_brackets() {
    const Color c = BRACKET;
    const int corners[4][4] = {
        {9, 9, 9, 9}, {605, 9, 629, 9}, {9, 389, 9, 365}, {605, 389, 629, 365}};
    for (const auto& k : corners) {
        fill(k[0], k[1], 26, 2, c);
        fill(k[2], k[3], 2, 26, c);
    }
}

inline void boot_log() {
    const Color log = SOFT_TEXT;
    text(20, 88, "entry    PVH 32-bit protected  ->  long mode (self-trampoline)", log);
    text(20, 108, "paging   identity-mapped low 1 GiB . 2 MiB pages . flat GDT", log);
    text(20, 128, "serial   COM1 0x3F8     framebuffer  640x400 RGBA", log);
    text(20, 148, "compute  sum(i^2, i<1024) = 357389824   [ok]", VALUE_TEXT);
    text(20, 166, "> ready", PROMPT_TEXT);
}

inline void copy_to_backdrop() {
    for (int o = 0; o < 640 * 400 * 4; ++o)
        *reinterpret_cast<uint8_t*>(BACKDROP_BASE + o) =
            *reinterpret_cast<uint8_t*>(FRAMEBUFFER_BASE + o);
}

// The whole boot screen in its layer order, without the typing delays.
inline void boot_screen() {
    background();
    star_field();
    emblem();
    header_text();
    telemetry_panel();
    level_legend();
    corner_brackets();
    boot_log();
    copy_to_backdrop();
}

} // namespace ref
