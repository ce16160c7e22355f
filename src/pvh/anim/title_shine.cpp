// An amber shine across the product name. The centre runs on well past the
// strip's right end before it starts again, so the shine shows in a fraction
// of the frames and the name rests between passes.
#include "src/pvh/anim/phases.h"
#include "src/pvh/anim/sweep.h"

static constexpr SweepBand TITLE_BAND = {TITLE_STRIP, 11, 70, TITLE_HIGHLIGHT};
static_assert(TITLE_BAND.half_width <= SWEEP_HALF_WIDTH_MAX);

void draw_title_shine(uint32_t title_sweep_x) {
    draw_sweep_band(TITLE_BAND, title_sweep_x);
}

void draw_title_shine(SweepKept& kept, uint32_t title_sweep_x) {
    draw_sweep_band<false>(TITLE_BAND, title_sweep_x, kept);
}

void advance_sweeps(uint32_t& legend_sweep_x, uint32_t& title_sweep_x) {
    legend_sweep_x += SWEEP_STEP;
    if (legend_sweep_x >= LEGEND_SWEEP_LIMIT) legend_sweep_x = LEGEND_SWEEP_START;
    title_sweep_x += SWEEP_STEP;
    if (title_sweep_x >= TITLE_SWEEP_LIMIT) title_sweep_x = TITLE_SWEEP_START;
}
