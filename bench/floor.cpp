#include "bench/floor.h"

// Any colour does: a plain store costs the same whatever it stores.
static constexpr uint32_t FLOOR_PIXEL = 0xFF302010u;

// volatile keeps every store a single 32-bit store: the compiler may neither
// merge neighbours into wider ones nor drop a store it sees overwritten.
void store_floor(Rect area, uint32_t n) {
    uint32_t row = 0;
    while (n > 0) {
        volatile uint32_t* p = pixel_at(FRAMEBUFFER_BASE, area.x, area.y + row);
        const uint32_t run = n < area.width ? n : area.width;
        for (uint32_t i = 0; i < run; ++i) p[i] = FLOOR_PIXEL;
        n -= run;
        row = row + 1 == area.height ? 0 : row + 1;
    }
}
