// The boot screen written the plain way, layer by layer straight from its
// definitions: true divisions, one byte at a time, the background by its
// per-pixel formula, text blended glyph pixel by glyph pixel, no pacing. The
// kernel's boot screen must leave exactly these bytes on both surfaces.
// Colours and places come from the palette and the layout, as the kernel's do.
#pragma once

#include <stdint.h>

#include <string>

#include "reference/plain_surface.h"
#include "src/pvh/screen/field.h"
#include "src/pvh/screen/layout.h"
#include "src/pvh/screen/palette.h"
#include "src/pvh/screen/ramp.h"

namespace ref {

// Stores every pixel outright, so whatever the framebuffer held before cannot show through the
// layers blended later.
inline void background() {
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            const Color c = background_color(x, y);
            store(x, y, c);
        }
}

inline void star_field() {
    // A fixed seed and unsigned arithmetic that wraps at 2^32 give the same 64 candidate stars on
    // every run.
    uint32_t s = 0x12345678;
    for (int i = 0; i < 64; ++i) {
        s = s * 1664525u + 1013904223u;
        const int x = (s >> 9) % 640, y = (s >> 19) % 400;
        const Rect& box = CORE_BOX;
        // Stars centred in the core's box are dropped, which suits draw_core(), since it rebuilds
        // its disc from the bare field. The skip comes before the second generator step, so a
        // dropped star uses one step and a drawn star two; moving it would shift every later star.
        if (x >= int(box.x) && x < int(right_end(box)) && y >= int(box.y) &&
            y < int(bottom_end(box)))
            continue;
        s = s * 1664525u + 1013904223u;
        // k is 0..15 and b is 0..51. The values 0, 6 and 12 of k select a bright star with weight
        // 80..131 and a halo at a third of that; the others get a single pixel at 28..79.
        const int k = s >> 28, b = (s >> 3) % 52;
        if (k % 6 == 0) {
            const int a = 80 + b;
            blend(x, y, STAR_CORE, a);
            // The halo lies only to the right and below, so only those two screen edges need a
            // test.
            if (x <= 638) blend(x + 1, y, STAR_HALO, a / 3);
            if (y <= 398) blend(x, y + 1, STAR_HALO, a / 3);
        } else {
            blend(x, y, STAR_CORE, 28 + b);
        }
    }
}

inline void emblem() {
    // How far an index reaches into the 9-pixel corner zone at either end: 0 gives 9, 8 gives 1, 9
    // to 48 give 0, 57 gives 9. Squaring it for row and column rounds all four corners with one
    // test.
    auto e = [](int i) { return i < 9 ? 9 - i : i > 48 ? i - 48 : 0; };
    for (int r = 0; r < 58; ++r)
        for (int c = 0; c < 58; ++c) {
            const bool rounded = e(r) * e(r) + e(c) * e(c) <= 81;
            // Leaves out everything from the third pixel inwards, so only a two-pixel outline is
            // stored and the background shows inside it.
            const bool inner = r >= 2 && r <= 55 && c >= 2 && c <= 55;
            const Color k = emblem_ramp(255 * r / 58);
            if (rounded && !inner) store(EMBLEM_BOX.x + c, EMBLEM_BOX.y + r, k);
        }
    for (int i = 0; i < 4; ++i) {
        // Four centred bars of width 36, 29, 22 and 15. The halving truncates, so width 29 starts
        // at column 14 and sits half a pixel left of centre.
        const int w = 36 - 7 * i;
        const Color k = emblem_ramp(10 + 80 * i);
        fill(EMBLEM_BOX.x + (58 - w) / 2, EMBLEM_BOX.y + 12 + 8 * i, w, 3, k);
    }
    // First and last column of each row, both included, hence the + 1 in the width: {27, 29} fills
    // three pixels.
    const int drop[8][2] = {{28, 28}, {27, 28}, {27, 29}, {26, 29},
                            {26, 29}, {27, 29}, {27, 28}, {28, 28}};
    for (int r = 0; r < 8; ++r)
        fill(EMBLEM_BOX.x + drop[r][0], EMBLEM_BOX.y + 42 + r, drop[r][1] - drop[r][0] + 1, 1,
             AMBER);
}

inline void header_text() {
    text(TITLE_ORIGIN, "Quorvel", TITLE_TEXT);
    text(TAGLINE_ORIGIN, "bare metal, in your browser", SOFT_TEXT);
    text(STATUS_ORIGIN, "LIVE  x86-64", STATUS_TEXT);
}

inline void telemetry_panel() {
    const Color border = PANEL_BORDER, label = PANEL_LABEL_TEXT;
    const Rect& p = PANEL;
    // The panel is filled first and its one-pixel edges go on top. bottom_end and right_end lie
    // one past the panel, so the last row and column are at - 1.
    fill(p, PANEL_FILL);
    fill(p.x, p.y, p.width, 1, border);
    fill(p.x, bottom_end(p) - 1, p.width, 1, border);
    fill(p.x, p.y, 1, p.height, border);
    fill(right_end(p) - 1, p.y, 1, p.height, border);
    text(PANEL_TITLE_ORIGIN, "TELEMETRY", PANEL_TITLE_TEXT);
    text(FRAMES_LABEL_ORIGIN, "frames", label);
    text(PULSE_LABEL_ORIGIN, "pulse", label);
    text(ENERGY_LABEL_ORIGIN, "J / op", label);
    text(ENERGY_VALUE_ORIGIN, "1uJ..5mJ", VALUE_TEXT);
    text(TRACE_LABEL_ORIGIN, "pulse trace", label);
    const Rect& t = TRACE_FRAME;
    // Fills the whole frame in the border colour, then the inset fill leaves a one-pixel outline.
    // The baseline takes the last interior row, bottom_end - 2.
    fill(t, border);
    fill(t.x + 1, t.y + 1, t.width - 2, t.height - 2, TRACE_INTERIOR_FILL);
    fill(t.x + 1, bottom_end(t) - 2, t.width - 2, 1, TRACE_BASELINE_FILL);
}

inline void level_legend() {
    const Color colors[7] = {RAMP_CYAN, LEVEL_1, LEVEL_2,    RAMP_INDIGO,
                             LEVEL_4,   LEVEL_5, RAMP_VIOLET};
    for (int i = 0; i < 7; ++i) {
        const int x = LEVEL_BOX_X + LEVEL_BOX_PITCH * i;
        fill(x, LEVEL_BOX_Y, LEVEL_BOX_WIDTH, LEVEL_BOX_HEIGHT, colors[i]);
        text(x + LEVEL_LABEL_INSET, LEVEL_BOX_Y, "L" + std::to_string(i), LEVEL_LABEL_TEXT);
    }
    const std::string caption = "refine cascade   L0 Lawful 1uJ  ->  L6 Inference 5mJ";
    // Width counts code points rather than bytes, at 7 pixels each. The caption has 52, so w = 364
    // and it starts at x = 138; one of 640 pixels or more would start at 0.
    const int w = 7 * static_cast<int>(code_points(caption).size());
    text(w < 640 ? (640 - w) / 2 : 0, CAPTION_Y, caption, CAPTION_TEXT);
}

inline void corner_brackets() {
    const Color c = BRACKET;
    const int in = BRACKET_INSET, len = BRACKET_LENGTH, th = BRACKET_THICKNESS;
    const int right = 640 - in, bottom = 400 - in;
    // Each corner: the horizontal stroke's and the vertical stroke's top-left.
    const int corners[4][4] = {{in, in, in, in},
                               {right - len, in, right - th, in},
                               {in, bottom - th, in, bottom - len},
                               {right - len, bottom - th, right - th, bottom - len}};
    for (const auto& k : corners) {
        fill(k[0], k[1], len, th, c);
        fill(k[2], k[3], th, len, c);
    }
}

inline void boot_log() {
    const Color log = SOFT_TEXT;
    const int x = BOOT_LOG_X, y = BOOT_LOG_Y, pitch = BOOT_LOG_LINE_PITCH;
    text(x, y, "entry    PVH 32-bit protected  ->  long mode (self-trampoline)", log);
    text(x, y + pitch, "paging   identity-mapped low 1 GiB . 2 MiB pages . flat GDT", log);
    text(x, y + 2 * pitch, "serial   COM1 0x3F8     framebuffer  640x400 RGBA", log);
    // The sum is drawn as fixed text and not computed here. It agrees with 1023 * 1024 * 2047 / 6
    // = 357389824.
    text(x, y + 3 * pitch, "compute  sum(i^2, i<1024) = 357389824   [ok]", VALUE_TEXT);
    text(PROMPT_ORIGIN, "> ready", PROMPT_TEXT);
}

// Copies all 1,024,000 bytes, the fourth byte of each pixel included, so the two surfaces match
// completely.
inline void copy_to_backdrop() {
    for (int o = 0; o < 640 * 400 * 4; ++o)
        *reinterpret_cast<uint8_t*>(BACKDROP_BASE + o) =
            *reinterpret_cast<uint8_t*>(FRAMEBUFFER_BASE + o);
}

// The whole boot screen in its layer order, without the typing delays.
inline void boot_screen() {
    background();
    // Stars are blended, so their colour depends on the background already being in place.
    star_field();
    emblem();
    header_text();
    telemetry_panel();
    level_legend();
    corner_brackets();
    boot_log();
    // Has to come last: a layer drawn after the copy would be missing from the backdrop and would
    // vanish wherever the animation restores from it.
    copy_to_backdrop();
}

} // namespace ref
