// Shared pieces of the fuzz targets: the input layout and the surface guard.
#pragma once

#include <sanitizer/asan_interface.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "gfx/surface.h"

namespace fuzz {

// An input is a fixed parameter block, then the text. A short input leaves
// the rest of the block zero, so every byte string is a valid input.
template <typename Params>
Params take_params(const uint8_t* data, size_t size) {
    Params p{};
    memcpy(&p, data, std::min(size, sizeof p));
    return p;
}

// The text after the block, in a heap block of exactly its length: reading
// one byte past the end is an ASan report, not a silent read.
struct Text {
    std::vector<char> bytes;
    Text(const uint8_t* data, size_t size, size_t skip) {
        if (size > skip) bytes.assign(data + skip, data + size);
        bytes.shrink_to_fit();
    }
    const char* data() const { return bytes.empty() ? nullptr : bytes.data(); }
    uint32_t len() const { return static_cast<uint32_t>(bytes.size()); }
};

// What each surface pixel holds before a draw: A = 0x5A marks "untouched",
// since every pixel the kernel writes gets A = 255.
inline constexpr uint8_t SENTINEL = 0x5A;

inline uint8_t* surface_bytes(uintptr_t base) {
    return reinterpret_cast<uint8_t*>(base);
}

// Both surfaces become unreachable except the rectangle of the visible
// surface that the call may write (columns x0 .. 639, rows y0 .. y1 - 1). A
// touch anywhere else stops the run with the offending stack. ASan marks
// whole 8-byte granules, so the window may start one pixel left of x0.
inline void guard_surfaces(uint32_t x0, uint32_t y0, uint32_t y1) {
    ASAN_POISON_MEMORY_REGION(surface_bytes(FRAMEBUFFER_BASE), SCREEN_BYTES);
    ASAN_POISON_MEMORY_REGION(surface_bytes(BACKDROP_BASE), SCREEN_BYTES);
    if (x0 >= SCREEN_WIDTH) return;
    for (uint32_t y = y0; y < y1 && y < SCREEN_HEIGHT; ++y) {
        uint8_t* start = reinterpret_cast<uint8_t*>(pixel_at(FRAMEBUFFER_BASE, x0 & ~1u, y));
        ASAN_UNPOISON_MEMORY_REGION(start, (SCREEN_WIDTH - (x0 & ~1u)) * 4);
    }
}

inline void unguard_surfaces() {
    ASAN_UNPOISON_MEMORY_REGION(surface_bytes(FRAMEBUFFER_BASE), SCREEN_BYTES);
    ASAN_UNPOISON_MEMORY_REGION(surface_bytes(BACKDROP_BASE), SCREEN_BYTES);
}

inline void fill_sentinel_rows(uint32_t y0, uint32_t y1) {
    for (uint32_t y = y0; y < y1 && y < SCREEN_HEIGHT; ++y)
        memset(pixel_at(FRAMEBUFFER_BASE, 0, y), SENTINEL, SCREEN_STRIDE);
}

// For LLVMFuzzerInitialize: the whole visible surface reads as untouched.
inline int mark_surfaces_untouched() {
    fill_sentinel_rows(0, SCREEN_HEIGHT);
    return 0;
}

// In rows y0 .. y1 - 1, every pixel left of x0 is untouched and every other
// one is untouched or fully written (A = 255): anything else is a store in
// the wrong place or a partial one. False on the first bad pixel.
inline bool band_holds_whole_pixels(uint32_t x0, uint32_t y0, uint32_t y1) {
    const uint32_t untouched = 0x01010101u * SENTINEL;
    for (uint32_t y = y0; y < y1 && y < SCREEN_HEIGHT; ++y)
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
            const uint32_t v = *pixel_at(FRAMEBUFFER_BASE, x, y);
            if (v != untouched && (x < x0 || v >> 24 != 0xFF)) return false;
        }
    return true;
}

// The parameters of a text call: its corner and its colour.
struct [[gnu::packed]] TextParams {
    uint32_t x, y;
    uint8_t r, g, b;
};

// Runs draw() with only columns x0 .. 639 of rows y0 .. y1 - 1 reachable,
// checks what it left there, and makes those rows untouched again.
template <typename Draw>
bool draws_only_within(uint32_t x0, uint32_t y0, uint32_t y1, Draw draw) {
    guard_surfaces(x0, y0, y1);
    draw();
    unguard_surfaces();
    const bool whole = band_holds_whole_pixels(x0, y0, y1);
    fill_sentinel_rows(y0, y1);
    return whole;
}

} // namespace fuzz
