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

struct GlowTable {
    Color lift[GLOW_LEVELS + 1];
};

// Each channel's share of the level is floored on its own.
constexpr GlowTable make_glow_table() {
    GlowTable t{};
    for (uint32_t g = 0; g <= GLOW_LEVELS; ++g)
        t.lift[g] = {static_cast<uint8_t>(GLOW_FULL.r * g / GLOW_LEVELS),
                     static_cast<uint8_t>(GLOW_FULL.g * g / GLOW_LEVELS),
                     static_cast<uint8_t>(GLOW_FULL.b * g / GLOW_LEVELS)};
    return t;
}

constexpr GlowTable GLOW = make_glow_table();

constexpr Color glow_of(uint32_t d2) {
    return d2 < GLOW_RADIUS2 ? GLOW.lift[(GLOW_RADIUS2 - d2) / GLOW_STEP] : Color{0, 0, 0};
}

constexpr uint32_t scanline(uint32_t c) {
    return SCANLINE_NUM * c / SCANLINE_DEN;
}

// floor(c * (256 - v) / 256); min(255, .) is vacuous since the factor is <= 1.
constexpr uint32_t vignette(uint32_t c, uint32_t keep) {
    return c * keep >> 8;
}

// The per-pixel tail of the field once the row terms and both squared
// distances are known: packed R, G, B, 255.
inline uint32_t shade(const BackgroundRow& row, bool grid_column, uint32_t glow_d2,
                      uint32_t vignette_d2) {
    const Color base = grid_column || row.grid_row ? row.grid : row.base;
    const Color g = glow_of(glow_d2);
    uint32_t r = base.r + g.r, gr = base.g + g.g, b = base.b + g.b;
    if (row.even) r = scanline(r), gr = scanline(gr), b = scanline(b);
    const uint32_t v = vignette_d2 / VIGNETTE_STEP;
    const uint32_t keep = 256 - (v < VIGNETTE_CAP ? v : VIGNETTE_CAP);
    return vignette(r, keep) | vignette(gr, keep) << 8 | vignette(b, keep) << 16 | 0xFF000000u;
}

constexpr Color unpack(uint32_t p) {
    return {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16)};
}

} // namespace

Color glow_lift(uint32_t d2) {
    return glow_of(d2);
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
    return unpack(shade(row, x % GRID_PERIOD == 0, glow_d2, vig_d2));
}

Color background_color(uint32_t x, uint32_t y) {
    return background_color_in_row(background_row(y), x);
}

// Walks each row with the squared distances updated by differences
// ((d + 1)^2 = d^2 + 2d + 1) and the grid column by a countdown, so a pixel
// costs no multiplication beyond the glow and vignette quotients.
void draw_background() {
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y) {
        const BackgroundRow row = background_row(y);
        uint32_t* p = pixel_at(FRAMEBUFFER_BASE, 0, y);
        int32_t gdx = -static_cast<int32_t>(CORE_CENTER.x);
        int32_t vdx = -static_cast<int32_t>(VIGNETTE_CENTER.x);
        uint32_t glow_d2 = square(gdx) + row.glow_dy2, vig_d2 = square(vdx) + row.vignette_dy2;
        uint32_t to_grid = 0;
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
            p[x] = shade(row, to_grid == 0, glow_d2, vig_d2);
            to_grid = to_grid == 0 ? GRID_PERIOD - 1 : to_grid - 1;
            glow_d2 += static_cast<uint32_t>(2 * gdx++ + 1);
            vig_d2 += static_cast<uint32_t>(2 * vdx++ + 1);
        }
    }
}
