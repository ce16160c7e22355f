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

static void blend_row(uint32_t y, uint32_t a) {
    uint32_t* p = pixel_at(FRAMEBUFFER_BASE, 0, y);
    for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) p[x] = blend_value(p[x], SCAN_BAND, a);
}

void draw_scan_band(uint32_t scan_row) {
    for (uint32_t i = 0; i < SCAN_BAND_ROWS; ++i) {
        if (scan_row + i < SCAN_BAND_HALF) continue; // above row 0
        const uint32_t y = scan_row + i - SCAN_BAND_HALF;
        if (y < SCREEN_HEIGHT) blend_row(y, SCAN_BAND_ALPHAS[i]);
    }
}

uint32_t advance_scan_row(uint32_t scan_row, uint32_t frame) {
    if (frame % 2 != 0) return scan_row;
    return scan_row + 1 == SCREEN_HEIGHT ? 0 : scan_row + 1;
}
