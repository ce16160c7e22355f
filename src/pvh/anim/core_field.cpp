// The background field under the core's disc, evaluated once by the compiler
// from the field's definition instead of once a pixel every frame.
#include "src/pvh/anim/core_field.h"

#include "src/pvh/screen/field.h"

namespace {

constexpr uint32_t sq(int32_t d) {
    return static_cast<uint32_t>(d * d);
}

constexpr DiscField make_field() {
    DiscField f{};
    uint32_t n = 0;
    for (uint32_t i = 0; i < DISC_ROWS; ++i) {
        const int32_t dy = int32_t(i) - int32_t(DISC_HALF_ROWS);
        uint32_t w = 0;
        while (sq(int32_t(w + 1)) + sq(dy) <= DISC_R2) ++w;
        f.half_width[i] = w;
        f.first[i] = n;
        const field::Row row = field::row(uint32_t(int32_t(CORE_CENTER.y) + dy));
        for (uint32_t x = CORE_CENTER.x - w; x <= CORE_CENTER.x + w; ++x)
            f.pixel[n++] = pack_opaque(field::color_in_row(row, x));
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

constexpr DiscByDistance make_by_distance() {
    const DiscDistances d = make_distances();
    DiscByDistance b{};
    for (int32_t dy = -int32_t(DISC_HALF_ROWS); dy <= int32_t(DISC_HALF_ROWS); ++dy)
        for (int32_t dx = -int32_t(DISC_HALF_ROWS); dx <= int32_t(DISC_HALF_ROWS); ++dx)
            if (sq(dx) + sq(dy) <= DISC_R2) ++b.start[d.rank[sq(dx) + sq(dy)] + 1];
    for (uint32_t r = 0; r < DISC_DISTANCES; ++r) b.start[r + 1] += b.start[r];
    uint16_t next[DISC_DISTANCES] = {};
    for (uint32_t r = 0; r < DISC_DISTANCES; ++r) next[r] = b.start[r];
    uint32_t index = 0;
    for (int32_t dy = -int32_t(DISC_HALF_ROWS); dy <= int32_t(DISC_HALF_ROWS); ++dy)
        for (int32_t dx = -int32_t(DISC_HALF_ROWS); dx <= int32_t(DISC_HALF_ROWS); ++dx) {
            if (sq(dx) + sq(dy) > DISC_R2) continue;
            const uint32_t offset = uint32_t(dy + int32_t(DISC_HALF_ROWS)) * SCREEN_WIDTH +
                                    uint32_t(dx + int32_t(DISC_HALF_ROWS));
            b.entry[next[d.rank[sq(dx) + sq(dy)]]++] = index++ << DISC_OFFSET_BITS | offset;
        }
    return b;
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
constinit const DiscByDistance DISC_BY_DISTANCE = make_by_distance();

static_assert((2 * DISC_HALF_ROWS + 1) * SCREEN_WIDTH <= DISC_OFFSET_MASK &&
                  DISC_PIXELS <= (1u << (32 - DISC_OFFSET_BITS)),
              "an entry holds every offset and index of the disc");
