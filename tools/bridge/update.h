// Wire format of one screen update, all integers little-endian:
//   header (UPDATE_HEADER_BYTES): u8 kind = UPDATE_KIND, u8 flags,
//     u16 rect count, u32 seq, u32 body length before compression
//   body (deflated with zlib framing when flags & UPDATE_DEFLATED):
//     per rect: u16 x, y, w, h, then w*h RGBA pixels row by row
// The page applies the rects in order with putImageData.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "screen.h"

namespace bridge {

constexpr uint8_t UPDATE_KIND = 1;
constexpr uint8_t UPDATE_DEFLATED = 1;
constexpr size_t UPDATE_HEADER_BYTES = 12;
constexpr size_t RECT_HEADER_BYTES = 8;
// Fastest zlib level: the body must be ready well within one tick.
constexpr int DEFLATE_LEVEL = 1;

// Encodes the rects of screen as one update message. With deflate, the
// body is compressed unless that would not make it smaller.
std::string encode_update(const Screen& screen, const std::vector<Rect>& rects, uint32_t seq,
                          bool deflate);

// Applies an update to a SCREEN_BYTES RGBA image, the way the page does.
// Returns false (image possibly half updated) on a malformed message.
bool apply_update(const std::string& message, std::vector<uint8_t>& image, uint32_t* seq);

} // namespace bridge
