#include "gfx/surface.h"

#include "arch/arch.h"

// The delay is a count, not a duration: the typed boot log's pacing is defined
// by it, so the loop must really run and really touch memory each step.
static constexpr uint32_t BUSY_DELAY_STEPS = 2600;

// Two neighbouring pixels move as one 8-byte word; the copy through
// __builtin_memcpy makes no claim on alignment (a rectangle may start on an
// odd column), and an odd last pixel goes alone. Left to right, as one pixel
// at a time would.
static void store_pixels(uint32_t* dst, uint32_t value, uint32_t n) {
    const uint64_t pair = uint64_t{value} << 32 | value;
    uint32_t i = 0;
    // Unrolled: a long row's count and branch would cost more than its stores.
#pragma GCC unroll 4
    for (; i + 1 < n; i += 2) __builtin_memcpy(dst + i, &pair, sizeof pair);
    if (i < n) dst[i] = value;
}

static void copy_pixels(uint32_t* dst, const uint32_t* src, uint32_t n) {
    uint32_t i = 0;
#pragma GCC unroll 4
    for (; i + 1 < n; i += 2) __builtin_memcpy(dst + i, src + i, sizeof(uint64_t));
    if (i < n) dst[i] = src[i];
}

void fill_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height, Color c) {
    const uint32_t end = x + width < SCREEN_WIDTH ? x + width : SCREEN_WIDTH;
    if (end <= x) return;
    const uint32_t value = pack_opaque(c);
    for (uint32_t row = y; row < y + height; ++row)
        store_pixels(pixel_at(FRAMEBUFFER_BASE, x, row), value, end - x);
}

void copy_to_backdrop() {
    const uint32_t* src = pixel_at(FRAMEBUFFER_BASE, 0, 0);
    uint32_t* dst = pixel_at(BACKDROP_BASE, 0, 0);
    for (uint32_t i = 0; i < SCREEN_BYTES / 4; ++i) dst[i] = src[i];
}

void restore_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    for (uint32_t row = y; row < y + height; ++row)
        copy_pixels(pixel_at(FRAMEBUFFER_BASE, x, row), pixel_at(BACKDROP_BASE, x, row), width);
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
