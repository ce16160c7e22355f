// The page's FRAME message as the bridge sends it (web/protocol.js has the
// layout): the guest's visible surface, or the rows of it that changed
// since the picture a viewer was sent last. Plain C++ without networking,
// so that it tests fast.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "boot/memlayout.h"
#include "protocol.h"

namespace bridge {

// The kernel's visible surface: 32-bit pixels, rows without a gap.
constexpr int SCREEN_WIDTH = MEM_SCREEN_WIDTH;
constexpr int SCREEN_HEIGHT = MEM_SCREEN_HEIGHT;
constexpr size_t SCREEN_STRIDE = size_t(SCREEN_WIDTH) * MEM_PIXEL_BYTES;
constexpr size_t SCREEN_BYTES = SCREEN_STRIDE * SCREEN_HEIGHT;
static_assert(MEM_PIXEL_BYTES == 4, "the page's frames carry 32-bit words");

struct Rect {
    uint16_t x, y, w, h;
};

// One FRAME message: the rects' pixels packed one after the other, row by
// row; instructions and frame unknown where empty.
std::string encode_frame(const std::vector<Rect>& rects, const uint8_t* packed,
                         std::optional<double> instructions, std::optional<uint32_t> frame,
                         bool whole);

// What one viewer was shown: a frame request is answered with the rows
// that changed since, as one rect of whole rows, or nothing.
class ShownPicture {
  public:
    // The FRAME message bringing the viewer from what it has to `now`
    // (SCREEN_BYTES), everything the first time; empty when nothing changed.
    std::string update(const uint8_t* now);

  private:
    std::vector<uint8_t> pixels_;
};

} // namespace bridge
