// A white sweep across the seven level boxes.
#include "src/pvh/anim/dots.h"
#include "src/pvh/anim/phases.h"
#include "src/pvh/anim/sweep.h"

static constexpr SweepBand LEGEND_BAND = {LEGEND_STRIP, 20, 130, LEGEND_HIGHLIGHT};
static_assert(LEGEND_BAND.half_width <= SWEEP_HALF_WIDTH_MAX);

void draw_legend_sweep(uint32_t legend_sweep_x) {
    draw_sweep_band(LEGEND_BAND, legend_sweep_x);
}

// The part of a dot's square (half-width r around (x, y)) on the strip;
// squares at NO_POSITION lie above the screen and are skipped.
static void restore_on_strip(int32_t x, int32_t y, int32_t r) {
    const Rect& s = LEGEND_STRIP;
    const int32_t top = y - r, bottom = y + r + 1, left = x - r, right = x + r + 1;
    const int32_t lo_y = top > int32_t(s.y) ? top : int32_t(s.y);
    const int32_t hi_y = bottom < int32_t(s.y + s.height) ? bottom : int32_t(s.y + s.height);
    const int32_t lo_x = left > int32_t(s.x) ? left : int32_t(s.x);
    const int32_t hi_x = right < int32_t(s.x + s.width) ? right : int32_t(s.x + s.width);
    if (lo_y >= hi_y || lo_x >= hi_x) return;
    restore_rect(uint32_t(lo_x), uint32_t(lo_y), uint32_t(hi_x - lo_x), uint32_t(hi_y - lo_y));
}

// A square wholly inside the strip goes back by straight-line code.
template <int32_t R>
static void restore_square_on_strip(int32_t x, int32_t y) {
    const Rect& s = LEGEND_STRIP;
    if (static_cast<uint32_t>(x - R - int32_t(s.x)) <= s.width - (2 * R + 1) &&
        static_cast<uint32_t>(y - R - int32_t(s.y)) <= s.height - (2 * R + 1))
        restore_square<R>(pixel_at(FRAMEBUFFER_BASE, uint32_t(x - R), uint32_t(y - R)));
    else
        restore_on_strip(x, y, R);
}

void draw_legend_sweep(SweepKept& kept, uint32_t legend_sweep_x,
                       const Particle (&particles)[PARTICLE_COUNT]) {
    const Rect& s = LEGEND_STRIP;
    if (kept.valid)
        for (const Particle& p : particles) {
            // Most squares lie above the strip: one unsigned compare of the
            // square's rows against the strip's sets them aside.
            const int32_t r = p.dot_radius;
            const uint32_t reach = s.height + 2 * static_cast<uint32_t>(r);
            for (uint32_t i = 0; i < PARTICLE_DOTS; ++i) {
                const int32_t x = p.dot_x[i], y = p.dot_y[i];
                if (static_cast<uint32_t>(y + r - static_cast<int32_t>(s.y)) >= reach) continue;
                if (r == 1)
                    restore_square_on_strip<1>(x, y);
                else if (r == 2)
                    restore_square_on_strip<2>(x, y);
                else
                    restore_on_strip(x, y, r);
            }
        }
    draw_sweep_band<true>(LEGEND_BAND, legend_sweep_x, kept);
}
