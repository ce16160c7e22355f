// The background field. Every term is a floor division of non-negative
// integers by a constant; the compiler turns those into exact multiply-shifts.
#include "src/pvh/screen/background.h"

#include "src/pvh/screen/layout.h"

namespace {

constexpr uint32_t GRADIENT_ROWS = 399; // t = 255 exactly on the last row
constexpr uint32_t GRADIENT_STEPS = 255;
constexpr Color GRADIENT_TOP = {6, 6, 9};
constexpr Color GRADIENT_SPAN = {22, 12, 58}; // reached at t = 255
constexpr uint32_t GRID_PERIOD = 40;
constexpr Color GRID_LIFT = {4, 7, 12};

constexpr uint32_t GLOW_RADIUS2 = 80000;                   // glow only where d^2 is below this
constexpr uint32_t GLOW_STEP = 1300;                       // d^2 units per glow level
constexpr uint32_t GLOW_LEVELS = GLOW_RADIUS2 / GLOW_STEP; // 61, the level at the centre
constexpr Color GLOW_FULL = {30, 16, 52};                  // the lift at level 61

constexpr uint32_t SCANLINE_NUM = 88; // even rows keep 88/100 of each channel
constexpr uint32_t SCANLINE_DEN = 100;

constexpr Point VIGNETTE_CENTER = {SCREEN_WIDTH / 2, SCREEN_HEIGHT / 2};
constexpr uint32_t VIGNETTE_STEP = 4200; // d^2 units per vignette step
constexpr uint32_t VIGNETTE_CAP = 46;    // never reached on screen (corners give 33)

constexpr uint32_t square(int32_t d) {
    return static_cast<uint32_t>(d * d);
}

constexpr uint32_t gradient_t(uint32_t y) {
    return GRADIENT_STEPS * y / GRADIENT_ROWS;
}

constexpr uint8_t lerp_span(uint8_t top, uint8_t span, uint32_t t) {
    return static_cast<uint8_t>(top + span * t / GRADIENT_STEPS);
}

constexpr Color lift(Color c, Color by) {
    return {static_cast<uint8_t>(c.r + by.r), static_cast<uint8_t>(c.g + by.g),
            static_cast<uint8_t>(c.b + by.b)};
}

// Glow steps: 0 is "no glow" (d^2 >= 80000), step k >= 1 is level k - 1.
constexpr uint32_t NO_GLOW = 0;
constexpr uint32_t GLOW_STEPS = GLOW_LEVELS + 2;

struct GlowTable {
    Color lift[GLOW_STEPS];
};

// Each channel's share of the level is floored on its own.
constexpr GlowTable make_glow_table() {
    GlowTable t{};
    for (uint32_t g = 0; g <= GLOW_LEVELS; ++g)
        t.lift[g + 1] = {static_cast<uint8_t>(GLOW_FULL.r * g / GLOW_LEVELS),
                         static_cast<uint8_t>(GLOW_FULL.g * g / GLOW_LEVELS),
                         static_cast<uint8_t>(GLOW_FULL.b * g / GLOW_LEVELS)};
    return t;
}

constexpr GlowTable GLOW = make_glow_table();

constexpr uint32_t glow_step(uint32_t d2) {
    return d2 < GLOW_RADIUS2 ? (GLOW_RADIUS2 - d2) / GLOW_STEP + 1 : NO_GLOW;
}

constexpr uint32_t vignette_step(uint32_t d2) {
    const uint32_t v = d2 / VIGNETTE_STEP;
    return v < VIGNETTE_CAP ? v : VIGNETTE_CAP;
}

constexpr uint32_t scanline(uint32_t c) {
    return SCANLINE_NUM * c / SCANLINE_DEN;
}

// floor(c * (256 - v) / 256); min(255, .) is vacuous since the factor is <= 1.
constexpr uint32_t vignette(uint32_t c, uint32_t keep) {
    return c * keep >> 8;
}

// Steps 3 to 7 of the field for one pixel whose glow and vignette steps are
// known: packed R, G, B, 255.
inline uint32_t shade(const BackgroundRow& row, bool grid_column, uint32_t glow, uint32_t v) {
    const Color base = grid_column || row.grid_row ? row.grid : row.base;
    const Color g = GLOW.lift[glow];
    uint32_t r = base.r + g.r, gr = base.g + g.g, b = base.b + g.b;
    if (row.even) r = scanline(r), gr = scanline(gr), b = scanline(b);
    const uint32_t keep = 256 - v;
    return vignette(r, keep) | vignette(gr, keep) << 8 | vignette(b, keep) << 16 | 0xFF000000u;
}

constexpr Color unpack(uint32_t p) {
    return {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16)};
}

// The d^2 interval lo .. lo + span over which a step keeps its value; one
// unsigned comparison tests it (values below lo wrap to large ones).
struct Band {
    uint32_t lo, span;
    bool holds(uint32_t d2) const { return d2 - lo <= span; }
};

constexpr Band beyond(uint32_t lo) {
    return {lo, UINT32_MAX - lo};
}

// Level g holds for d^2 in (80000 - 1300 (g + 1), 80000 - 1300 g], cut to
// 0 .. 79999.
constexpr Band glow_band(uint32_t step) {
    if (step == NO_GLOW) return beyond(GLOW_RADIUS2);
    const uint32_t level = step - 1, reach = GLOW_STEP * step;
    const uint32_t hi = level == 0 ? GLOW_RADIUS2 - 1 : GLOW_RADIUS2 - GLOW_STEP * level;
    const uint32_t lo = reach >= GLOW_RADIUS2 ? 0 : GLOW_RADIUS2 - reach + 1;
    return {lo, hi - lo};
}

constexpr Band vignette_band(uint32_t v) {
    return v == VIGNETTE_CAP ? beyond(VIGNETTE_STEP * v)
                             : Band{VIGNETTE_STEP * v, VIGNETTE_STEP - 1};
}

// A step that follows d^2 along a row. From one pixel to the next d^2 moves
// by |2 dx + 1| <= 899 for the glow and <= 639 for the vignette, less than a
// band is wide (1300 and 4200; only the innermost glow band, d^2 <= 700, is
// narrower, and it has no far side to jump to), so a step only ever moves to
// a neighbour; no division. The whole-screen host test holds it exact.
template <Band (*band_of)(uint32_t)>
struct Tracker {
    uint32_t step;
    Band band;
    // False when the step is unchanged.
    bool follow(uint32_t d2, int32_t inward) {
        if (band.holds(d2)) return false;
        step = d2 < band.lo ? step + inward : step - inward;
        band = band_of(step);
        return true;
    }
};
static_assert(2 * (SCREEN_WIDTH - 1 - 190) + 1 < GLOW_STEP && SCREEN_WIDTH < VIGNETTE_STEP);

// Along a row the glow level and the vignette step stay put for long runs
// (a row crosses at most about 150 of their boundaries), so the off-grid
// colour is computed once per run; the squared distances follow x by
// differences ((d + 1)^2 = d^2 + 2d + 1) and grid columns by a countdown.
void draw_row(const BackgroundRow& row, uint32_t* p) {
    int32_t gdx = -static_cast<int32_t>(CORE_CENTER.x);
    int32_t vdx = -static_cast<int32_t>(VIGNETTE_CENTER.x);
    uint32_t glow_d2 = square(gdx) + row.glow_dy2, vig_d2 = square(vdx) + row.vignette_dy2;
    Tracker<glow_band> glow{glow_step(glow_d2), glow_band(glow_step(glow_d2))};
    Tracker<vignette_band> vig{vignette_step(vig_d2), vignette_band(vignette_step(vig_d2))};
    uint32_t plain = shade(row, false, glow.step, vig.step), to_grid = 0;
    for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
        // Glow steps grow towards the centre (smaller d^2), vignette steps away.
        const bool moved = glow.follow(glow_d2, 1);
        if (vig.follow(vig_d2, -1) || moved) plain = shade(row, false, glow.step, vig.step);
        p[x] = to_grid == 0 ? shade(row, true, glow.step, vig.step) : plain;
        to_grid = to_grid == 0 ? GRID_PERIOD - 1 : to_grid - 1;
        glow_d2 += static_cast<uint32_t>(2 * gdx++ + 1);
        vig_d2 += static_cast<uint32_t>(2 * vdx++ + 1);
    }
}

} // namespace

Color glow_lift(uint32_t d2) {
    return GLOW.lift[glow_step(d2)];
}

BackgroundRow background_row(uint32_t y) {
    const uint32_t t = gradient_t(y);
    const Color base = {lerp_span(GRADIENT_TOP.r, GRADIENT_SPAN.r, t),
                        lerp_span(GRADIENT_TOP.g, GRADIENT_SPAN.g, t),
                        lerp_span(GRADIENT_TOP.b, GRADIENT_SPAN.b, t)};
    return {y,
            base,
            lift(base, GRID_LIFT),
            y % GRID_PERIOD == 0,
            y % 2 == 0,
            square(static_cast<int32_t>(y) - static_cast<int32_t>(CORE_CENTER.y)),
            square(static_cast<int32_t>(y) - static_cast<int32_t>(VIGNETTE_CENTER.y))};
}

Color background_color_in_row(const BackgroundRow& row, uint32_t x) {
    const int32_t sx = static_cast<int32_t>(x);
    const uint32_t glow_d2 = square(sx - static_cast<int32_t>(CORE_CENTER.x)) + row.glow_dy2;
    const uint32_t vig_d2 = square(sx - static_cast<int32_t>(VIGNETTE_CENTER.x)) + row.vignette_dy2;
    return unpack(shade(row, x % GRID_PERIOD == 0, glow_step(glow_d2), vignette_step(vig_d2)));
}

Color background_color(uint32_t x, uint32_t y) {
    return background_color_in_row(background_row(y), x);
}

void draw_background() {
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y)
        draw_row(background_row(y), pixel_at(FRAMEBUFFER_BASE, 0, y));
}
