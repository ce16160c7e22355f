#include "gfx/surface.h"
#include "src/pvh/anim/phases.h"

RowSpan erase_rows(uint32_t erase_row) {
    if (erase_row >= SCREEN_HEIGHT) return RowSpan{0, 0};
    // Unsigned rows: near the top the band's first row is 0, never
    // erase_row - 2 wrapped round to the far end of memory.
    const uint32_t first = erase_row > SCAN_BAND_HALF ? erase_row - SCAN_BAND_HALF : 0;
    const uint32_t end =
        first + SCAN_BAND_ROWS < SCREEN_HEIGHT ? first + SCAN_BAND_ROWS : SCREEN_HEIGHT;
    return RowSpan{first, end};
}

void erase_scan_band(uint32_t erase_row) {
    const RowSpan rows = erase_rows(erase_row);
    if (rows.first < rows.end) restore_rect(0, rows.first, SCREEN_WIDTH, rows.end - rows.first);
}

// A band row blends every pixel toward the same colour at the same weight,
// two neighbouring pixels at a time: in one 8-byte word, R and B of both lie
// in the four 16-bit lanes that PAIR_LANES masks, G and A in those of the
// word shifted down by 8. One multiplication weighs four channels; every
// lane's numerator, with the + 1 and the floor(v / 256) of the quotient
// (v + 1 + floor(v / 256)) / 256, stays below 65536, so no lane carries into
// the next. The A lanes are weighed too and then set to 255.
static constexpr uint64_t PAIR_LANES = 0x00FF00FF00FF00FFull;
static constexpr uint64_t PAIR_ONES = 0x0001000100010001ull;
static constexpr uint64_t PAIR_OPAQUE = 0xFF000000FF000000ull;
static constexpr uint32_t PAIR_HIGH = 32; // the second pixel's bits

struct PairTint {
    uint64_t rb_share, ga_share; // c * a per lane, + 1
    uint32_t keep;               // 255 - a
};

static constexpr PairTint pair_tint(Color c, uint32_t a) {
    const uint64_t rb = uint64_t{c.r} | uint64_t{c.b} << 16, ga = c.g;
    return PairTint{(rb | rb << PAIR_HIGH) * a + PAIR_ONES, (ga | ga << PAIR_HIGH) * a + PAIR_ONES,
                    255 - a};
}

static constexpr uint64_t div255_pair(uint64_t v) {
    return (v + (v >> 8 & PAIR_LANES)) >> 8 & PAIR_LANES;
}

static constexpr uint64_t blend_pair(uint64_t w, const PairTint& t) {
    const uint64_t rb = div255_pair((w & PAIR_LANES) * t.keep + t.rb_share);
    const uint64_t ga = div255_pair((w >> 8 & PAIR_LANES) * t.keep + t.ga_share);
    return rb | ga << 8 | PAIR_OPAQUE;
}

static constexpr PairTint ROW_TINTS[SCAN_BAND_ROWS] = {
    pair_tint(SCAN_BAND, SCAN_BAND_ALPHAS[0]), pair_tint(SCAN_BAND, SCAN_BAND_ALPHAS[1]),
    pair_tint(SCAN_BAND, SCAN_BAND_ALPHAS[2]), pair_tint(SCAN_BAND, SCAN_BAND_ALPHAS[3]),
    pair_tint(SCAN_BAND, SCAN_BAND_ALPHAS[4])};

// The pair form is the coverage blend of each pixel, on every channel value
// and whatever the A bytes hold: checked by the compiler for each row's
// weight, the three channels and the two pixels carrying different values.
static constexpr bool pairs_match_blend(uint32_t row) {
    for (uint32_t v = 0; v < 256; ++v) {
        const uint32_t lo = v | (255 - v) << 8 | (v ^ 0x5A) << 16 | (v * 7 & 0xFF) << 24;
        const uint32_t hi = (v ^ 0xA5) | (v * 13 & 0xFF) << 8 | (255 - v) << 16 | v << 24;
        const uint64_t got = blend_pair(uint64_t{hi} << PAIR_HIGH | lo, ROW_TINTS[row]);
        const uint32_t a = SCAN_BAND_ALPHAS[row];
        if (static_cast<uint32_t>(got) != blend_value(lo, SCAN_BAND, a) ||
            static_cast<uint32_t>(got >> PAIR_HIGH) != blend_value(hi, SCAN_BAND, a))
            return false;
    }
    return true;
}
static_assert(pairs_match_blend(0) && pairs_match_blend(1) && pairs_match_blend(2) &&
              pairs_match_blend(3) && pairs_match_blend(4));

// A pair equal to the one before it takes the same result without a
// blend: the field and the panel under the band hold long flat runs.
static void blend_row(uint32_t y, const PairTint& t) {
    uint32_t* p = pixel_at(FRAMEBUFFER_BASE, 0, y);
    uint64_t last, out;
    __builtin_memcpy(&last, p, sizeof last);
    out = blend_pair(last, t);
    __builtin_memcpy(p, &out, sizeof out);
#pragma GCC unroll 4
    for (uint32_t x = 2; x < SCREEN_WIDTH; x += 2) {
        uint64_t w;
        __builtin_memcpy(&w, p + x, sizeof w);
        if (w != last) {
            last = w;
            out = blend_pair(w, t);
        }
        __builtin_memcpy(p + x, &out, sizeof out);
    }
}

void draw_scan_band(uint32_t scan_row) {
    for (uint32_t i = 0; i < SCAN_BAND_ROWS; ++i) {
        if (scan_row + i < SCAN_BAND_HALF) continue; // above row 0
        const uint32_t y = scan_row + i - SCAN_BAND_HALF;
        if (y < SCREEN_HEIGHT) blend_row(y, ROW_TINTS[i]);
    }
}

uint32_t advance_scan_row(uint32_t scan_row, uint32_t frame) {
    if (frame % 2 != 0) return scan_row;
    return scan_row + 1 == SCREEN_HEIGHT ? 0 : scan_row + 1;
}
