// The drawing phases of one animation frame, in the order the frame runs them
// (the particles and the pulse trace have headers of their own).
#pragma once

#include <stdint.h>

#include "gfx/surface.h"
#include "src/pvh/anim/core_cache.h"
#include "src/pvh/anim/particles.h"
#include "src/pvh/anim/sweep.h"
#include "src/pvh/screen/layout.h"
#include "src/pvh/screen/palette.h"

// Core and comet around CORE_CENTER. The core keeps the disc it left on the
// screen; a repaint stores only the pixels that differ from it: those whose
// value changes with (pulse, surge), and those that the rest of the last
// frame drew over (its comet, its scan band, and this frame's erase of that
// band). `frame` and `scan_row` say what the rest of this frame will draw.
void draw_core(CoreCache& cache, uint32_t frame, uint32_t scan_row, uint32_t pulse, uint32_t surge);
void draw_comet(uint32_t frame);
// Dot i of the comet in that frame, 0 the head: its centre and its reach
// (footprint dx^2 + dy^2 <= reach^2).
inline constexpr uint32_t COMET_DOTS = 7;
struct CometDot {
    int32_t x, y, reach;
};
CometDot comet_dot(uint32_t frame, uint32_t i);

// Highlight sweeps: restore the strip, then a soft band around the centre.
// Each starts at its strip's left edge.
inline constexpr uint32_t LEGEND_SWEEP_START = LEGEND_STRIP.x;
inline constexpr uint32_t TITLE_SWEEP_START = TITLE_STRIP.x;
// Each centre moves SWEEP_STEP columns a frame and starts again once it
// reaches its limit.
inline constexpr uint32_t SWEEP_STEP = 2;
inline constexpr uint32_t LEGEND_SWEEP_LIMIT = right_end(LEGEND_STRIP);
inline constexpr uint32_t TITLE_SWEEP_LIMIT = 458;
void draw_legend_sweep(uint32_t legend_sweep_x);
void draw_title_shine(uint32_t title_sweep_x);
// The same, restoring only what the last frame left different from the
// backdrop: the kept band's columns and, on the legend strip, the squares of
// the particles' dots as the last frame drew them (nothing else that the
// frame draws stays on either strip: the scan band's erase has taken its
// band away before the sweeps run).
void draw_legend_sweep(SweepKept& kept, uint32_t legend_sweep_x,
                       const Particle (&particles)[PARTICLE_COUNT]);
void draw_title_shine(SweepKept& kept, uint32_t title_sweep_x);
// Both centres move 2 columns on and jump back to their start at the limit.
void advance_sweeps(uint32_t& legend_sweep_x, uint32_t& title_sweep_x);

// Signs of life after "LIVE" and "> ready", timed by tick.
void draw_live_dot(uint32_t tick);
// The dot as the frame loop draws it: its pixels depend on nothing but its
// level, so a frame whose level is the kept one stores nothing, unless this
// frame's erase of the scan band around erase_row went over the dot's box
// (nothing else the frame draws before the dot reaches it).
struct LiveDotKept {
    bool valid; // false until the dot has been drawn once
    uint32_t level;
};
void draw_live_dot(LiveDotKept& kept, uint32_t tick, uint32_t erase_row);
void draw_ready_cursor(uint32_t tick);

// The scan-line band: five full-width rows blended around scan_row.
inline constexpr uint32_t SCAN_BAND_ROWS = 5;
inline constexpr uint32_t SCAN_BAND_HALF = 2; // rows above (and below) the centre
// Rows scan_row - 2 .. scan_row + 2; the centre is 82, not 81.
inline constexpr uint8_t SCAN_BAND_ALPHAS[SCAN_BAND_ROWS] = {27, 54, 82, 54, 27};
void draw_scan_band(uint32_t scan_row);
// The band moves one row down on even frames, from 399 back to 0.
uint32_t advance_scan_row(uint32_t scan_row, uint32_t frame);
// Copies back from the backdrop the rows the band drew around erase_row;
// an erase_row below the screen (400) erases nothing.
void erase_scan_band(uint32_t erase_row);
// The rows first .. end - 1 that erase copies (none for 400).
struct RowSpan {
    uint32_t first, end;
};
RowSpan erase_rows(uint32_t erase_row);

// Telemetry read-outs.
void clear_readouts();
void draw_frames_readout(uint32_t frame);
void draw_pulse_readout(uint32_t pulse);
uint32_t pulse_percent(uint32_t pulse);
