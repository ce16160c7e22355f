// A white sweep across the seven level boxes.
#include "src/pvh/anim/phases.h"
#include "src/pvh/anim/sweep.h"

static constexpr SweepBand LEGEND_BAND = {LEGEND_STRIP, 20, 130, LEGEND_HIGHLIGHT};
static_assert(LEGEND_BAND.half_width <= SWEEP_HALF_WIDTH_MAX);

void draw_legend_sweep(uint32_t legend_sweep_x) {
    draw_sweep_band(LEGEND_BAND, legend_sweep_x);
}
