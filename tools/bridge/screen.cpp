#include "screen.h"

#include <string.h>

namespace bridge {

namespace {

constexpr size_t TILE_ROW_BYTES = TILE_WIDTH * BYTES_PER_PIXEL;
constexpr int ALPHA_BYTE = 3;
constexpr uint8_t OPAQUE = 255;

// Compares one band of TILE_HEIGHT rows with the stored copy, tile by tile,
// and stores what differs. Returns a mask of changed tiles in the band.
uint32_t capture_band(Screen& screen, const uint8_t* guest, int band) {
    static_assert(TILES_X <= 32, "one bit per tile of a band");
    uint32_t changed = 0;
    uint8_t row[SCREEN_STRIDE];
    for (int r = 0; r < TILE_HEIGHT; r++) {
        size_t offset = (size_t(band) * TILE_HEIGHT + r) * SCREEN_STRIDE;
        copy_opaque(row, guest + offset, SCREEN_WIDTH);
        uint8_t* stored = screen.pixels.data() + offset;
        for (int t = 0; t < TILES_X; t++) {
            size_t at = t * TILE_ROW_BYTES;
            if (memcmp(stored + at, row + at, TILE_ROW_BYTES) == 0) continue;
            memcpy(stored + at, row + at, TILE_ROW_BYTES);
            changed |= 1u << t;
        }
    }
    return changed;
}

} // namespace

void copy_opaque(uint8_t* dst, const uint8_t* src, size_t pixels) {
    memcpy(dst, src, pixels * BYTES_PER_PIXEL);
    for (size_t i = 0; i < pixels; i++) dst[i * BYTES_PER_PIXEL + ALPHA_BYTE] = OPAQUE;
}

bool capture(Screen& screen, const uint8_t* guest) {
    bool first = screen.seq == 0;
    uint32_t next = screen.seq + 1;
    bool any = first;
    for (int band = 0; band < TILES_Y; band++) {
        uint32_t changed = capture_band(screen, guest, band);
        for (int t = 0; t < TILES_X; t++) {
            if (!first && !(changed & (1u << t))) continue;
            screen.version[band * TILES_X + t] = next;
            any = true;
        }
    }
    if (any) screen.seq = next;
    return any;
}

// Runs of changed tiles along each tile row; a run with the same columns
// as one in the row above extends that rect downwards instead (a whole
// changed screen is one rect: one putImageData on the page).
std::vector<Rect> changed_since(const Screen& screen, uint32_t since) {
    std::vector<Rect> rects;
    // open[tx]: index + 1 of the rect starting at tile column tx that ends
    // at the row above, 0 if none.
    size_t open[TILES_X] = {};
    for (int ty = 0; ty < TILES_Y; ty++) {
        size_t next_open[TILES_X] = {};
        for (int tx = 0; tx < TILES_X; tx++) {
            if (screen.version[ty * TILES_X + tx] <= since) continue;
            int end = tx + 1;
            while (end < TILES_X && screen.version[ty * TILES_X + end] > since) end++;
            uint16_t w = uint16_t((end - tx) * TILE_WIDTH);
            if (open[tx] && rects[open[tx] - 1].w == w) {
                rects[open[tx] - 1].h += TILE_HEIGHT;
            } else {
                rects.push_back(Rect{uint16_t(tx * TILE_WIDTH), uint16_t(ty * TILE_HEIGHT), w,
                                     uint16_t(TILE_HEIGHT)});
                open[tx] = rects.size();
            }
            next_open[tx] = open[tx];
            tx = end;
        }
        memcpy(open, next_open, sizeof open);
    }
    return rects;
}

} // namespace bridge
