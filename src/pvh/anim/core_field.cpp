// The background field under the core's disc, evaluated once by the compiler
// instead of 15,705 times a frame. It follows the field's definition step by
// step (gradient, grid, glow, scanlines, vignette); a host test holds every
// entry equal to background_color.
#include "src/pvh/anim/core_field.h"

#include "gfx/surface.h"
#include "src/pvh/screen/layout.h"

namespace {

constexpr uint32_t sq(int32_t d) {
    return static_cast<uint32_t>(d * d);
}

constexpr uint32_t min_u32(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// Gradient t = 255 y / 399 over (6, 6, 9) + (22, 12, 58) t / 255; grid lift
// (4, 7, 12) every 40 pixels; glow level (80000 - d^2) / 1300 adding
// (30, 16, 52) level / 61; even rows at 88/100; vignette step
// min(46, d^2 / 4200) scaling by (256 - step) / 256.
constexpr uint32_t field(uint32_t x, uint32_t y) {
    const uint32_t t = 255 * y / 399;
    const uint32_t c[3] = {6 + 22 * t / 255, 6 + 12 * t / 255, 9 + 58 * t / 255};
    const uint32_t lift[3] = {4, 7, 12}, glow[3] = {30, 16, 52};
    const bool grid = x % 40 == 0 || y % 40 == 0;
    const uint32_t d2 =
        sq(int32_t(x) - int32_t(CORE_CENTER.x)) + sq(int32_t(y) - int32_t(CORE_CENTER.y));
    const uint32_t level = d2 < 80000 ? (80000 - d2) / 1300 : 0;
    const uint32_t v = min_u32(46, (sq(int32_t(x) - 320) + sq(int32_t(y) - 200)) / 4200);
    uint32_t out = 0xFF000000u;
    for (uint32_t k = 0; k < 3; ++k) {
        uint32_t ch = c[k] + (grid ? lift[k] : 0) + glow[k] * level / 61;
        if (y % 2 == 0) ch = 88 * ch / 100;
        out |= min_u32(255, ch * (256 - v) / 256) << (8 * k);
    }
    return out;
}

constexpr DiscField make_field() {
    DiscField f{};
    uint32_t n = 0;
    for (uint32_t i = 0; i < DISC_ROWS; ++i) {
        const int32_t dy = int32_t(i) - int32_t(DISC_HALF_ROWS);
        uint32_t w = 0;
        while (sq(int32_t(w + 1)) + sq(dy) <= DISC_R2) ++w;
        f.half_width[i] = w;
        for (uint32_t x = CORE_CENTER.x - w; x <= CORE_CENTER.x + w; ++x)
            f.pixel[n++] = field(x, uint32_t(int32_t(CORE_CENTER.y) + dy));
    }
    return f;
}

constexpr DiscDistances make_distances() {
    DiscDistances d{};
    for (uint16_t& r : d.rank) r = NO_DISTANCE;
    for (int32_t dy = 0; sq(dy) <= DISC_R2; ++dy)
        for (int32_t dx = 0; sq(dx) + sq(dy) <= DISC_R2; ++dx) d.rank[sq(dx) + sq(dy)] = 0;
    uint16_t n = 0;
    for (uint32_t v = 0; v <= DISC_R2; ++v)
        if (d.rank[v] != NO_DISTANCE) d.value[n] = uint16_t(v), d.rank[v] = n++;
    return d;
}

// The sizes the header promises, counted afresh.
constexpr uint32_t count_disc(bool distances) {
    bool seen[DISC_R2 + 1] = {};
    uint32_t pixels = 0, distinct = 0;
    for (int32_t dy = -int32_t(DISC_HALF_ROWS); dy <= int32_t(DISC_HALF_ROWS); ++dy)
        for (int32_t dx = -int32_t(DISC_HALF_ROWS); dx <= int32_t(DISC_HALF_ROWS); ++dx) {
            const uint32_t v = sq(dx) + sq(dy);
            if (v > DISC_R2) continue;
            ++pixels;
            distinct += !seen[v];
            seen[v] = true;
        }
    return distances ? distinct : pixels;
}

} // namespace

static_assert(count_disc(false) == DISC_PIXELS && count_disc(true) == DISC_DISTANCES);

// constinit: a table the compiler could not finish would be an error, never
// an initialiser left to run at boot (nothing runs constructors here).
constinit const DiscField DISC_FIELD = make_field();
constinit const DiscDistances DISC_DISTANCE = make_distances();
