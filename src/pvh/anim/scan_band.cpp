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
// so each channel's result is a function of that channel alone: one table of
// 256 results per channel and row, made by the compiler from the blend's own
// definition (blend_value).
struct RowBlend {
    uint8_t channel[3][256]; // R, G, B
};

static constexpr RowBlend row_blend(uint32_t a) {
    RowBlend t{};
    for (uint32_t v = 0; v < 256; ++v) {
        const uint32_t grey = v | v << 8 | v << 16 | 0xFF000000u;
        const uint32_t out = blend_value(grey, SCAN_BAND, a);
        t.channel[0][v] = static_cast<uint8_t>(out);
        t.channel[1][v] = static_cast<uint8_t>(out >> 8);
        t.channel[2][v] = static_cast<uint8_t>(out >> 16);
    }
    return t;
}

static constexpr RowBlend ROW_BLENDS[SCAN_BAND_ROWS] = {
    row_blend(SCAN_BAND_ALPHAS[0]), row_blend(SCAN_BAND_ALPHAS[1]), row_blend(SCAN_BAND_ALPHAS[2]),
    row_blend(SCAN_BAND_ALPHAS[3]), row_blend(SCAN_BAND_ALPHAS[4])};

static void blend_row(uint32_t y, const RowBlend& t) {
    uint32_t* p = pixel_at(FRAMEBUFFER_BASE, 0, y);
    for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
        const uint32_t d = p[x];
        p[x] = uint32_t{t.channel[0][d & 0xFF]} | uint32_t{t.channel[1][d >> 8 & 0xFF]} << 8 |
               uint32_t{t.channel[2][d >> 16 & 0xFF]} << 16 | 0xFF000000u;
    }
}

void draw_scan_band(uint32_t scan_row) {
    for (uint32_t i = 0; i < SCAN_BAND_ROWS; ++i) {
        if (scan_row + i < SCAN_BAND_HALF) continue; // above row 0
        const uint32_t y = scan_row + i - SCAN_BAND_HALF;
        if (y < SCREEN_HEIGHT) blend_row(y, ROW_BLENDS[i]);
    }
}

uint32_t advance_scan_row(uint32_t scan_row, uint32_t frame) {
    if (frame % 2 != 0) return scan_row;
    return scan_row + 1 == SCREEN_HEIGHT ? 0 : scan_row + 1;
}
