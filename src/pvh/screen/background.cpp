// The background field, drawn once a boot straight from its definition; the
// terms of a row are computed once for its 640 columns.
#include "src/pvh/screen/background.h"

void draw_background() {
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y) {
        const field::Row row = field::row(y);
        uint32_t* p = pixel_at(FRAMEBUFFER_BASE, 0, y);
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) p[x] = pack_opaque(field::color_in_row(row, x));
    }
}
