// The bridge's copy of the guest's visible surface and which tiles of it
// changed when. Plain C++ without any networking, so that it tests fast.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

#include "boot/memlayout.h"

namespace bridge {

// The kernel's visible surface: 640 x 400 pixels, bytes R, G, B, A, rows
// without a gap.
constexpr int SCREEN_WIDTH = MEM_SCREEN_WIDTH;
constexpr int SCREEN_HEIGHT = MEM_SCREEN_HEIGHT;
constexpr int BYTES_PER_PIXEL = MEM_PIXEL_BYTES;
constexpr size_t SCREEN_STRIDE = SCREEN_WIDTH * BYTES_PER_PIXEL;
constexpr size_t SCREEN_BYTES = SCREEN_STRIDE * SCREEN_HEIGHT;
// Guest physical address of the visible surface; with all guest RAM below
// the PCI hole it is also the offset in the memory-backend file.
constexpr uint64_t FRAMEBUFFER_PHYS = MEM_FRAMEBUFFER;

// Tiles divide the screen evenly (20 x 25); a 32-pixel run is 128 bytes,
// two cache lines, and small enough that a moving particle touches few.
constexpr int TILE_WIDTH = 32;
constexpr int TILE_HEIGHT = 16;
constexpr int TILES_X = SCREEN_WIDTH / TILE_WIDTH;
constexpr int TILES_Y = SCREEN_HEIGHT / TILE_HEIGHT;
constexpr int TILE_COUNT = TILES_X * TILES_Y;
static_assert(TILES_X * TILE_WIDTH == SCREEN_WIDTH && TILES_Y * TILE_HEIGHT == SCREEN_HEIGHT);

struct Rect {
    uint16_t x, y, w, h;
};

// pixels: what the viewers are meant to see, alpha forced to 255 (memory
// the kernel never wrote reads as zero, which a canvas would show as
// transparent). version[t]: the seq of the capture that last changed tile t.
// seq counts captures that changed something; 0 means "nothing captured",
// so a viewer that has seen seq 0 needs every tile.
struct Screen {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(SCREEN_BYTES, 0);
    std::array<uint32_t, TILE_COUNT> version{};
    uint32_t seq = 0;
};

// Copies one guest frame (SCREEN_BYTES at guest) into screen. If any pixel
// differs, bumps seq and stamps the changed tiles with it; the first
// capture stamps every tile. Returns whether seq moved.
bool capture(Screen& screen, const uint8_t* guest);

// The tiles changed after seq `since` as disjoint rects, top to bottom:
// runs along each tile row, stacked into one rect where the rows below
// have a run of the same columns.
std::vector<Rect> changed_since(const Screen& screen, uint32_t since);

// Copies one row of guest pixels with the alpha byte forced to 255.
void copy_opaque(uint8_t* dst, const uint8_t* src, size_t pixels);

} // namespace bridge
