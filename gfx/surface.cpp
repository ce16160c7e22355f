#include "gfx/surface.h"

#include "arch/arch.h"

// The delay is a count, not a duration: the typed boot log's pacing is defined
// by it, so the loop must really run and really touch memory each step.
static constexpr uint32_t BUSY_DELAY_STEPS = 2600;

void fill_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height, Color c) {
    const uint32_t end = x + width < SCREEN_WIDTH ? x + width : SCREEN_WIDTH;
    const uint32_t value = pack_opaque(c);
    for (uint32_t row = y; row < y + height; ++row) {
        uint32_t* p = pixel_at(FRAMEBUFFER_BASE, 0, row);
        for (uint32_t col = x; col < end; ++col) p[col] = value;
    }
}

void copy_to_backdrop() {
    const uint32_t* src = pixel_at(FRAMEBUFFER_BASE, 0, 0);
    uint32_t* dst = pixel_at(BACKDROP_BASE, 0, 0);
    for (uint32_t i = 0; i < SCREEN_BYTES / 4; ++i) dst[i] = src[i];
}

void restore_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    for (uint32_t row = y; row < y + height; ++row) {
        const uint32_t* src = pixel_at(BACKDROP_BASE, x, row);
        uint32_t* dst = pixel_at(FRAMEBUFFER_BASE, x, row);
        for (uint32_t i = 0; i < width; ++i) dst[i] = src[i];
    }
}

void busy_delay_on(volatile uint32_t& counter) {
    counter = 0;
    while (true) {
        const uint32_t next = counter + 1;
        counter = next;
        if (next == BUSY_DELAY_STEPS) break;
    }
}

void busy_delay() {
    volatile uint32_t counter;
    busy_delay_on(counter);
    arch::note_busy_delay();
}
