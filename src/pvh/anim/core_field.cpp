// The background field under the core's disc, evaluated once by the compiler
// from the field's definition instead of once a pixel every frame.
#include "src/pvh/anim/core_field.h"

#include "src/pvh/screen/field.h"
#include "src/pvh/screen/palette.h"

namespace {

constexpr uint32_t sq(int32_t d) {
    return static_cast<uint32_t>(d * d);
}

constexpr int32_t row_dy(uint32_t i) {
    return int32_t(i) - int32_t(DISC_HALF_ROWS);
}

constexpr uint32_t half_width(int32_t dy) {
    uint32_t w = 0;
    while (sq(int32_t(w + 1)) + sq(dy) <= DISC_R2) ++w;
    return w;
}

constexpr DiscDistances make_distances() {
    bool occurs[DISC_R2 + 1] = {};
    for (int32_t dy = 0; sq(dy) <= DISC_R2; ++dy)
        for (int32_t dx = 0; sq(dx) + sq(dy) <= DISC_R2; ++dx) occurs[sq(dx) + sq(dy)] = true;
    DiscDistances d{};
    uint16_t n = 0;
    for (uint32_t v = 0; v <= DISC_R2; ++v) {
        d.at_least[v] = n;
        if (occurs[v]) d.value[n++] = uint16_t(v);
    }
    d.at_least[DISC_R2 + 1] = n;
    return d;
}

constexpr DiscDistances DISTANCES = make_distances();

// The rows, and each pixel's slot: the pixels counted by distance, then
// placed each after the ones before it at its distance, in row order.
constexpr DiscField make_field() {
    DiscField f{};
    uint16_t start[DISC_DISTANCES + 1] = {};
    for (uint32_t i = 0; i < DISC_ROWS; ++i) {
        const int32_t dy = row_dy(i), w = int32_t(half_width(dy));
        for (int32_t dx = -w; dx <= w; ++dx) ++start[DISTANCES.at_least[sq(dx) + sq(dy)] + 1];
    }
    for (uint32_t r = 0; r < DISC_DISTANCES; ++r) start[r + 1] += start[r];
    uint32_t index = 0;
    for (uint32_t i = 0; i < DISC_ROWS; ++i) {
        const int32_t dy = row_dy(i), w = int32_t(half_width(dy));
        f.half_width[i] = uint32_t(w);
        f.first[i] = index;
        for (int32_t dx = -w; dx <= w; ++dx)
            f.slot[index++] = start[DISTANCES.at_least[sq(dx) + sq(dy)]]++;
    }
    return f;
}

constexpr DiscField FIELD = make_field();

// The field in row order, packed, half the rows at a time: evaluated here
// once a pixel, it is most of the work the compiler does.
inline constexpr uint32_t UPPER_ROWS = DISC_HALF_ROWS + 1;
inline constexpr uint32_t UPPER_PIXELS = FIELD.first[UPPER_ROWS];
template <uint32_t FIRST_ROW, uint32_t END_ROW>
struct RowField {
    uint32_t pixel[FIELD.first[END_ROW - 1] + 2 * FIELD.half_width[END_ROW - 1] + 1 -
                   FIELD.first[FIRST_ROW]];
};
template <uint32_t FIRST_ROW, uint32_t END_ROW>
constexpr RowField<FIRST_ROW, END_ROW> row_field() {
    RowField<FIRST_ROW, END_ROW> f{};
    uint32_t n = 0;
    for (uint32_t i = FIRST_ROW; i < END_ROW; ++i) {
        const field::Row row = field::row(uint32_t(int32_t(CORE_CENTER.y) + row_dy(i)));
        for (uint32_t x = CORE_CENTER.x - FIELD.half_width[i];
             x <= CORE_CENTER.x + FIELD.half_width[i]; ++x)
            f.pixel[n++] = pack_opaque(field::color_in_row(row, x));
    }
    return f;
}
constexpr auto UPPER = row_field<0, UPPER_ROWS>();
constexpr auto LOWER = row_field<UPPER_ROWS, DISC_ROWS>();

// The field at row-order index n, in its lanes.
constexpr uint64_t field_lanes(uint32_t n) {
    return spread(n < UPPER_PIXELS ? UPPER.pixel[n] : LOWER.pixel[n - UPPER_PIXELS]);
}

// Each row-order index n with its row i and the pixel's (dx, dy), in order.
template <typename Visit>
constexpr void each_pixel(Visit visit) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < DISC_ROWS; ++i) {
        const int32_t w = int32_t(FIELD.half_width[i]);
        for (int32_t dx = -w; dx <= w; ++dx) visit(n++, i, dx, row_dy(i));
    }
}

constexpr DiscByDistance make_by_distance() {
    DiscByDistance b{};
    each_pixel([&](uint32_t n, uint32_t i, int32_t dx, int32_t dy) {
        const uint32_t offset = i * SCREEN_WIDTH + uint32_t(dx + int32_t(DISC_HALF_ROWS));
        b.entry[FIELD.slot[n]] = field_lanes(n) | uint64_t{offset} << DISC_OFFSET_SHIFT;
        ++b.start[DISTANCES.at_least[sq(dx) + sq(dy)] + 1];
    });
    for (uint32_t r = 0; r < DISC_DISTANCES; ++r) b.start[r + 1] += b.start[r];
    return b;
}

constexpr DiscByDistance BY_DISTANCE = make_by_distance();

// 0xFF in each lane where a >= b, 0 elsewhere (lanes of 0..255).
constexpr uint64_t lanes_at_least(uint64_t a, uint64_t b) {
    constexpr uint64_t BIT8 = LANE_ONES << 8;
    return ((((a | BIT8) - b) & BIT8) >> 8) * 0xFF;
}

// Lane by lane, the least and the greatest value among a distance's pixels.
constexpr DiscSpans make_spans() {
    DiscSpans s{};
    for (uint32_t r = 0; r < DISC_DISTANCES; ++r) {
        uint64_t least = LANE_MASK, most = 0;
        for (uint32_t i = BY_DISTANCE.start[r]; i < BY_DISTANCE.start[r + 1]; ++i) {
            const uint64_t v = BY_DISTANCE.entry[i] & DISC_FIELD_LANES;
            const uint64_t below = lanes_at_least(least, v), above = lanes_at_least(v, most);
            least = (v & below) | (least & ~below);
            most = (v & above) | (most & ~above);
        }
        s.least[r] = least;
        s.most[r] = most;
    }
    return s;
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

constexpr bool halo_fits_lanes(const DiscByDistance& b) {
    for (const uint64_t e : b.entry)
        if ((e & 0xFF) + CORE_HALO.r > 255 || (e >> 16 & 0xFF) + CORE_HALO.b > 255 ||
            (e >> 32 & 0xFF) + CORE_HALO.g >= 128)
            return false;
    return true;
}

constexpr bool in_groups(const DiscByDistance& b) {
    if (b.start[1] != 1) return false;
    for (uint32_t r = 1; r < DISC_DISTANCES; ++r)
        if ((b.start[r + 1] - b.start[r]) % DISC_PIXELS_PER_GROUP != 0) return false;
    return true;
}

} // namespace

static_assert(count_disc(false) == DISC_PIXELS && count_disc(true) == DISC_DISTANCES);
static_assert(halo_fits_lanes(BY_DISTANCE));
static_assert(in_groups(BY_DISTANCE), "the centre alone, every other distance in fours");
static_assert(uint64_t{DISC_ROWS * SCREEN_WIDTH} <= uint64_t{1} << (64 - DISC_OFFSET_SHIFT) &&
                  spread(0xFFFFFFFFu) <= DISC_FIELD_LANES && DISC_PIXELS <= 0xFFFF,
              "an entry holds every offset of the disc above the field's lanes, and a slot fits "
              "16 bits");

// constinit: a table the compiler could not finish would be an error, never
// an initialiser left to run at boot (nothing runs constructors here).
constinit const DiscDistances DISC_DISTANCE = DISTANCES;
constinit const DiscField DISC_FIELD = FIELD;
constinit const DiscByDistance DISC_BY_DISTANCE = BY_DISTANCE;
constinit const DiscSpans DISC_SPAN = make_spans();
