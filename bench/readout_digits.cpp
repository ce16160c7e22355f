// Prints the ten digit cells of the frames read-out as the kernel draws them:
// the kernel's own font and blend over the panel fill, one line per digit of
// 7 x 16 pixels, each as the hex of its R, G and B bytes. The QEMU frame-rate probe reads the
// frame counter out of guest memory by matching cells against these.
#include <stdio.h>

#include "gfx/text.h"
#include "src/pvh/screen/layout.h"

int main() {
    const char digits[] = "0123456789";
    fill_rect(0, 0, GLYPH_WIDTH * 10, GLYPH_HEIGHT, PANEL_FILL);
    draw_text(0, 0, Str{digits, 10}, VALUE_TEXT_COLOR);
    for (uint32_t d = 0; d < 10; ++d) {
        for (uint32_t y = 0; y < GLYPH_HEIGHT; ++y)
            for (uint32_t x = 0; x < GLYPH_WIDTH; ++x) {
                const uint32_t p = *pixel_at(FRAMEBUFFER_BASE, d * GLYPH_WIDTH + x, y);
                printf("%02x%02x%02x", p & 0xFF, p >> 8 & 0xFF, p >> 16 & 0xFF);
            }
        printf("\n");
    }
    return 0;
}
