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

// The largest squared distances on screen: the glow centre's far corner
// (449, 258 away) and the vignette's corners (320, 200 away).
constexpr uint32_t MAX_GLOW_D2 = 449 * 449 + 258 * 258;
constexpr uint32_t MAX_VIGNETTE_D2 = 320 * 320 + 200 * 200;
static_assert(MAX_VIGNETTE_D2 / VIGNETTE_STEP < VIGNETTE_CAP, "the cap never applies on screen");

// Steps by table instead of division, one byte per on-screen d^2 (262 KB
// and 139 KB, read-only): a pixel's step is a single load, and a row walks
// through the tables in order, which the L2 cache keeps (a clamp to the glow
// radius would save 180 KB but cost a compare per pixel). Filled by counting
// through the bands rather than by a division per entry, so that building
// them stays inside the compilers' constant-evaluation limits.
struct GlowSteps {
    uint8_t at[MAX_GLOW_D2 + 1];
};

constexpr GlowSteps make_glow_steps() {
    GlowSteps t{};
    uint32_t step = 1, into_level = 0; // (GLOW_RADIUS2 - d2) = (step - 1) * GLOW_STEP + into_level
    for (uint32_t d2 = GLOW_RADIUS2; d2-- > 0;) {
        if (++into_level == GLOW_STEP) ++step, into_level = 0;
        t.at[d2] = static_cast<uint8_t>(step);
    }
    static_assert(NO_GLOW == 0, "the zeroed entries past the radius");
    return t;
}

struct VignetteSteps {
    uint8_t at[MAX_VIGNETTE_D2 + 1];
};

constexpr VignetteSteps make_vignette_steps() {
    VignetteSteps t{};
    uint32_t step = 0, into_band = 0;
    for (uint32_t d2 = 0; d2 <= MAX_VIGNETTE_D2; ++d2, ++into_band) {
        if (into_band == VIGNETTE_STEP) ++step, into_band = 0;
        t.at[d2] = static_cast<uint8_t>(step);
    }
    return t;
}

constexpr GlowSteps GLOW_STEP_OF = make_glow_steps();
constexpr VignetteSteps VIGNETTE_STEP_OF = make_vignette_steps();

inline uint32_t glow_step_of(uint32_t d2) {
    return GLOW_STEP_OF.at[d2];
}

// Exhaustive over lo .. hi - 1, in slices that each stay inside the
// compilers' constant-evaluation limits.
constexpr bool glow_exact(uint32_t lo, uint32_t hi) {
    for (uint32_t d2 = lo; d2 < hi; ++d2)
        if (GLOW_STEP_OF.at[d2] != glow_step(d2)) return false;
    return true;
}

constexpr bool vignette_exact(uint32_t lo, uint32_t hi) {
    for (uint32_t d2 = lo; d2 < hi; ++d2)
        if (VIGNETTE_STEP_OF.at[d2] != vignette_step(d2)) return false;
    return true;
}

static_assert(glow_exact(0, 40000) && glow_exact(40000, 80000) && glow_exact(80000, 120000));
static_assert(glow_exact(120000, 160000) && glow_exact(160000, 200000));
static_assert(glow_exact(200000, 240000) && glow_exact(240000, MAX_GLOW_D2 + 1));
static_assert(vignette_exact(0, 36000) && vignette_exact(36000, 72000));
static_assert(vignette_exact(72000, 108000) && vignette_exact(108000, MAX_VIGNETTE_D2 + 1));

// What the vignette keeps of each channel, in 256ths.
constexpr uint32_t KEEP_WHOLE = 256;

// A row's colours before the vignette, one per glow step, in the blend's
// 16-bit lanes: base + lift, darkened on even rows, at most 131 per channel
// (blue: 79 on the grid plus the full glow's 52), so a product with the
// vignette's keep (<= 256) stays inside its lane.
struct RowShades {
    uint64_t lanes[GLOW_STEPS];
};

// The glow's lifts in lanes: no channel carries, so base + lift is one add.
struct GlowLanes {
    uint64_t at[GLOW_STEPS];
};

constexpr GlowLanes make_glow_lanes() {
    GlowLanes t{};
    for (uint32_t g = 0; g < GLOW_STEPS; ++g) t.at[g] = spread(pack_opaque(GLOW.lift[g]));
    return t;
}

constexpr GlowLanes GLOW_LANES = make_glow_lanes();

// The scanline's 88/100 of every channel value a byte can hold.
struct ScanlineTable {
    uint8_t of[256];
};

constexpr ScanlineTable make_scanline_table() {
    ScanlineTable t{};
    for (uint32_t c = 0; c < 256; ++c) t.of[c] = static_cast<uint8_t>(scanline(c));
    return t;
}

constexpr ScanlineTable SCANLINE = make_scanline_table();

constexpr uint64_t LANE_BYTE = 0xFF;
constexpr uint32_t BLUE_LANE = 16, GREEN_LANE = 32;
inline uint64_t scanline_lanes(uint64_t c) {
    return SCANLINE.of[c & LANE_BYTE] |
           uint64_t{SCANLINE.of[c >> BLUE_LANE & LANE_BYTE]} << BLUE_LANE |
           uint64_t{SCANLINE.of[c >> GREEN_LANE & LANE_BYTE]} << GREEN_LANE;
}

// Equal to spread(shade(row, grid, g, 0)) for every step g.
inline uint64_t row_lanes(const BackgroundRow& row, bool grid, uint32_t g) {
    const uint64_t c =
        spread(pack_opaque(grid || row.grid_row ? row.grid : row.base)) + GLOW_LANES.at[g];
    return row.even ? scanline_lanes(c) : c;
}

RowShades row_shades(const BackgroundRow& row) {
    RowShades s{};
    for (uint32_t g = 0; g < GLOW_STEPS; ++g) s.lanes[g] = row_lanes(row, row.grid_row, g);
    return s;
}

// The vignetted lanes with each channel's floor(c * keep / 256) left in its
// lane's high byte: R at bit 8, B at 24, G at 40, everything else zero.
constexpr uint64_t HIGH_BYTES = LANE_MASK << 8;
inline uint64_t vignette_lanes(uint64_t lanes, uint32_t vig_d2) {
    return lanes * (KEEP_WHOLE - VIGNETTE_STEP_OF.at[vig_d2]) & HIGH_BYTES;
}

inline uint64_t vignetted(const RowShades& s, uint32_t glow_d2, uint32_t vig_d2) {
    return vignette_lanes(s.lanes[glow_step_of(glow_d2)], vig_d2);
}

// The pair's first pixel from those bytes, alpha still zero.
inline uint32_t first_of_pair(uint64_t v) {
    return static_cast<uint32_t>(v >> 8 | v >> 32);
}

// The second pixel in the pair's high half: G is in place at bit 40, and one
// shift by 24 brings R to 32 and B to 48; the low half's copies are masked.
constexpr uint64_t HIGH_HALF = 0xFFFFFFFF00000000ull;
inline uint64_t second_of_pair(uint64_t v) {
    return (v | v << 24) & HIGH_HALF;
}
constexpr uint64_t PAIR_ALPHA = 0xFF000000FF000000ull;

// Every pixel the same straight-line work: the squared distances follow x by
// differences ((d + 1)^2 = d^2 + 2d + 1), two pixels per 8-byte store. On an
// off-grid row the grid column opens every 20th pair (x is even there) and
// takes its exact colour in place, so each pixel is stored once, in order.
void draw_row(const BackgroundRow& row, uint32_t* p) {
    const RowShades s = row_shades(row);
    int32_t gdx = -static_cast<int32_t>(CORE_CENTER.x);
    int32_t vdx = -static_cast<int32_t>(VIGNETTE_CENTER.x);
    uint32_t glow_d2 = square(gdx) + row.glow_dy2, vig_d2 = square(vdx) + row.vignette_dy2;
    uint32_t pairs_to_grid = 0;
    for (uint32_t x = 0; x < SCREEN_WIDTH; x += 2, gdx += 2, vdx += 2) {
        uint32_t a = first_of_pair(vignetted(s, glow_d2, vig_d2));
        if (pairs_to_grid-- == 0) {
            pairs_to_grid = GRID_PERIOD / 2 - 1;
            if (!row.grid_row)
                a = first_of_pair(
                    vignette_lanes(row_lanes(row, true, glow_step_of(glow_d2)), vig_d2));
        }
        const uint64_t b = vignetted(s, glow_d2 + static_cast<uint32_t>(2 * gdx + 1),
                                     vig_d2 + static_cast<uint32_t>(2 * vdx + 1));
        const uint64_t pair = second_of_pair(b) | a | PAIR_ALPHA;
        __builtin_memcpy(p + x, &pair, sizeof pair);
        glow_d2 += static_cast<uint32_t>(4 * gdx + 4);
        vig_d2 += static_cast<uint32_t>(4 * vdx + 4);
    }
}
static_assert(GRID_PERIOD % 2 == 0, "grid columns open a pair");
static_assert(SCREEN_WIDTH % 2 == 0);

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
